// The exchange server's reply: its lines, its kind, the journal form of a signing command,
// the parameters of "Idle" and the version notices; the key number in the request address.
#include "ExchangeProtocol.h"
#include "FuzzSupport.h"

#include <QUrl>

using namespace quill;
using namespace quill::exchange;

namespace {

// The reply lines by another road: every break made LF, one break at the end dropped.
QStringList referenceLines(const QString& body) {
    if (body.isEmpty())
        return {};
    QString text = body;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text.split(u'\n');
}

QString idleReply(const IdleParameters& p) {
    return QStringLiteral("Idle\r\nCheckInterval=%1\r\nServerErrorInterval=%2\r\n"
                          "ResponseTimeout=%3\r\nUpdateVersionWarning=%4\r\n"
                          "MinimumAllowedVersion=%5\r\n")
        .arg(p.checkInterval)
        .arg(p.serverErrorInterval)
        .arg(p.responseTimeout)
        .arg(p.updateVersionWarning, p.minimumAllowedVersion);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int timerInterval = in.ConsumeIntegral<int>();
    const QString keyNumber = fuzz::utf8Of(in.ConsumeRandomLengthString(64));
    const QString body = fuzz::utf8Of(in.ConsumeRemainingBytesAsString());

    const QStringList lines = splitReplyLines(body);
    FUZZ_CHECK(lines == referenceLines(body));
    for (const QString& line : lines)
        FUZZ_CHECK(!line.contains(u'\r') && !line.contains(u'\n'));
    // Written back with CR LF after every line, the reply splits into the same lines.
    const QString rewritten =
        lines.isEmpty() ? QString() : lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    FUZZ_CHECK(splitReplyLines(rewritten) == lines);

    const ReplyKind kind = classifyReply(lines);
    FUZZ_CHECK((kind == ReplyKind::Empty) == lines.isEmpty());
    FUZZ_CHECK((kind == ReplyKind::ForSigning) == (!lines.isEmpty() && lines[0] == u"FORSIGNING"));
    FUZZ_CHECK((kind == ReplyKind::Idle) == (!lines.isEmpty() && lines[0] == u"Idle"));
    FUZZ_CHECK((kind == ReplyKind::NotRegistered) ==
               (!lines.isEmpty() && lines[0].startsWith(u"NOTREGISTERED")));

    // A signing command's key password (line 3) is masked; every other line stays (empty
    // lines at the end may go: they carry nothing).
    const auto withoutTrailingEmpty = [](QStringList l) {
        while (!l.isEmpty() && l.last().isEmpty())
            l.removeLast();
        return l;
    };
    if (kind == ReplyKind::ForSigning && lines.size() >= 3) {
        QStringList expected = lines;
        expected[2] = QStringLiteral("********");
        FUZZ_CHECK(withoutTrailingEmpty(splitReplyLines(bodyForJournal(body))) ==
                   withoutTrailingEmpty(expected));
    } else {
        FUZZ_CHECK(bodyForJournal(body) == body);
    }

    const std::optional<IdleParameters> p = idleParameters(lines);
    FUZZ_CHECK(p.has_value() == (kind == ReplyKind::Idle && lines.size() >= 6));
    if (p) {
        FUZZ_CHECK(p->checkInterval >= 0 && p->serverErrorInterval >= 0 && p->responseTimeout >= 0);
        FUZZ_CHECK(p->updateVersionWarning.size() <= 5 && p->minimumAllowedVersion.size() <= 5);
        // The parameters written as the server writes them read back the same.
        const auto again = idleParameters(splitReplyLines(idleReply(*p)));
        FUZZ_CHECK(again && again->checkInterval == p->checkInterval &&
                   again->serverErrorInterval == p->serverErrorInterval &&
                   again->responseTimeout == p->responseTimeout &&
                   again->updateVersionWarning == p->updateVersionWarning &&
                   again->minimumAllowedVersion == p->minimumAllowedVersion);
        FUZZ_CHECK(versionIsNewer(p->minimumAllowedVersion) ==
                   (p->minimumAllowedVersion > kProtocolVersion));
        FUZZ_CHECK(!versionIsNewer(kProtocolVersion));
        const int pause = pauseCounter(p->serverErrorInterval, timerInterval);
        FUZZ_CHECK(pause >= 1);
    }
    FUZZ_CHECK(pauseCounter(timerInterval, timerInterval) >= 1);

    // The key number (a certificate's serial) stays one parameter of the address.
    const QString base = QStringLiteral("http://host/p?A=1");
    for (RequestKind k : {RequestKind::Poll, RequestKind::StopNotice, RequestKind::ResultPost,
                          RequestKind::ErrorReport}) {
        const QString address = requestAddress(base, k, keyNumber);
        FUZZ_CHECK(address.startsWith(base));
        const qsizetype at = address.indexOf(QStringLiteral("&Key=")) + 5;
        const qsizetype end = address.indexOf(u'&', at);
        FUZZ_CHECK(at >= 5 && end > at - 1);
        FUZZ_CHECK(address.count(u'&') == 5 - (k == RequestKind::ResultPost ? 0 : 1) &&
                   !address.mid(base.size()).contains(u'?') &&
                   !address.mid(base.size()).contains(u'#'));
        FUZZ_CHECK(QUrl::fromPercentEncoding(address.mid(at, end - at).toUtf8()) == keyNumber);
    }
    return 0;
}
