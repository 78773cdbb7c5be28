// The local HTTP endpoint's decisions on a request head and body: which answer, whether the
// body is read, what the command receives, that ServiceBusy is released, and that the key
// password stays out of the journal.
#include "FuzzSupport.h"
#include "HttpEndpoint.h"
#include "ListJournal.h"

#include "Base64Mime.h"
#include "Journal.h"

#include <QStringList>

#include <algorithm>
#include <memory>
#include <stdexcept>

using namespace quill;

namespace {

using RecordingJournal = quill::test::ListJournal;

enum class Behaviour { Answer, Refuse, Throw, ThrowOther };

// What the transport meets once the whole body is in: the flag free; another request took
// it meanwhile; free, but given back for a password wait and taken again; or no takeBusy
// call, onBody taking the flag itself.
enum class BodyIn { Free, TakenMeanwhile, Yielded, OnBodyAlone };

const char* const kMethods[] = {"GET", "POST", "HEAD", "post", "Get", "PUT", "OPTIONS", ""};

QString decodedBody(const HttpAnswer& answer) {
    return base64LenientDecodeText(QString::fromStdString(answer.body));
}

// The key password is never journalled. Checked when the password holds a non-ASCII
// character found nowhere else in the request (the journal's own texts are ASCII): the
// journal can then only show it by showing the password.
void passwordStaysOut(const RecordingJournal& journal, const RequestHead& head,
                      const QString& otherTexts) {
    const QString password =
        requestValuesOf(documentOf(head.target), queryParameters(queryOf(head.target))).password;
    const QString shown = documentOf(head.target) + otherTexts +
                          QString::fromUtf8(head.contentType) + QString::fromLatin1(head.method);
    const bool marked = std::any_of(password.begin(), password.end(), [&](QChar c) {
        return c.unicode() > 0x7F && !shown.contains(c, Qt::CaseInsensitive);
    });
    if (!marked)
        return;
    for (const QString& line : journal.lines)
        FUZZ_CHECK(!line.contains(password));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    RecordingJournal journal;
    journal.verboseOn = in.ConsumeBool();
    const bool busyElsewhere = in.ConsumeBool();
    const auto behaviour = static_cast<Behaviour>(in.ConsumeIntegralInRange(0, 3));
    const QString outcomeText = fuzz::utf8Of(in.ConsumeRandomLengthString(64));

    RequestHead head;
    const auto methodPick = in.ConsumeIntegralInRange<size_t>(0, std::size(kMethods));
    head.method =
        methodPick < std::size(kMethods) ? kMethods[methodPick] : in.ConsumeRandomLengthString(16);
    head.target = in.ConsumeRandomLengthString(2048);
    head.contentType = in.ConsumeRandomLengthString(128);
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
        head.contentLength = -1;
        break;
    case 1:
        head.contentLength = in.ConsumeIntegralInRange<std::int64_t>(-2, 2 * kMaxBodyBytes);
        break;
    default:
        head.contentLength = in.ConsumeIntegral<std::int64_t>();
    }
    const auto bodyIn = static_cast<BodyIn>(in.ConsumeIntegralInRange(0, 3));
    const std::string body = in.ConsumeRemainingBytesAsString();

    int calls = 0;
    CommandInput received;
    HttpEndpoint endpoint(journal, [&](const CommandInput& input) -> CommandOutcome {
        ++calls;
        received = input;
        switch (behaviour) {
        case Behaviour::Answer:
            return {QStringLiteral("OK"), outcomeText};
        case Behaviour::Refuse:
            return {outcomeText == u"OK" ? QStringLiteral("refused") : outcomeText, {}};
        case Behaviour::Throw:
            throw std::runtime_error(outcomeText.toStdString());
        case Behaviour::ThrowOther:
            throw 7;
        }
        return {};
    });
    if (busyElsewhere)
        FUZZ_CHECK(endpoint.serviceBusy().trySet());

    const QString method = QString::fromLatin1(head.method).toUpper();
    const bool known = method == u"GET" || method == u"HEAD" || method == u"POST";
    const bool expectBody = known && !busyElsewhere && head.contentLength <= kMaxBodyBytes &&
                            method == u"POST" && head.contentLength > 0;

