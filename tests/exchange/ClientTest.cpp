/*
 * Drives ExchangeClient against a local FakeServer through real sockets, so that both the bytes
 * sent and the outcome handed back can be compared. A GET reports through the signals completed
 * and failed, a post only through the function passed with it; neither delivers inside the call,
 * so the cases wait on a QSignalSpy or run the event loop. An answer from the server is a response
 * even with status 404 or 401; a failure means that none came. Some cases queue more answers than
 * they expect to use, so that an unwanted extra attempt shows up.
 */
#include "ClientTest.h"

#include "ExchangeClient.h"
#include "FakeServer.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>

using namespace quill::exchange;

namespace {

// Takes the oldest recorded response out of the spy, so a later count starts without it. The spy
// must hold at least one signal, which the callers make sure of by waiting first.
Response takeResponse(QSignalSpy& spy) {
    return spy.takeFirst().at(0).value<Response>();
}

// A post and the outcome it returned.
RequestOutcome postAndWait(ExchangeClient& client, const QString& address, const QByteArray& body) {
    std::optional<RequestOutcome> got;
    client.post(address, body, [&got](const RequestOutcome& o) { got = o; });
    // A post that gives nothing within 20 seconds is turned into a failure with a text of its own,
    // so there is a value to return and the caller's comparison fails with a reason.
    if (!QTest::qWaitFor([&] { return got.has_value(); }, 20000))
        got = RequestOutcome{std::nullopt, {QStringLiteral("the post never returned"), false}};
    return *got;
}

} // namespace

void ClientTest::getDeliversLater() {
    FakeServer server;
    server.answers << FakeServer::answer("200 OK", "Idle\r\n");
    ExchangeClient client;
    QSignalSpy done(&client, &ExchangeClient::completed);
    QSignalSpy failed(&client, &ExchangeClient::failed);
    // The base address already has a query, so the parameters are added with &, and the space in
    // the state's value is sent as %20.
    client.get(requestAddress(server.base(), RequestKind::StopNotice, QStringLiteral("K1")));
    QCOMPARE(done.count(), 0); // from the event loop, never inside the call
    QVERIFY(done.wait());
    QCOMPARE(failed.count(), 0);
    const Response r = takeResponse(done);
    QCOMPARE(r.statusCode, 200);
    QCOMPARE(r.statusText, QStringLiteral("OK"));
    QCOMPARE(r.body, QStringLiteral("Idle\r\n"));
    QCOMPARE(server.received.size(), 1);
    const auto& got = server.received.first();
    QCOMPARE(got.requestLine(),
             QByteArray("GET /q?a=1&Func=Quillbox_GetRequest&Key=K1&State=Not%20active&Version="
                        "02.05 HTTP/1.1"));
    QCOMPARE(got.header("Accept-Charset"), QByteArray("UTF-8"));
    QVERIFY(!got.header("User-Agent").isEmpty());
}

// The same word is sent as eight bytes of UTF-8 or four of windows-1251 and must be read alike.
// The expected charset is what the header named, without its quotes; it is empty when there is no
// header, and UTF-8 is then used.
void ClientTest::bodyCharset_data() {
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("charset");
    QTest::newRow("none is UTF-8") << QByteArray() << QString("Ключ").toUtf8() << "";
    QTest::newRow("windows-1251") << QByteArray(
                                         "Content-Type: text/plain; charset=windows-1251\r\n")
                                  << QByteArray("\xca\xeb\xfe\xf7") << "windows-1251";
    QTest::newRow("quoted utf-8") << QByteArray("Content-Type: text/plain; charset=\"utf-8\"\r\n")
                                  << QString("Ключ").toUtf8() << "utf-8";
}

void ClientTest::bodyCharset() {
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, charset);
    FakeServer server;
    server.answers << FakeServer::answer("200 OK", bytes, headers);
    ExchangeClient client;
    QSignalSpy done(&client, &ExchangeClient::completed);
    client.get(server.base());
    QVERIFY(done.wait());
    const Response r = takeResponse(done);
    QCOMPARE(r.body, QStringLiteral("Ключ"));
    QCOMPARE(r.charset, charset);
}

