// The MIME Base64 codec of the service: lines of 76 with CR LF, and the lenient decoder that
// skips every byte outside the alphabet.
#include "Base64Mime.h"
#include "FuzzSupport.h"

#include <QList>

using namespace quill;

namespace {

bool inAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    // Encoding: whole groups, CR LF after every 76 characters and nowhere else.
    const QByteArray encoded = base64MimeEncode(bytes);
    const QList<QByteArray> lines = encoded.split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        FUZZ_CHECK(lines[i].size() == 77 && lines[i].endsWith('\r'));
    FUZZ_CHECK(lines.last().size() < 76 && !lines.last().contains('\r'));
    FUZZ_CHECK(QByteArray(encoded).replace("\r\n", "") == bytes.toByteArray().toBase64());
    FUZZ_CHECK(base64LenientDecode(encoded) == bytes);

    // Decoding any text: the bytes of its alphabet characters, read as one run of sextets,
    // whatever stands between them (line breaks, padding, junk).
    QByteArray sextets;
    for (const char c : bytes)
        if (inAlphabet(c))
            sextets.append(c);
    const QByteArray decoded = base64LenientDecode(bytes);
    FUZZ_CHECK(decoded.size() == sextets.size() * 6 / 8);
    FUZZ_CHECK(decoded == QByteArray::fromBase64(sextets));
    FUZZ_CHECK(base64LenientDecode(base64MimeEncode(decoded)) == decoded);

    // Texts travel as UTF-8.
    const QString text = QString::fromUtf8(bytes);
    FUZZ_CHECK(base64LenientDecodeText(base64MimeEncodeText(text)) == text);
    return 0;
}
