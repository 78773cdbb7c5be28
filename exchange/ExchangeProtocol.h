#pragma once
// The exchange server's protocol without a socket: addresses, the proxy choice, the reply
// interpreter, the back-off and rotation rules, and the bodies posted back.
#include "QuillVersion.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace quill::exchange {

// The protocol version sent with every request and compared with the server's notices.
inline const QString kProtocolVersion = version::paddedText();

// The channel state word (the caption of HTTPStateLabel).
inline const QString kIdle = QStringLiteral("Idle");
inline const QString kWaitGetRequest = QStringLiteral("WaitGetRequest");
inline const QString kGetRequestError = QStringLiteral("GetRequestError");
inline const QString kStopNetworkExchange = QStringLiteral("StopNetworkExchange");

// The journal's and the message line's words for a failed exchange, before the server number.
inline const QString kExchangeError = QStringLiteral("Ошибка обмена с сервером ВЛТ ");

// UnscrambleText: pairs of hexadecimal digits, each XOR mask, one character each; a last
// single digit is ignored. A pair that is not hexadecimal makes *ok false and the result empty.
QString UnscrambleText(const QString& stored, quint8 mask, bool* ok = nullptr);

enum class RequestKind { Poll, StopNotice, ResultPost, ErrorReport };
// The base address followed by the request's parameters. The key number is percent-encoded
// so that a certificate's serial cannot add parameters or change the path.
QString requestAddress(const QString& base, RequestKind kind, const QString& keyNumber);

struct ProxyChoice {
    enum Kind { None, Use, Invalid } kind = None;
    QString host;
    quint16 port = 0;
};
// Use only with the box checked and both fields filled; Invalid when the port is not a
// decimal number from 1 to 65535 (the client then keeps the proxy it had).
ProxyChoice chooseProxy(bool useProxyServer, const QString& name, const QString& portText);

// The reply's lines: breaks at CR LF, LF or CR; a break at the very end adds no empty line.
QStringList splitReplyLines(const QString& body);

enum class ReplyKind { Empty, ForSigning, NotRegistered, Idle, Other };
ReplyKind classifyReply(const QStringList& lines);

// What the verbose journal may show of a reply: the key password of a signing command is
// replaced by asterisks.
QString bodyForJournal(const QString& body);

struct IdleParameters {
    // Values of 0 or below mean "not given" and are never applied.
    int checkInterval = 0;
    int serverErrorInterval = 0;
    int responseTimeout = 0;
    QString updateVersionWarning;
    QString minimumAllowedVersion;
};
// The parameters of an "Idle" reply of at least six lines; none otherwise.
std::optional<IdleParameters> idleParameters(const QStringList& lines);

// Our version is lower than the given one, compared as text by character code.
bool versionIsNewer(const QString& version);

// Timer events to skip after a network error: ServerErrorInterval / interval, truncated,
// plus 1; at least 1 so that the pause always ends. An interval of 0 or less counts as the
// Check Interval setting's default.
int pauseCounter(int serverErrorInterval, int timerIntervalMs);

// A request that got no HTTP answer: the text the journal and the window show, and whether
// the server could not be reached at all (refused, timed out, name not resolved).
struct NetworkFailure {
    QString text;
    bool unreachable = false;
};

// Server rotation: from 3 back to 1. Server 1 is kept through answers and failures that are
// not about reaching it; 2 and 3 are left on any failure.
int serverAfterStatus(int server, int statusCode);
int serverAfterFailure(int server, bool unreachable);

// The signature's bytes up to its NUL, Base64 in lines of 76 with CR LF.
QByteArray resultBody(QByteArrayView signatureText);

// The error report's two lines, and the text sent for a wrong key password.
QStringList errorReportLines(const QString& message);
QString errorReportBody(const QStringList& lines);
inline constexpr quint32 kWrongPasswordCode = 24;
QString wrongPasswordServerMessage();

} // namespace quill::exchange
