/*
 * Turns reply text into lines, kinds and parameters, and builds the addresses and bodies that are
 * sent, in functions that keep no state between calls. A reply goes through splitReplyLines()
 * first; classifyReply() then looks at the first line alone, and idleParameters() reads the
 * following ones by position, so the lines must stay complete and in order. Unusable input gives a
 * neutral result, such as 0, an empty text, no value or Invalid, which the caller has to check.
 * The pause and rotation rules work on plain numbers, and the caller holds the current server and
 * the running count.
 */
#include "ExchangeProtocol.h"

#include "Base64Mime.h"
#include "ServiceSettings.h"
#include "TextConv.h"

#include <QUrl>

#include <cmath>
#include <limits>

namespace quill::exchange {

namespace {

// Spaces and control characters at both ends go, as the server pads its values.
QString trimControls(const QString& text) {
    // The range is half open, so a text of nothing but spaces ends with from equal to to and gives
    // an empty result.
    qsizetype from = 0, to = text.size();
    while (from < to && text.at(from).unicode() <= u' ')
        ++from;
    while (to > from && text.at(to - 1).unicode() <= u' ')
        --to;
    return text.mid(from, to - from);
}

// The value of a parameter line: the line begins with the name, one separator character
// follows, then at most `width` characters.
std::optional<QString> parameterValue(const QString& line, QStringView name, qsizetype width) {
    if (!line.startsWith(name))
        return std::nullopt;
    // For "CheckInterval=30" the name has 13 characters, so reading starts at 14 and gives "30".
    // The separator may be any character. A line that ends with the name gives an empty value.
    return line.mid(name.size() + 1, width);
}

int positiveInteger(const QString& line, QStringView name) {
    // The ten characters include any padding, as trimming comes after the cut. " 5000" gives 5000;
    // a negative number becomes 0, which means not given.
    const auto value = parameterValue(line, name, 10);
    if (!value)
        return 0;
    return std::max(0, StrToIntOrZero(trimControls(*value)));
}

// Not trimmed, so a leading space would take part in the comparison. A missing parameter gives an
// empty text, which versionIsNewer() never finds newer.
QString versionValue(const QString& line, QStringView name) {
    return parameterValue(line, name, 5).value_or(QString());
}

} // namespace

// With mask 0x01, "4043" gives "AB": 0x40 becomes 0x41 and 0x43 becomes 0x42.
QString UnscrambleText(const QString& stored, quint8 mask, bool* ok) {
    const auto hexDigit = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
    };
    QString result;
    const qsizetype pairs = stored.size() / 2;
    result.reserve(pairs);
    for (qsizetype i = 0; i < pairs; ++i) {
        const QChar high = stored.at(i * 2), low = stored.at(i * 2 + 1);
        if (!hexDigit(high) || !hexDigit(low)) {
            if (ok)
                *ok = false;
            return QString();
        }
        // Both characters are known to be hexadecimal here, so the conversion needs no error flag.
        const uint code = QStringView(stored).mid(i * 2, 2).toUInt(nullptr, 16);
        result.append(QChar(char16_t((code ^ mask) & 0xff)));
    }
    if (ok)
        *ok = true;
    return result;
}

QString requestAddress(const QString& base, RequestKind kind, const QString& keyNumber) {
    const QString key = QString::fromLatin1(QUrl::toPercentEncoding(keyNumber));
    switch (kind) {
    case RequestKind::Poll:
        return base + QStringLiteral("&Func=Quillbox_GetRequest&Key=") + key +
               QStringLiteral("&State=Active&Version=") + kProtocolVersion;
    // The space in the state is left as it is; QUrl's tolerant parsing encodes it when the request
    // is made.
    case RequestKind::StopNotice:
        return base + QStringLiteral("&Func=Quillbox_GetRequest&Key=") + key +
               QStringLiteral("&State=Not active&Version=") + kProtocolVersion;
    case RequestKind::ResultPost:
        // DataVersion is all that sets a signature's address apart from an error report's.
        return base + QStringLiteral("&Func=Quillbox_SetSign&Key=") + key +
               QStringLiteral("&State=Active&DataVersion=2&Version=") + kProtocolVersion;
    case RequestKind::ErrorReport:
        return base + QStringLiteral("&Func=Quillbox_SetSign&Key=") + key +
               QStringLiteral("&State=Active&Version=") + kProtocolVersion;
    }
    return QString();
}

// A missing name or port means no proxy, not an error. "8080" is used; "80a", "0" and "70000" are
// Invalid.
ProxyChoice chooseProxy(bool useProxyServer, const QString& name, const QString& portText) {
    if (!useProxyServer || name.isEmpty() || portText.isEmpty())
        return ProxyChoice{};
    bool ok = false;
    const int port = portText.toInt(&ok, 10);
    if (!ok || port < 1 || port > 65535)
        return ProxyChoice{ProxyChoice::Invalid, QString(), 0};
    return ProxyChoice{ProxyChoice::Use, name, quint16(port)};
}

