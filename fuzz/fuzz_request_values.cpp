// The values of a local HTTP request: the request target's document and query parameters,
// and the body split at DataLength. The values re-serialised into a canonical request give
// the same values again.
#include "FuzzSupport.h"
#include "RequestValues.h"

#include "AnsiCodec.h"

#include <algorithm>
#include <memory>

using namespace quill;

namespace {

RequestValues valuesOfTarget(const std::string& target) {
    return requestValuesOf(documentOf(target), queryParameters(queryOf(target)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string target = in.ConsumeRandomLengthString(4096);
    const std::string body = in.ConsumeRemainingBytesAsString();

    const std::string_view query = queryOf(target);
    const auto mark = target.find('?');
    FUZZ_CHECK(mark == std::string::npos ? query.empty()
                                         : query == std::string_view(target).substr(mark + 1));

    // One parameter per '&'-separated piece; an empty query or a trailing '&' adds none.
    const QStringList parameters = queryParameters(query);
    const auto amps = std::count(query.begin(), query.end(), '&');
    const bool openLast = !query.empty() && query.back() != '&';
    FUZZ_CHECK(parameters.size() == amps + (openLast ? 1 : 0));

    const RequestValues values = requestValuesOf(documentOf(target), parameters);
    FUZZ_CHECK(values.password == trimBlanksAndControls(values.password));
    FUZZ_CHECK(parameters.size() > 1 || values.dataLength == 0);

    // A canonical request carrying the same values gives them back.
    const std::string canonical = "/" + fuzz::percentEncode(values.command) + "?" +
                                  fuzz::percentEncode(values.password) + "&" +
                                  std::to_string(values.dataLength);
    const RequestValues again = valuesOfTarget(canonical);
    // A target that does not begin with '/' may lose half of a surrogate pair with its first
    // character; the lone half travels as U+FFFD.
    FUZZ_CHECK(again.command == QString::fromUtf8(values.command.toUtf8()));
    FUZZ_CHECK(again.password == values.password);
    FUZZ_CHECK(again.dataLength == values.dataLength);

    // The body: at most kMaxBodyBytes, up to the first NUL, always NUL-ended in the buffer.
    auto buffer = std::make_unique<BodyBuffer>();
    fillBodyBuffer(*buffer, body);
    FUZZ_CHECK((*buffer)[kMaxBodyBytes] == '\0');
    const QString bodyText = bodyTextOf(*buffer);
    const std::string kept = body.substr(0, std::min<size_t>(body.size(), kMaxBodyBytes));
    FUZZ_CHECK(bodyText == fromAnsi(fuzz::bytesOf(kept)));

    QString postData, postData2;
    splitPostData(bodyText, values.dataLength, &postData, &postData2);
    FUZZ_CHECK(postData + postData2 == bodyText);
    FUZZ_CHECK(postData.size() == std::clamp<qsizetype>(values.dataLength, 0, bodyText.size()));

    // The body text written back in the code page reads as the same text, unless the code
    // page could not hold a character of it.
    const QByteArray ansi = toAnsi(bodyText);
    if (fromAnsi(ansi) == bodyText && ansi.size() <= kMaxBodyBytes) {
        fillBodyBuffer(*buffer, std::string_view(ansi.constData(), size_t(ansi.size())));
        FUZZ_CHECK(bodyTextOf(*buffer) == bodyText);
    }
    return 0;
}
