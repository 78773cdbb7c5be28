// The server's connections as clients make them: an expected continue, a body still on its
// way or stalled, every local address, a port in use, a stop with connections open and a
// thousand clients at once.
#include "EndpointFixture.h"
#include "HttpEndpoint.h"
#include "LocalHttpServer.h"
#include "TestSupport.h"

#include <QTest>

#include <cerrno>

#include <memory>
#include <thread>
#include <vector>

using namespace quill;
using namespace quill::test;

class ConnectionTest : public QObject {
    Q_OBJECT
private slots:
    void expectContinue();
    void earlyAnswerWhileTheClientStillSends();
    void stalledBodyHoldsNobody();
    void everyLocalAddress();
    void portInUse();
    void stopEndsIdleConnections();
    void thousandConcurrentClients();
};

void ConnectionTest::expectContinue() {
    Fixture f;
    QVERIFY(f.started);
    Client client("127.0.0.1", f.port);
    QVERIFY(client.connected());
    const std::string body = "abcdef";
    QVERIFY(client.send("POST /A?pw&6 HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                        "Content-Length: 6\r\n\r\n"));
    QCOMPARE(client.readUntil("\r\n\r\n"), std::string("HTTP/1.1 100 Continue\r\n\r\n"));
    QVERIFY(client.send(body));
    const Reply reply = parseReply(client.readAll());
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, std::string("ANSWER:A"));
}

void ConnectionTest::earlyAnswerWhileTheClientStillSends() {
    // The client sends a body of 600 000 bytes without waiting; the server answers 205 from
    // the header and drops the body, so the client reads the answer instead of a reset.
    Fixture f;
    QVERIFY(f.started);
    const std::string raw =
        "POST /A?pw&1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 600000\r\n\r\n" +
        std::string(600000, 'z');
    for (int i = 0; i < 5; ++i) {
        const Reply reply = quill::test::request(f.port, raw);
        QCOMPARE(reply.statusLine, std::string("HTTP/1.1 205 ERROR"));
        QCOMPARE(reply.header("content-length"), std::string("0"));
    }
    QVERIFY(f.command.calls().empty());
}

void ConnectionTest::stalledBodyHoldsNobody() {
    // Clients that send a header and stall in the body: the channel stays free for the others
    // (the flag is taken once a body is whole), and each stall ends at the body's deadline.
    LocalHttpServer::Options options;
    options.bodyTimeout = std::chrono::milliseconds(300);
    Fixture f(options);
    QVERIFY(f.started);
    std::vector<std::unique_ptr<Client>> stalled;
    for (int i = 0; i < 20; ++i) {
        stalled.push_back(std::make_unique<Client>("127.0.0.1", f.port));
        QVERIFY(stalled.back()->send(
            "POST /A?pw&1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 50000\r\n\r\nabc"));
    }
    for (int i = 0; i < 5; ++i) {
        const Reply reply = quill::test::request(f.port, post("B", "pw&1", "b"));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, std::string("ANSWER:B"));
    }
    // Past the deadline each stalled connection is closed unanswered and journalled.
    for (auto& client : stalled)
        QCOMPARE(client->readAll(), std::string());
    QVERIFY(!f.endpoint.serviceBusy().isSet());
    QVERIFY(f.journal.mentions("HTTPServerException(): Message="));
    QCOMPARE(f.command.calls().size(), std::size_t(5));
    for (const CommandInput& call : f.command.calls())
        QCOMPARE(call.command, QStringLiteral("B"));
}

void ConnectionTest::everyLocalAddress() {
    Fixture f;
    QVERIFY(f.started);
    QCOMPARE(quill::test::request(f.port, withoutBody("GET", "/")).status, 200);
    if (!f.server.listensOnIPv6())
        QSKIP("no IPv6 on this system: IPv4 only");
    QCOMPARE(quill::test::request(f.port, withoutBody("GET", "/"), "::1").status, 200);
    const Reply reply = quill::test::request(f.port, post("A", "pw&1", "a"), "::1");
    QCOMPARE(reply.body, std::string("ANSWER:A"));
}

void ConnectionTest::portInUse() {
    Fixture f;
    QVERIFY(f.started);
    RecordingJournal journal;
    HttpEndpoint other(journal, [](const CommandInput&) { return CommandOutcome{}; });
    LocalHttpServer second(other);
    QString why;
    int code = 0;
    QVERIFY(!second.start(static_cast<std::uint16_t>(f.port), &why, QString(), &code));
    QVERIFY2(why.contains("in use"), qPrintable(why));
    QCOMPARE(code, EADDRINUSE);
    QVERIFY(!second.isListening());
    // Starting twice is refused too, and that is not the system's error.
    QVERIFY(!f.server.start(0, &why, QString(), &code));
    QCOMPARE(code, 0);
}

void ConnectionTest::stopEndsIdleConnections() {
    Fixture f;
    QVERIFY(f.started);
    Client idle("127.0.0.1", f.port);
    Client half("127.0.0.1", f.port);
    QVERIFY(half.send("POST /A?pw&1 HTTP/1.1\r\nContent-Length: 5\r\n\r\nab"));
    f.server.stop(); // returns although neither request completed
    QVERIFY(!f.server.isListening());
    QVERIFY(!f.endpoint.serviceBusy().isSet());
    QCOMPARE(idle.readAll(), std::string());
    QVERIFY(!quill::test::request(f.port, withoutBody("GET", "/")).received);
    f.server.stop(); // a second stop is harmless
    QCOMPARE(f.journal.texts().last(), QStringLiteral("HTTPServerStatus(): AStatusText=Stopped"));
}

void ConnectionTest::thousandConcurrentClients() {
    Fixture f;
    const int descriptorsBefore = openDescriptors();
    QVERIFY(f.started);
    f.command.setPause(std::chrono::milliseconds(2));
    constexpr int kClients = 1000;
    std::vector<int> statuses(kClients, 0);
    std::vector<std::string> bodies(kClients);
    {
        std::vector<std::thread> clients;
        clients.reserve(kClients);
        for (int i = 0; i < kClients; ++i)
            clients.emplace_back([&, i] {
                const Reply r = quill::test::request(f.port, post("A", "pw&1", "ab"));
                statuses[i] = r.status;
                bodies[i] = r.body;
            });
        for (auto& c : clients)
            c.join();
    }
    int ok = 0;
    int busy = 0;
    for (int i = 0; i < kClients; ++i) {
        if (statuses[i] == 200 && bodies[i] == "ANSWER:A")
            ++ok;
        else if (statuses[i] == 204 && bodies[i].empty())
            ++busy;
    }
    qInfo("1000 clients: %d executed, %d answered BUSY", ok, busy);
    QCOMPARE(ok + busy, kClients);
    QVERIFY(ok >= 1);
    QCOMPARE(std::size_t(ok), f.command.calls().size());
    QCOMPARE(f.command.unguarded(), 0); // every command ran holding the busy flag
    QVERIFY(!f.endpoint.serviceBusy().isSet());
    QCOMPARE(quill::test::request(f.port, post("A", "pw&1", "ab")).status, 200);
    // Every connection of the burst is closed again.
    QTRY_VERIFY_WITH_TIMEOUT(openDescriptors() <= descriptorsBefore, 10000);
}
int runConnectionTest(int argc, char** argv) {
    ConnectionTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ConnectionTest.moc"
