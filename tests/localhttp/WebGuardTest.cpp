// Requests from web pages: which header sets the guard turns away, how its refusals are
// journalled, and over a real socket that a refusal comes before the busy flag, the password and
// the back-off, while a listed origin is served and waits on its own.
#include "EndpointFixture.h"
#include "HttpEndpoint.h"
#include "TestSupport.h"
#include "WebRequestGuard.h"

#include <QTest>

using namespace quill;
using namespace quill::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(quill::CallerHeaders)

namespace {

using Kind = WebRequestGuard::Kind;

WebRequestGuard::Config config() {
    WebRequestGuard::Config c;
    c.allowedOrigins = QStringLiteral(" https://app.example\tnull * https://x.example/path "
                                      "http://127.0.0.1:9000 ");
    c.serverAddress = QStringLiteral("192.0.2.7");
    c.hostName = "signhost";
    return c;
}

CallerHeaders withHost(std::optional<std::string> host, std::string local = "127.0.0.1") {
    CallerHeaders c;
    c.host = std::move(host);
    c.localAddress = std::move(local);
    return c;
}

CallerHeaders withOrigin(std::string origin, std::string host = "127.0.0.1:8765") {
    CallerHeaders c = withHost(std::move(host));
    c.origin = std::move(origin);
    return c;
}

CallerHeaders withFetch(std::string name) {
    CallerHeaders c = withHost("localhost:8765");
    c.fetchMetadata.push_back(std::move(name));
    return c;
}

int refusalLines(const RecordingJournal& journal) {
    int n = 0;
    for (const QString& line : journal.texts())
        n += line.startsWith(u"Запрос веб-страницы отклонён") ? 1 : 0;
    return n;
}

bool hasCorsHeader(const Reply& reply) {
    for (const auto& [name, value] : reply.headers)
        if (name.rfind("access-control-", 0) == 0)
            return true;
    return false;
}

} // namespace

class WebGuardTest : public QObject {
    Q_OBJECT
private slots:
    void judge_data();
    void judge();
    void listKeepsOnlyOrigins();
    void refusalsJournalledOncePerBurst();
    void refusedBeforeBusyPasswordAndBackoff();
    void listedOriginServedAndWaitsOnItsOwn();
};

void WebGuardTest::judge_data() {
    QTest::addColumn<CallerHeaders>("caller");
    QTest::addColumn<int>("kind");
    const auto row = [](const char* name, CallerHeaders c, Kind kind) {
        QTest::newRow(name) << c << int(kind);
    };
    // What local programs send.
    row("no Host (HTTP/1.0)", withHost(std::nullopt), Kind::Local);
    row("localhost", withHost("localhost"), Kind::Local);
    row("localhost:port", withHost("localhost:8765"), Kind::Local);
    row("LocalHost", withHost("LocalHost:8765"), Kind::Local);
    row("127.0.0.1:port", withHost("127.0.0.1:8765"), Kind::Local);
    row("127.5.6.7", withHost("127.5.6.7"), Kind::Local);
    row("[::1]:port", withHost("[::1]:8765"), Kind::Local);
    row("[::1]", withHost("[::1]"), Kind::Local);
    row("[::ffff:127.0.0.1]", withHost("[::ffff:127.0.0.1]:80"), Kind::Local);
    row("configured address", withHost("192.0.2.7:8765"), Kind::Local);
    row("machine name", withHost("SignHost:8765"), Kind::Local);
    row("address the connection came to", withHost("10.1.2.3:8765", "10.1.2.3"), Kind::Local);
    // A rebound name, or no host at all.
    row("foreign name", withHost("evil.example:8765"), Kind::Refused);
    row("localhost as a subdomain", withHost("localhost.evil.example"), Kind::Refused);
    row("loopback address as a subdomain", withHost("127.0.0.1.nip.io:8765"), Kind::Refused);
    row("machine name under a domain", withHost("signhost.evil.example"), Kind::Refused);
    row("another address of the network", withHost("10.1.2.3:8765"), Kind::Refused);
    row("empty Host", withHost(""), Kind::Refused);
    row("empty port", withHost("localhost:"), Kind::Refused);
    row("port not a number", withHost("localhost:80x"), Kind::Refused);
    row("IPv6 without brackets", withHost("::1"), Kind::Refused);
    row("unclosed bracket", withHost("[::1:8765"), Kind::Refused);
    row("IPv4 in brackets", withHost("[127.0.0.1]"), Kind::Refused);
    row("short IPv4 form", withHost("127.1"), Kind::Refused);
    row("hexadecimal IPv4", withHost("0x7f.0.0.1"), Kind::Refused);
    row("trailing dot", withHost("localhost."), Kind::Refused);
    // What browsers add.
    row("Origin of another site", withOrigin("http://evil.example"), Kind::Refused);
    row("Origin null", withOrigin("null"), Kind::Refused);
    row("Origin empty", withOrigin(""), Kind::Refused);
    row("Origin of the port itself", withOrigin("http://127.0.0.1:8765"), Kind::Refused);
    row("Sec-Fetch-Site", withFetch("Sec-Fetch-Site"), Kind::Refused);
    row("Sec-Fetch-Mode", withFetch("sec-fetch-mode"), Kind::Refused);
    row("Sec-Fetch-Dest", withFetch("Sec-Fetch-Dest"), Kind::Refused);
    row("Sec-Fetch-User", withFetch("Sec-Fetch-User"), Kind::Refused);
    CallerHeaders preflight = withHost("localhost");
    preflight.preflight = true;
    row("preflight without Origin", preflight, Kind::Refused);
    CallerHeaders twice = withHost("localhost");
    twice.ambiguous = true;
    row("Host twice", twice, Kind::Refused);
    // The list.
    row("listed origin", withOrigin("https://app.example"), Kind::AllowedOrigin);
    CallerHeaders listedFetch = withOrigin("http://127.0.0.1:9000");
    listedFetch.fetchMetadata = {"Sec-Fetch-Site", "Sec-Fetch-Mode", "Sec-Fetch-Dest"};
    row("listed origin with Sec-Fetch-*", listedFetch, Kind::AllowedOrigin);
    row("listed origin, foreign Host", withOrigin("https://app.example", "evil.example"),
        Kind::Refused);
    row("listed origin in other case", withOrigin("https://APP.example"), Kind::Refused);
    row("listed origin with a path", withOrigin("https://x.example"), Kind::Refused);
    row("null listed", withOrigin("null"), Kind::Refused);
    row("* listed", withOrigin("*"), Kind::Refused);
}