// A post returns at once; its outcome comes later to its own function alone, never to the
// events of the GETs.
void ClientTest::postDeliversLater() {
    FakeServer server;
    server.answers << FakeServer::answer("404 Not Found", "nothing");
    ExchangeClient client;
    QSignalSpy done(&client, &ExchangeClient::completed);
    QSignalSpy failed(&client, &ExchangeClient::failed);
    std::optional<RequestOutcome> got;
    client.post(server.base(), QByteArray("ERROR\r\n"),
                [&got](const RequestOutcome& o) { got = o; });
    QVERIFY(!got);
    QTRY_VERIFY(got.has_value());
    // A 404 is an answer from the server, so it comes as a response and not as a failure.
    QVERIFY(got->response.has_value());
    QCOMPARE(got->response->statusCode, 404);
    QCOMPARE(got->response->statusText, QStringLiteral("Not Found"));
    QCOMPARE(got->response->body, QStringLiteral("nothing"));
    QCOMPARE(done.count() + failed.count(), 0);
    const auto& sent = server.received.first();
    QVERIFY(sent.requestLine().startsWith("POST /q?a=1 "));
    QCOMPARE(sent.body, QByteArray("ERROR\r\n"));
    QCOMPARE(sent.header("Content-Type"), QByteArray());
}

