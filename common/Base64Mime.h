#pragma once
// Base64 in the MIME form: standard alphabet, '=' padding, CR LF after every 76 output
// characters (also after a last full line). Decoding skips every byte outside the alphabet.
#include <QByteArray>
#include <QString>

namespace quill {

QByteArray base64MimeEncode(QByteArrayView bytes);
QByteArray base64LenientDecode(QByteArrayView text);
// Strings travel as their UTF-8 bytes.
QString base64MimeEncodeText(const QString& text);
QString base64LenientDecodeText(const QString& text);

} // namespace quill
