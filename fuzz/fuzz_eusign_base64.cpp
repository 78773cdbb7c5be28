// The signature library's Base64 reader: alphabet characters up to the first '=', anything
// else skipped; false, with nothing handed out, when no byte comes out or a lone sextet is
// left. What it accepts is checked against the service's own lenient decoder, which reads
// the same text the same way.
#include "FuzzSupport.h"
#include "base64.h"

#include "Base64Mime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* text = reinterpret_cast<const char*>(data);
    std::vector<uint8_t> out;
    const bool ok = eusign::base64Decode(text, size, out);

    const QByteArrayView all(text, qsizetype(size));
    const qsizetype pad = all.indexOf('=');
    const QByteArrayView beforePad = pad < 0 ? all : all.first(pad);
    const QByteArray expected = quill::base64LenientDecode(beforePad);
    qsizetype sextets = 0;
    for (const char c : beforePad)
        sextets += (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '+' || c == '/';
    FUZZ_CHECK(ok == (!expected.isEmpty() && sextets % 4 != 1));
    FUZZ_CHECK(QByteArrayView(reinterpret_cast<const char*>(out.data()), qsizetype(out.size())) ==
               (ok ? expected : QByteArray()));

    // What it reads, written back, reads the same.
    if (!out.empty()) {
        const std::string again = eusign::base64Encode(out.data(), out.size());
        std::vector<uint8_t> back;
        FUZZ_CHECK(eusign::base64Decode(again.data(), again.size(), back) && back == out);
    }
    return 0;
}