// "a\r\n\nb\r\n" gives "a", an empty line and "b": blank lines inside the body count, since later
// readers go by position.
QStringList splitReplyLines(const QString& body) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = body.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = body.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(body.mid(start, i - start));
        // The LF of a CR LF is skipped; otherwise each such break would add an empty line and
        // shift the parameters.
        if (c == u'\r' && i + 1 < n && body.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(body.mid(start));
    return lines;
}

ReplyKind classifyReply(const QStringList& lines) {
    if (lines.isEmpty())
        return ReplyKind::Empty;
    const QString& first = lines.first();
    // FORSIGNING and Idle must be the whole line, while NOTREGISTERED may have more text after it.
    if (first == QStringLiteral("FORSIGNING"))
        return ReplyKind::ForSigning;
    if (first.startsWith(QStringLiteral("NOTREGISTERED")))
        return ReplyKind::NotRegistered;
    if (first == QStringLiteral("Idle"))
        return ReplyKind::Idle;
    return ReplyKind::Other;
}

QString bodyForJournal(const QString& body) {
    QStringList lines = splitReplyLines(body);
    // A signing command of fewer than three lines has no password line to hide.
    if (classifyReply(lines) != ReplyKind::ForSigning || lines.size() < 3)
        return body;
    lines[2] = QStringLiteral("********");
    return lines.join(QStringLiteral("\r\n"));
}

std::optional<IdleParameters> idleParameters(const QStringList& lines) {
    // Each name is looked for on its own line only; a parameter on another line counts as not
    // given.
    if (lines.size() < 6 || classifyReply(lines) != ReplyKind::Idle)
        return std::nullopt;
    IdleParameters p;
    p.checkInterval = positiveInteger(lines[1], QStringLiteral("CheckInterval"));
    p.serverErrorInterval = positiveInteger(lines[2], QStringLiteral("ServerErrorInterval"));
    p.responseTimeout = positiveInteger(lines[3], QStringLiteral("ResponseTimeout"));
    p.updateVersionWarning = versionValue(lines[4], QStringLiteral("UpdateVersionWarning"));
    p.minimumAllowedVersion = versionValue(lines[5], QStringLiteral("MinimumAllowedVersion"));
    return p;
}

// Equal versions are not newer. Text order puts "1.10" below "1.9", so numbers compare rightly
// only when padded to equal width.
bool versionIsNewer(const QString& version) {
    return QString::compare(kProtocolVersion, version, Qt::CaseSensitive) < 0;
}

int pauseCounter(int serverErrorInterval, int timerIntervalMs) {
    const int interval =
        timerIntervalMs > 0 ? timerIntervalMs : settingDefault<qint32>(setting::CheckInterval);
    // An error interval of 60000 with a timer of 25000 gives 2.4, cut to 2, so the counter is 3.
    // The sum is done in double because adding 1 to the largest int would overflow.
    const double quotient = std::trunc(double(serverErrorInterval) / double(interval));
    const double counter = quotient + 1;
    if (counter < 1)
        return 1;
    if (counter > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return int(counter);
}

namespace {
int moveOn(int server) {
    return server >= 3 ? 1 : server + 1;
}
} // namespace

// A 502 or 504 moves on even from server 1. Success is not told apart: server 2 with status 200
// gives 3, so call this only for answers that count as failures.
int serverAfterStatus(int server, int statusCode) {
    if (statusCode == 502 || statusCode == 504 || server != 1)
        return moveOn(server);
    return server;
}

int serverAfterFailure(int server, bool unreachable) {
    if (unreachable || server != 1)
        return moveOn(server);
    return server;
}

QByteArray resultBody(QByteArrayView signatureText) {
    // Without a NUL the whole view is encoded; a NUL at the start gives an empty body.
    const qsizetype nul = signatureText.indexOf('\0');
    return base64MimeEncode(nul < 0 ? signatureText : signatureText.first(nul));
}

QStringList errorReportLines(const QString& message) {
    return {QStringLiteral("ERROR"), QStringLiteral("Квиллбокс клиента : ") + message};
}

// The last line ends in CR LF too.
QString errorReportBody(const QStringList& lines) {
    QString body;
    for (const QString& line : lines)
        body += line + QStringLiteral("\r\n");
    return body;
}

QString wrongPasswordServerMessage() {
    return QStringLiteral("Неверно введен пароль. Возможно включен язык ввода RU или включен "
                          "CAPSLOCK на клавиатуре.");
}

} // namespace quill::exchange