void ClientTest::refusedConnection() {
    quint16 port = 0;
    {
        QTcpServer probe; // a port nobody listens on any more
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    const QString address = QStringLiteral("http://127.0.0.1:%1/q?a=1").arg(port);
    ExchangeClient client;
    QSignalSpy failed(&client, &ExchangeClient::failed);
    // The same refusal is reported in the way of each kind of request: the post's in its outcome,
    // without a failed signal, and then the GET's as that signal.
    const RequestOutcome posted = postAndWait(client, address, QByteArray("x"));
    QVERIFY(!posted.response.has_value());
    QVERIFY2(posted.failure.text.contains(QStringLiteral("(12029)")),
             qPrintable(posted.failure.text));
    QVERIFY(posted.failure.unreachable);
    QCOMPARE(failed.count(), 0);
    client.get(address);
    QVERIFY(failed.wait());
    QVERIFY(failed.last().at(0).toString().contains(QStringLiteral("(12029)")));
}

void ClientTest::noAnswerTimesOut() {
    FakeServer server; // answers nothing
    ExchangeClient client;
    // 300 ms is the client's own limit; the ten seconds below only bound the test, so the (12002)
    // text shows that the client gave up by itself.
    client.setResponseTimeout(300);
    QSignalSpy failed(&client, &ExchangeClient::failed);
    client.get(server.base());
    QVERIFY(failed.wait(10000));
    QVERIFY2(failed.first().at(0).toString().contains(QStringLiteral("(12002)")),
             qPrintable(failed.first().at(0).toString()));
}

// One get() leads to two requests: the challenge in the first answer makes the client repeat it
// with the credentials. The caller sees only the 200.
void ClientTest::serverCredentials() {
    FakeServer server;
    server.answers << FakeServer::answer("401 Unauthorized", "",
                                         "WWW-Authenticate: Basic realm=\"x\"\r\n")
                   << FakeServer::answer("200 OK", "Idle");
    ExchangeClient client;
    client.setCredentials(QStringLiteral("svc"), QStringLiteral("test-only"));
    QSignalSpy done(&client, &ExchangeClient::completed);
    client.get(server.base());
    QVERIFY(done.wait());
    QCOMPARE(takeResponse(done).statusCode, 200);
    QCOMPARE(server.received.size(), 2);
    QCOMPARE(server.received.at(1).header("Authorization"),
             "Basic " + QByteArray("svc:test-only").toBase64());
}

void ClientTest::wrongCredentialsEndIn401() {
    FakeServer server;
    const QByteArray refuse =
        FakeServer::answer("401 Unauthorized", "", "WWW-Authenticate: Basic realm=\"x\"\r\n");
    // A third refusal is ready although two requests are expected, so a client that kept trying
    // would show as a third request rather than wait without an answer.
    server.answers << refuse << refuse << refuse;
    ExchangeClient client;
    client.setCredentials(QStringLiteral("svc"), QStringLiteral("test-only"));
    const RequestOutcome r = postAndWait(client, server.base(), QByteArray("x"));
    QVERIFY2(r.response.has_value(), qPrintable(r.failure.text));
    QCOMPARE(r.response->statusCode, 401);
    QCOMPARE(server.received.size(), 2); // asked once with the credentials, then given up
}

// The steps share one client, because the second checks that a refused setting changes nothing:
// port 80a makes applyProxy() return false and proxy.local stays. Switching the proxy off gives
// DefaultProxy, Qt's type for following the application's setting, not NoProxy.
void ClientTest::proxyStep() {
    ExchangeClient client;
    QVERIFY(client.applyProxy(chooseProxy(true, QStringLiteral("proxy.local"), "3128")));
    QCOMPARE(client.proxy().type(), QNetworkProxy::HttpProxy);
    QCOMPARE(client.proxy().hostName(), QStringLiteral("proxy.local"));
    QCOMPARE(client.proxy().port(), quint16(3128));
    QVERIFY(client.proxy().user().isEmpty());
    // A port that is not a number keeps the proxy the client had.
    QVERIFY(!client.applyProxy(chooseProxy(true, QStringLiteral("other"), "80a")));
    QCOMPARE(client.proxy().hostName(), QStringLiteral("proxy.local"));
    QVERIFY(client.applyProxy(chooseProxy(false, QString(), QString())));
    QCOMPARE(client.proxy().type(), QNetworkProxy::DefaultProxy);
}

// Unreachable errors get a number after the detail, the others do not: a refused connection turns
// e into e (12029), a failed TLS handshake leaves it as e. A timeout counts as unreachable too.
void ClientTest::errorTexts_data() {
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("unreachable");
    QTest::newRow("refused") << int(QNetworkReply::ConnectionRefusedError) << "e"
                             << "e (12029)" << true;
    QTest::newRow("host") << int(QNetworkReply::HostNotFoundError) << "e"
                          << "e (12007)" << true;
    QTest::newRow("timeout") << int(QNetworkReply::TimeoutError) << "e"
                             << "e (12002)" << true;
    QTest::newRow("tls") << int(QNetworkReply::SslHandshakeFailedError) << "e"
                         << "e" << false;
    // The kind comes from the error, not from what the detail happens to say.
    QTest::newRow("tls, number in detail")
        << int(QNetworkReply::SslHandshakeFailedError) << "x (12029)"
        << "x (12029)" << false;
    // Qt reports ContentReSendError when it would have to send a body again and cannot. The detail
    // is replaced by a fixed text, the same one that a dropped connection gives in
    // droppedConnectionIsOneAttempt.
    QTest::newRow("dropped") << int(QNetworkReply::ContentReSendError) << "e"
                             << "Connection closed" << false;
}

void ClientTest::errorTexts() {
    QFETCH(int, error);
    QFETCH(QString, detail);
    QFETCH(QString, text);
    QFETCH(bool, unreachable);
    const NetworkFailure failure = ExchangeClient::failureOf(error, detail);
    QCOMPARE(failure.text, text);
    QCOMPARE(failure.unreachable, unreachable);
}

void ClientTest::droppedConnectionIsOneAttempt_data() {
    QTest::addColumn<bool>("post");
    QTest::addColumn<bool>("stopNotice");
    QTest::newRow("post") << true << false;
    QTest::newRow("get") << false << false;
    // The one request that may go twice: a notice whose connection closed goes again.
    QTest::newRow("stop notice") << false << true;
}

// The successes behind the drop are bait: a post or poll repeated by the network stack would get a
// 200 and hide the lost connection. Both must fail after one request, the post through its outcome
// and the GET through failed.
void ClientTest::droppedConnectionIsOneAttempt() {
    QFETCH(bool, post);
    QFETCH(bool, stopNotice);
    FakeServer server;
    // Read, then hang up; anything the stack sent again would get a success.
    server.answers << FakeServer::drop() << FakeServer::answer("200 OK", "Idle")
                   << FakeServer::answer("200 OK", "Idle");
    ExchangeClient client;
    QSignalSpy done(&client, &ExchangeClient::completed);
    QSignalSpy failed(&client, &ExchangeClient::failed);
    if (stopNotice) {
        QSignalSpy ended(&client, &ExchangeClient::stopNoticesEnded);
        // The second argument marks the GET as a stop notice. Its first loss is not reported; the
        // repeat has the same request line, and completed and stopNoticesEnded each come once for
        // the pair.
        client.get(server.base(), true);
        QVERIFY(ended.wait(10000));
        QCOMPARE(failed.count(), 0);
        QCOMPARE(done.count(), 1);
        QCOMPARE(server.received.size(), 2);
        QVERIFY(server.received.at(0).dropped && server.received.at(1).answered);
        QCOMPARE(server.received.at(1).requestLine(), server.received.at(0).requestLine());
        return;
    }
    if (post) {
        const RequestOutcome r = postAndWait(client, server.base(), QByteArray("c2lnbmF0dXJl\r\n"));
        QVERIFY(!r.response.has_value());
        QCOMPARE(r.failure.text, QStringLiteral("Connection closed"));
    } else {
        client.get(server.base());
        QVERIFY(failed.wait());
    }
    QTest::qWait(200); // a resend would have reached the loopback server by now
    QCOMPARE(failed.count(), post ? 0 : 1);
    QCOMPARE(done.count(), 0);
    QVERIFY(server.received.at(0).dropped);
    QCOMPARE(server.received.size(), 1);
    if (post)
        QCOMPARE(server.received.at(0).body, QByteArray("c2lnbmF0dXJl\r\n"));
}

// The post is redirected to another origin that asks for a login. The client must end with that
// 401 and not answer the challenge, since the credentials belong to the server it was first sent
// to.
void ClientTest::credentialsOnlyForTheServer() {
    FakeServer other; // another origin, which asks for credentials
    const QByteArray challenge =
        FakeServer::answer("401 Unauthorized", "", "WWW-Authenticate: Basic realm=\"x\"\r\n");
    other.answers << challenge << challenge << challenge;
    FakeServer server;
    server.answers << FakeServer::redirectTo(other.base(QStringLiteral("elsewhere")));
    ExchangeClient client;
    client.setCredentials(QStringLiteral("svc"), QStringLiteral("test-only"));
    const RequestOutcome r = postAndWait(client, server.base(), QByteArray("x"));
    QVERIFY(r.response.has_value());
    QCOMPARE(r.response->statusCode, 401);
    // Without a request here the loop below would check nothing and still pass.
    QVERIFY(!other.received.isEmpty());
    for (const auto& got : std::as_const(other.received))
        QVERIFY2(got.header("Authorization").isEmpty(), got.head.constData());
    QCOMPARE(server.received.size(), 1);
}

void ClientTest::onlyTheListedHeaders() {
    FakeServer server;
    server.answers << FakeServer::answer("200 OK", "Idle") << FakeServer::answer("200 OK", "Idle");
    ExchangeClient client;
    QSignalSpy done(&client, &ExchangeClient::completed);
    client.get(server.base());
    QVERIFY(done.wait());
    QVERIFY(postAndWait(client, server.base(), QByteArray("x")).response.has_value());
    QCOMPARE(server.received.size(), 2);
    // Host and Connection belong to HTTP/1.1 itself; Accept-Encoding lets the server send
    // gzip, which the client undoes; Accept-Language is Qt's and cannot be dropped, "*" says
    // what no header would say; Content-Length (0 on a poll) comes with the body that keeps
    // the stack from sending a request twice.
    using Names = QList<QByteArray>;
    // Both lists are sorted before they are compared, so the order of the headers does not matter,
    // but an extra, missing or repeated name fails the case.
    const Names common{
        "host", "accept-charset", "user-agent", "accept-language", "accept-encoding", "connection"};
    Names get = server.received.at(0).headerNames();
    Names post = server.received.at(1).headerNames();
    std::sort(get.begin(), get.end());
    std::sort(post.begin(), post.end());
    // A post carries the same headers as a poll.
    Names expected = common + Names{"content-length"};
    std::sort(expected.begin(), expected.end());
    QCOMPARE(get, expected);
    QCOMPARE(post, expected);
    QCOMPARE(server.received.at(0).header("Accept-Language"), QByteArray("*"));
    QCOMPARE(server.received.at(0).header("Content-Length"), QByteArray("0"));
    QVERIFY(server.received.at(0).header("Accept-Encoding").contains("gzip"));
}

// Closing waits for the stop notices: they are counted until each has ended, the last one's
// end is told, and those a dead server keeps can be given up at once.
void ClientTest::stopNoticesEndOrAreGivenUp() {
    FakeServer server;
    bool dead = false;
    // The flag is captured by reference, so the server can be made silent halfway through. The 300
    // ms delay keeps the notices open long enough to be seen as out.
    server.responder = [&dead](const FakeServer::Received& got) {
        if (dead || got.requestLine().contains("/poll"))
            return QByteArray(); // never answered
        return FakeServer::delayed(300, FakeServer::answer("200 OK", "Idle"));
    };
    ExchangeClient client;
    QSignalSpy ended(&client, &ExchangeClient::stopNoticesEnded);
    QSignalSpy failed(&client, &ExchangeClient::failed);
    QVERIFY(!client.stopNoticesOut());
    client.get(server.base(), true);
    client.get(server.base(), true);
    client.get(server.base(QStringLiteral("poll"))); // a poll is no notice
    QVERIFY(client.stopNoticesOut());
    QVERIFY(ended.wait(10000));
    QVERIFY(!client.stopNoticesOut());
    QCOMPARE(ended.count(), 1); // told once, after the second
    QCOMPARE(server.count("/q?"), 2);
    // The poll is still unanswered here, so it did not hold back stopNoticesEnded.
    for (const FakeServer::Received& r : std::as_const(server.received))
        QCOMPARE(r.answered, r.requestLine().contains("/q?"));
    // A server that never answers: the notice is given up, its failure and end come at once.
    dead = true;
    client.get(server.base(), true);
    // Two notices, the poll and this one make four. The notice has to reach the server before it
    // is given up, or the server would have no connection to see closed.
    QTRY_COMPARE(server.received.size(), 4);
    QVERIFY(client.stopNoticesOut());
    client.abandonStopNotices();
    QVERIFY(!client.stopNoticesOut());
    QCOMPARE(ended.count(), 2);
    // One failure, the notice's; the poll is still waiting.
    QCOMPARE(failed.count(), 1);
    QTRY_VERIFY(server.received.last().clientClosed);
}