void WebGuardTest::judge() {
    QFETCH(CallerHeaders, caller);
    QFETCH(int, kind);
    const WebRequestGuard guard(config());
    const auto verdict = guard.judge(caller);
    QCOMPARE(int(verdict.kind), kind);
    if (verdict.kind == Kind::AllowedOrigin)
        QCOMPARE(verdict.origin, *caller.origin);
}

void WebGuardTest::listKeepsOnlyOrigins() {
    const WebRequestGuard guard(config());
    QCOMPARE(guard.allowedOrigins(), QStringList({"https://app.example", "http://127.0.0.1:9000"}));
    QCOMPARE(guard.ignoredOrigins(), QStringList({"null", "*", "https://x.example/path"}));
}

void WebGuardTest::refusalsJournalledOncePerBurst() {
    WebRequestGuard guard(config());
    const auto t0 = WebRequestGuard::Clock::now();
    QVERIFY(guard.refusalBeginsBurst(t0));
    QVERIFY(!guard.refusalBeginsBurst(t0 + 1s));
    // Each refusal keeps the burst going: 9 s after the last one it is still the same.
    QVERIFY(!guard.refusalBeginsBurst(t0 + 10s));
    QVERIFY(!guard.refusalBeginsBurst(t0 + 19s));
    // 10 s of quiet end it.
    QVERIFY(guard.refusalBeginsBurst(t0 + 29s));
    // A steady trickle is said again every 10 minutes, not once per request.
    int said = 0;
    for (auto t = t0 + 30s; t < t0 + 30s + 25min; t += 5s)
        said += guard.refusalBeginsBurst(t) ? 1 : 0;
    QCOMPARE(said, 2);
}