    HttpEndpoint::Exchange exchange(endpoint, head);
    const bool readBody = exchange.onHeader();
    FUZZ_CHECK(readBody == expectBody);
    // The flag is not held while a body arrives: only another request's hold shows.
    FUZZ_CHECK(endpoint.serviceBusy().isSet() == busyElsewhere);

    const HttpAnswer& answer = exchange.answer();
    if (!known) {
        FUZZ_CHECK(answer.status == 203 && answer.reason == "ERROR");
        FUZZ_CHECK(decodedBody(answer) == QStringLiteral("Unknown command) : ") + method);
    } else if (busyElsewhere) {
        FUZZ_CHECK(answer.status == 204 && answer.reason == "BUSY" && answer.body.empty());
    } else if (head.contentLength > kMaxBodyBytes) {
        FUZZ_CHECK(answer.status == 205 && answer.reason == "ERROR" && answer.body.empty());
    } else if (!readBody) {
        FUZZ_CHECK(answer.status == 200 && answer.reason == "OK" && answer.body.empty());
    }
    if (!readBody) {
        FUZZ_CHECK(exchange.bodyBytes() == 0);
        FUZZ_CHECK(calls == 0);
        passwordStaysOut(journal, head, QString());
        return 0;
    }

    // The transport reads what bodyBytes() asks for, or less when the peer sends less.
    FUZZ_CHECK(exchange.bodyBytes() == static_cast<std::size_t>(head.contentLength));
    const std::string_view sent(body.data(), std::min(body.size(), exchange.bodyBytes()));
    if (bodyIn == BodyIn::TakenMeanwhile) {
        FUZZ_CHECK(endpoint.serviceBusy().trySet());
        FUZZ_CHECK(!exchange.takeBusy());
        FUZZ_CHECK(endpoint.serviceBusy().isSet()); // the other request's hold stays
        const HttpAnswer& busy = exchange.answer();
        FUZZ_CHECK(busy.status == 204 && busy.reason == "BUSY" && busy.body.empty());
        FUZZ_CHECK(calls == 0);
        passwordStaysOut(journal, head, QString());
        return 0;
    }
    if (bodyIn != BodyIn::OnBodyAlone) {
        FUZZ_CHECK(exchange.takeBusy() && endpoint.serviceBusy().isSet());
        if (bodyIn == BodyIn::Yielded) {
            exchange.yieldBusy();
            FUZZ_CHECK(!endpoint.serviceBusy().isSet());
            FUZZ_CHECK(exchange.takeBusy() && endpoint.serviceBusy().isSet());
        }
    }
    exchange.onBody(sent);
    FUZZ_CHECK(!endpoint.serviceBusy().isSet());
    FUZZ_CHECK(calls == 1);

    auto buffer = std::make_unique<BodyBuffer>();
    fillBodyBuffer(*buffer, sent);
    const QString bodyText = bodyTextOf(*buffer);
    const RequestValues values =
        requestValuesOf(documentOf(head.target), queryParameters(queryOf(head.target)));
    FUZZ_CHECK(received.command == values.command);
    FUZZ_CHECK(received.password == values.password);
    FUZZ_CHECK(received.postData + received.postData2 == bodyText);
    FUZZ_CHECK(received.postData.size() ==
               std::clamp<qsizetype>(values.dataLength, 0, bodyText.size()));

    const HttpAnswer& final = exchange.answer();
    switch (behaviour) {
    case Behaviour::Answer:
        FUZZ_CHECK(final.status == 200 && final.body == outcomeText.toStdString());
        break;
    case Behaviour::Refuse:
        FUZZ_CHECK(final.status == 203 && final.reason == "ERROR");
        FUZZ_CHECK(decodedBody(final) ==
                   (outcomeText == u"OK" ? QStringLiteral("refused") : outcomeText));
        break;
    case Behaviour::Throw:
        FUZZ_CHECK(final.status == 203);
        FUZZ_CHECK(decodedBody(final) == QStringLiteral("HTTPServerCommandError() : ") +
                                             QString::fromUtf8(outcomeText.toStdString().c_str()));
        break;
    case Behaviour::ThrowOther:
        FUZZ_CHECK(final.status == 203);
        break;
    }

    passwordStaysOut(journal, head, bodyText + outcomeText);
    return 0;
}
