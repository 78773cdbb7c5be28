#include "Base64Mime.h"

namespace quill {
namespace {

constexpr qsizetype kLine = 76;

// The bytes in place, without a copy.
QByteArray rawView(QByteArrayView bytes) {
    return QByteArray::fromRawData(bytes.data(), bytes.size());
}

} // namespace

QByteArray base64MimeEncode(QByteArrayView bytes) {
    const QByteArray oneLine = rawView(bytes).toBase64();
    // CR LF after every full line, the last one included.
    QByteArray out;
    out.reserve(oneLine.size() + oneLine.size() / kLine * 2);
    for (qsizetype at = 0; at < oneLine.size(); at += kLine) {
        const qsizetype n = qMin(kLine, oneLine.size() - at);
        out.append(oneLine.constData() + at, n);
        if (n == kLine)
            out.append("\r\n", 2);
    }
    return out;
}

QByteArray base64LenientDecode(QByteArrayView text) {
    // Qt's default decoding skips every character outside the alphabet, '=' included,
    // wherever it stands.
    return QByteArray::fromBase64(rawView(text));
}

QString base64MimeEncodeText(const QString& text) {
    return QString::fromLatin1(base64MimeEncode(text.toUtf8()));
}

QString base64LenientDecodeText(const QString& text) {
    return QString::fromUtf8(base64LenientDecode(text.toLatin1()));
}

} // namespace quill