void WebGuardTest::refusedBeforeBusyPasswordAndBackoff() {
    PasswordBackoff::Policy policy;
    policy.freeFailures = 0;
    Fixture f({}, policy);
    QVERIFY(f.started);
    f.journal.setVerbose(true);
    // A command runs: a local program would get BUSY now.
    HeldRequest running(f, post("A", "pw&1", "a"));
    QVERIFY(running.entered());
    f.journal.clear();

    const std::string page = "Origin: http://evil.example\r\nSec-Fetch-Site: cross-site\r\n"
                             "Content-Type: text/plain;charset=UTF-8\r\n";
    for (int i = 0; i < 4; ++i) {
        const Reply reply = quill::test::request(f.port, post("SignExternal", "bad&1", "a", page));
        QCOMPARE(reply.statusLine, std::string("HTTP/1.1 403 ERROR"));
        QCOMPARE(decodeBody(reply), QStringLiteral("Ошибка: запросы веб-страниц не принимаются"));
        QCOMPARE(reply.header("content-type"), std::string("text/plain; charset=UTF-8"));
        QVERIFY(!hasCorsHeader(reply));
    }
    // The preflight gets the same, with no Access-Control-Allow-* header.
    const Reply preflight = quill::test::request(
        f.port, withoutBody("OPTIONS", "/SignExternal?pw&1",
                            "Origin: http://evil.example\r\nAccess-Control-Request-Method: POST\r\n"
                            "Access-Control-Request-Headers: content-type\r\n"));
    QCOMPARE(preflight.status, 403);
    QVERIFY(!hasCorsHeader(preflight));
    // Rebinding: no Origin on a same-origin GET, but the page's own name as Host.
    QCOMPARE(quill::test::request(f.port, "GET / HTTP/1.1\r\nHost: evil.example:1\r\n\r\n").status,
             403);

    QCOMPARE(f.command.calls().size(), std::size_t(1));
    QCOMPARE(f.endpoint.backoff().waitFor("127.0.0.1", PasswordBackoff::Clock::now()),
             PasswordBackoff::Clock::duration::zero());
    // One line for the burst, naming origin and host, and nothing of the verbose trace.
    QCOMPARE(refusalLines(f.journal), 1);
    QCOMPARE(f.journal.texts().size(), 1);
    QVERIFY(f.journal.texts().first().contains(
        u"Origin: \"http://evil.example\", Host: \"localhost\""));
    QVERIFY(!f.journal.mentions("bad"));
    QCOMPARE(running.finish().status, 200);
}

void WebGuardTest::listedOriginServedAndWaitsOnItsOwn() {
    PasswordBackoff::Policy policy;
    policy.freeFailures = 0;
    policy.first = 60000ms;
    WebRequestGuard::Config web;
    web.allowedOrigins = QStringLiteral("http://app.example");
    Fixture f({}, policy, web);
    QVERIFY(f.started);
    const std::string listed = "Origin: http://app.example\r\nSec-Fetch-Mode: cors\r\n";

    const Reply preflight = quill::test::request(
        f.port, withoutBody("OPTIONS", "/SignExternal?pw&1",
                            listed + "Access-Control-Request-Method: POST\r\n"
                                     "Access-Control-Request-Private-Network: true\r\n"));
    QCOMPARE(preflight.statusLine, std::string("HTTP/1.1 200 OK"));
    QCOMPARE(preflight.header("access-control-allow-origin"), std::string("http://app.example"));
    QCOMPARE(preflight.header("access-control-allow-methods"), std::string("POST, GET, HEAD"));
    QCOMPARE(preflight.header("access-control-allow-private-network"), std::string("true"));
    QVERIFY(f.command.calls().empty());

    const Reply served = quill::test::request(f.port, post("A", "pw&1", "a", listed));
    QCOMPARE(served.status, 200);
    QCOMPARE(served.body, std::string("ANSWER:A"));
    QCOMPARE(served.header("access-control-allow-origin"), std::string("http://app.example"));
    QCOMPARE(served.header("vary"), std::string("Origin"));

    // Its wrong password starts a wait of its own; the local programs are not held up.
    const Reply guess = quill::test::request(f.port, post("A", "bad&1", "a", listed));
    QCOMPARE(guess.status, 203);
    QCOMPARE(guess.header("access-control-allow-origin"), std::string("http://app.example"));
    const auto now = PasswordBackoff::Clock::now();
    QVERIFY(f.endpoint.backoff().waitFor("127.0.0.1 (Origin http://app.example)", now) > 50s);
    QCOMPARE(f.endpoint.backoff().waitFor("127.0.0.1", now),
             PasswordBackoff::Clock::duration::zero());
    const Reply local = quill::test::request(f.port, post("A", "pw&1", "a"), "127.0.0.1");
    QCOMPARE(local.status, 200);
    QVERIFY(!hasCorsHeader(local));
    QVERIFY(f.journal.mentions("127.0.0.1 (Origin http://app.example) 1 раз подряд"));
}

int runWebGuardTest(int argc, char** argv) {
    WebGuardTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "WebGuardTest.moc"
