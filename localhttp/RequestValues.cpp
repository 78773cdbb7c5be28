/*
 * Turns the raw request target and body into the values a command needs. The target is cut into
 * path and query and the query into pieces, each percent-decoded only after the cut; the body
 * passes through a fixed zero-filled buffer, is read as ANSI text and is then split in two at the
 * requested length.
 */
#include "RequestValues.h"

#include "AnsiCodec.h"
#include "TextConv.h"

#include <algorithm>
#include <cstring>

namespace quill {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isBlankOrControl(QChar c) {
    return c == u' ' || c.category() == QChar::Other_Control;
}

} // namespace

// Bytes are collected first and read as UTF-8 at the end, because one character may span several
// escapes: %C3%A9 is a single letter. A malformed or cut-off escape, such as %zz or a final %4,
// stays as written.
QString percentDecode(std::string_view text, bool plusIsBlank) {
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(text.size()));
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            bytes.append(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else if (c == '+' && plusIsBlank) {
            bytes.append(' ');
        } else {
            bytes.append(c);
        }
    }
    return QString::fromUtf8(bytes);
}

std::string_view queryOf(std::string_view target) {
    const auto mark = target.find('?');
    return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

QString documentOf(std::string_view target) {
    return percentDecode(target.substr(0, target.find('?')), false);
}

// Splitting before decoding keeps an escaped ampersand inside its piece: a%26b&12 gives a&b and
// 12. An empty piece before an '&' still counts, so later parameters keep their positions.
QStringList queryParameters(std::string_view query) {
    QStringList parameters;
    std::size_t start = 0;
    while (start < query.size()) {
        auto end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        parameters.append(percentDecode(query.substr(start, end - start), true));
        start = end + 1;
    }
    return parameters;
}

QString trimBlanksAndControls(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && isBlankOrControl(text[first]))
        ++first;
    while (last > first && isBlankOrControl(text[last - 1]))
        --last;
    return text.mid(first, last - first);
}

// The whole buffer is cleared each time, so a short body cannot be followed by the tail of a
// longer earlier one.
void fillBodyBuffer(BodyBuffer& buffer, std::string_view body) {
    buffer.fill('\0');
    const std::size_t n = std::min(body.size(), static_cast<std::size_t>(kMaxBodyBytes));
    if (n > 0)
        std::memcpy(buffer.data(), body.data(), n);
}

QString bodyTextOf(const BodyBuffer& buffer) {
    // The last byte is never written, so a NUL always ends the text inside the buffer.
    const auto* end = static_cast<const char*>(std::memchr(buffer.data(), 0, buffer.size()));
    const qsizetype length = end ? end - buffer.data() : kMaxBodyBytes;
    return fromAnsi(QByteArrayView(buffer.data(), length));
}

RequestValues requestValuesOf(const QString& document, const QStringList& parameters) {
    RequestValues values;
    // Drops the leading slash; an empty document gives an empty command.
    values.command = document.mid(1);
    if (!parameters.isEmpty())
        values.password = trimBlanksAndControls(parameters.at(0));
    if (parameters.size() > 1)
        values.dataLength = StrToIntOrZero(parameters.at(1));
    return values;
}

// The length counts characters of the decoded text, not bytes of the body. For abcdef, 4 gives
// abcd and ef, 10 gives everything and an empty rest, and -1 gives nothing and abcdef. postData
// must not point at bodyText, which is read again after the first assignment.
void splitPostData(const QString& bodyText, int dataLength, QString* postData, QString* postData2) {
    const qsizetype at = std::clamp<qsizetype>(dataLength, 0, bodyText.size());
    *postData = bodyText.left(at);
    *postData2 = bodyText.mid(at);
}

} // namespace quill
