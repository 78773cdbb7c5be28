#pragma once
// The values a local HTTP request carries, taken out of the request line and the body.
// Pure functions: no socket, no widget.
#include <QString>
#include <QStringList>

#include <array>
#include <string_view>

namespace quill {

// The body buffer: at most 50000 bytes of body, zero-filled first, so the body text always
// ends inside it.
inline constexpr int kMaxBodyBytes = 50000;
using BodyBuffer = std::array<char, kMaxBodyBytes + 1>;

// The path of a request target with percent-escapes decoded (as UTF-8), query excluded.
QString documentOf(std::string_view target);
// The query of a request target (after the first '?'), empty when there is none.
std::string_view queryOf(std::string_view target);
// The query split at every '&'; in each piece '+' becomes a blank and percent-escapes are
// decoded as UTF-8. Each piece is one entry, taken whole. An empty query gives no entry,
// and a trailing '&' adds none.
QStringList queryParameters(std::string_view query);
// A percent-decoded text ("+" left alone unless plusIsBlank).
QString percentDecode(std::string_view text, bool plusIsBlank);

// Leading and trailing blanks and control characters removed.
QString trimBlanksAndControls(const QString& text);

// Fills `buffer` with zeros and copies at most kMaxBodyBytes bytes of `body` into it.
void fillBodyBuffer(BodyBuffer& buffer, std::string_view body);
// The body text: the buffer's bytes up to the first NUL, read in the ANSI code page.
QString bodyTextOf(const BodyBuffer& buffer);

// The request values of the endpoint: Command, Password, DataLength, PostData, PostData2.
struct RequestValues {
    QString command;
    QString password;
    int dataLength = 0;
    QString postData;
    QString postData2;
};

// Command from the document, Password from the first query parameter, DataLength from the
// second (0 when missing or not a decimal integer).
RequestValues requestValuesOf(const QString& document, const QStringList& parameters);

// Splits the body text at DataLength characters: PostData gets the first DataLength
// characters (none when DataLength is 0 or negative, all when it reaches the end),
// PostData2 the rest.
void splitPostData(const QString& bodyText, int dataLength, QString* postData, QString* postData2);

} // namespace quill
