// The road against clients that try to hold, starve or exhaust it: crowds of idle
// connections, a process out of descriptors, password guessing, one address only.
#include "EndpointFixture.h"
#include "TestSupport.h"

#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace quill;
using namespace quill::test;
using namespace std::chrono_literals;

namespace {

// A process of its own that opens `count` connections to the port and holds them, idle,
// until it is ended: their descriptors are not this process's.
class IdleCrowd {
public:
    IdleCrowd(int port, int count) {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            rlimit all{};
            ::getrlimit(RLIMIT_NOFILE, &all);
            all.rlim_cur = all.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &all);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<uint16_t>(port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            int opened = 0;
            for (int i = 0; i < count; ++i) {
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
                    ++opened;
            }
            [[maybe_unused]] auto n = ::write(ready[1], &opened, sizeof opened);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        if (pid_ > 0 && ::read(ready[0], &opened_, sizeof opened_) != sizeof opened_)
            opened_ = 0;
        ::close(ready[0]);
    }
    ~IdleCrowd() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int opened() const { return opened_; }

private:
    pid_t pid_ = -1;
    int opened_ = 0;
};

// This process's descriptor limit lowered for a scope.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

int listenExceptions(const RecordingJournal& journal) {
    int n = 0;
    for (const QString& line : journal.texts())
        n += line.startsWith(u"HTTPServerListenException(): Message=") ? 1 : 0;
    return n;
}

} // namespace

class HostileClientTest : public QObject {
    Q_OBJECT
private slots:
    void idleCrowdLeavesRoom_data();
    void idleCrowdLeavesRoom();
    void passwordGuessesWaitPerAddress();
    void oneAddressOnly();
};

void HostileClientTest::idleCrowdLeavesRoom_data() {
    QTest::addColumn<int>("maxConnections");
    QTest::addColumn<int>("shortages");
    // The cap is reached first; or the process runs out of descriptors first.
    QTest::newRow("cap") << 200 << 0;
    QTest::newRow("descriptors run out") << 100000 << 1;
}

void HostileClientTest::idleCrowdLeavesRoom() {
    QFETCH(int, maxConnections);
    QFETCH(int, shortages);
    LocalHttpServer::Options options;
    options.maxConnections = static_cast<std::size_t>(maxConnections);
    Fixture f(options);
    QVERIFY(f.started);
    // Room for 300 more descriptors in this process, the server's connections among them.
    DescriptorLimit limit(static_cast<rlim_t>(openDescriptors() + 300));
    IdleCrowd crowd(f.port, 2000);
    QCOMPARE(crowd.opened(), 2000);
    // Behind 2000 idle connections a client is answered within its 5 s (each, twice over).
    for (const char* name : {"A", "B"}) {
        std::unique_ptr<Client> client;
        // While the server takes the crowd in, this process may lack a descriptor a moment;
        // under the sanitizers taking 2000 connections in lasts longer than Qt's default 5 s.
        QTRY_VERIFY_WITH_TIMEOUT(
            (client = std::make_unique<Client>("127.0.0.1", f.port, std::string(), 5))->connected(),
            30000);
        QVERIFY(client->send(post(name, "pw&1", "a")));
        const Reply reply = parseReply(client->readAll());
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, std::string("ANSWER:") + name);
    }
    // A shortage of descriptors is said once, not once per refused accept.
    QCOMPARE(listenExceptions(f.journal), shortages);
}

void HostileClientTest::passwordGuessesWaitPerAddress() {
    PasswordBackoff::Policy policy;
    policy.freeFailures = 1;
    policy.first = 1000ms;
    policy.longest = 2000ms;
    Fixture f({}, policy);
    QVERIFY(f.started);
    const std::string guess = post("SignExternal", "bad&1", "a");
    const auto timed = [&](const std::string& source, const std::string& raw, int* ms) {
        const auto start = std::chrono::steady_clock::now();
        const Reply reply = requestFrom(f.port, raw, "127.0.0.1", source);
        *ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
        return reply;
    };
    const auto stepLines = [&] {
        QStringList lines;
        for (const QString& line : f.journal.texts())
            if (line.startsWith(u"Неверный пароль ключа"))
                lines << line;
        return lines;
    };
    int ms = 0;
    const Reply first = timed("127.0.0.1", guess, &ms);
    QCOMPARE(first.status, 203);
    // The next guess of that address waits out the first step, and is answered the same.
    const Reply second = timed("127.0.0.1", guess, &ms);
    QVERIFY2(ms >= 900, qPrintable(QString::number(ms)));
    QCOMPARE(second.statusLine, first.statusLine);
    QCOMPARE(second.body, first.body);

    // While that address owes its 2 s, another address with the right password is served.
    const Reply other = requestFrom(f.port, post("A", "pw&1", "a"), "127.0.0.1", "127.0.0.2");
    QCOMPARE(other.status, 200);
    QVERIFY(f.endpoint.backoff().waitFor("127.0.0.1", PasswordBackoff::Clock::now()) >
            PasswordBackoff::Clock::duration::zero());
    QCOMPARE(f.endpoint.backoff().waitFor("127.0.0.2", PasswordBackoff::Clock::now()),
             PasswordBackoff::Clock::duration::zero());
    const Reply third = timed("127.0.0.1", guess, &ms);
    QVERIFY2(ms >= 1000, qPrintable(QString::number(ms)));
    QCOMPARE(third.body, first.body);
    // One line per step: 1 s, then 2 s; the third failure stays at the longest step.
    QCOMPARE(stepLines(),
             QStringList({QStringLiteral("Неверный пароль ключа с адреса 127.0.0.1 1 раз подряд: "
                                         "ответы этому адресу задерживаются на 1 с"),
                          QStringLiteral("Неверный пароль ключа с адреса 127.0.0.1 2 раз подряд: "
                                         "ответы этому адресу задерживаются на 2 с")}));
    // The right password (after the wait) forgets the failures: counting starts again.
    QCOMPARE(requestFrom(f.port, post("A", "pw&1", "a"), "127.0.0.1", "127.0.0.1").status, 200);
    QCOMPARE(timed("127.0.0.1", guess, &ms).status, 203);
    QCOMPARE(stepLines().size(), 3);
    QVERIFY(stepLines().last().contains(u"127.0.0.1 1 раз подряд"));
    QVERIFY(!f.journal.mentions("bad"));
}

void HostileClientTest::oneAddressOnly() {
    RecordingJournal journal;
    ScriptedCommand command;
    HttpEndpoint endpoint(journal, [&](const CommandInput& in) { return command(in); });
    LocalHttpServer server(endpoint);
    QString why;
    QVERIFY2(server.start(0, &why, QStringLiteral("127.0.0.1")), qPrintable(why));
    QVERIFY(!server.listensOnIPv6());
    QCOMPARE(quill::test::request(server.port(), withoutBody("GET", "/")).status, 200);
    QVERIFY(!quill::test::request(server.port(), withoutBody("GET", "/"), "::1").received);
    server.stop();
    // Neither a word that is no address nor an address of another computer is listened on.
    QVERIFY(!server.start(0, &why, QStringLiteral("not-an-address")));
    QVERIFY2(why.contains("not-an-address"), qPrintable(why));
    QVERIFY(!server.start(0, &why, QStringLiteral("192.0.2.1")));
    QVERIFY(!server.isListening());
}

int runHostileClientTest(int argc, char** argv) {
    HostileClientTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "HostileClientTest.moc"
