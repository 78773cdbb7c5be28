// The program as a logout or a service manager sees it: started with the demo key against a
// loopback exchange server, closed with SIGTERM or SIGINT while idle, while a poll is
// outstanding and while a result post waits for its answer. Every close must deliver the two
// stop notices and end with exit code 0; a post under way returns first (answered, or dropped
// by the server after reading it), never cut by the program unless its answer is later than
// the closing bound, and then the journal says what was sent. A server that closes a notice's
// kept-alive connection as the notice comes in still gets both.
#include "ExchangeChannel.h"
#include "FakeServer.h"
#include "SqliteSettingsStore.h"
#include "WindowFixture.h"

#include <QProcess>
#include <QSettings>
#include <QtTest>
#include <csignal>

using namespace quill;
using namespace quill::test;

namespace {

constexpr int kRuns = 3; // closes per case

QByteArray ok(const QByteArray& body) {
    return FakeServer::answer("200 OK", body);
}

bool isStopNotice(const FakeServer::Received& r) {
    return r.requestLine().contains("State=Not%20active");
}

// An "Idle" reply that sets the client's response time-out and changes nothing else.
const QByteArray kIdleWithTimeout = "Idle\r\nCheckInterval=0\r\nServerErrorInterval=0\r\n"
                                    "ResponseTimeout=60000\r\nUpdateVersionWarning=00.00\r\n"
                                    "MinimumAllowedVersion=00.00\r\n";

} // namespace

class TestExchangeProcess : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { demoKey(); }

    void closingDeliversStopNotices_data() {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("postDelay");      // how late the server answers the post
        QTest::addColumn<int>("signalIntoPost"); // -1: once the test sees the post
        QTest::addColumn<bool>("timeoutFirst");  // the first poll's "Idle" sets ResponseTimeout
        // The server closes the connection of the first stop notice as it comes in, as a
        // server ends a kept-alive connection whose idle time ran out.
        QTest::addColumn<bool>("firstNoticeCut");
        const int bound = exchange::ExchangeChannel::kClosingWaitBound;
        QTest::newRow("idle, SIGTERM") << "idle" << int(SIGTERM) << 0 << -1 << false << false;
        QTest::newRow("poll outstanding, SIGTERM")
            << "poll" << int(SIGTERM) << 0 << -1 << false << false;
        QTest::newRow("during a post, SIGTERM")
            << "post" << int(SIGTERM) << 1500 << -1 << false << false;
        QTest::newRow("during a post the server drops, SIGTERM")
            << "dropped post" << int(SIGTERM) << 1500 << -1 << false << false;
        QTest::newRow("poll outstanding, SIGINT")
            << "poll" << int(SIGINT) << 0 << -1 << false << false;
        QTest::newRow("0.3 s into a 3 s post, after ResponseTimeout=60000, SIGTERM")
            << "post" << int(SIGTERM) << 3000 << 300 << true << false;
        QTest::newRow("post answered after the closing bound, SIGTERM")
            << "post" << int(SIGTERM) << 300 + bound + 3000 << 300 << true << false;
        QTest::newRow("0.3 s into a 3 s post, the first notice's connection closing, SIGTERM")
            << "post" << int(SIGTERM) << 3000 << 300 << true << true;
        QTest::newRow("idle, the first notice's connection closing, SIGTERM")
            << "idle" << int(SIGTERM) << 0 << -1 << false << true;
    }

    void closingDeliversStopNotices() {
        QFETCH(QString, moment);
        QFETCH(int, signal);
        QFETCH(int, postDelay);
        QFETCH(int, signalIntoPost);
        QFETCH(bool, timeoutFirst);
        QFETCH(bool, firstNoticeCut);
        const int bound = exchange::ExchangeChannel::kClosingWaitBound;
        const bool dropsPost = moment == QLatin1String("dropped post");
        const bool duringPost = moment == QLatin1String("post") || dropsPost;
        // The close waits for the post's answer only up to the bound.
        const bool pastBound =
            duringPost && signalIntoPost >= 0 && postDelay > signalIntoPost + bound;
        for (int run = 0; run < kRuns; ++run) {
            Workplace place;
            place.presetKeyFile(demoKey().keyFile, demoKey().password);
            {
                SqliteSettingsStore store(place.settingsPath());
                QVERIFY(store.openKey());
                store.writeDword(QStringLiteral("Check Interval"), 200);
            }
            FakeServer server;
            QProcess program;
            bool commandGiven = false;
            bool timeoutGiven = false;
            bool noticeCut = false;
            server.responder = [&](const FakeServer::Received& r) -> QByteArray {
                if (isStopNotice(r) && firstNoticeCut && !noticeCut) {
                    noticeCut = true;
                    return FakeServer::drop();
                }
                if (isStopNotice(r))
                    return ok("Idle");
                if (r.requestLine().startsWith("POST")) {
                    if (signalIntoPost >= 0)
                        QTimer::singleShot(signalIntoPost, Qt::PreciseTimer, &server, [&] {
                            ::kill(static_cast<pid_t>(program.processId()), signal);
                        });
                    return FakeServer::delayed(postDelay,
                                               dropsPost ? FakeServer::drop() : ok("Idle"));
                }
                if (moment == QLatin1String("poll"))
                    return QByteArray(); // the poll stays outstanding
                if (timeoutFirst && !timeoutGiven) {
                    timeoutGiven = true;
                    return ok(kIdleWithTimeout);
                }
                if (duringPost && !commandGiven) {
                    commandGiven = true;
                    return ok("FORSIGNING\r\nДокумент\r\n" + demoKey().password + "\r\n");
                }
                return ok("Idle");
            };
            QTemporaryDir dir;
            const QString ini = dir.filePath(QStringLiteral("deployment.ini"));
            {
                QSettings file(ini, QSettings::IniFormat);
                file.setValue(QStringLiteral("servers/normal1"), server.base(QStringLiteral("s1")));
            }
            QProcessEnvironment env;
            env.insert(QStringLiteral("QUILLBOX_DEPLOYMENT"), ini);
            // What is counted here is notices and the exit code. In the sanitizer build about
            // every other signal close ends with one 152-byte block allocated inside Qt Core
            // and never freed, which would turn the exit into an abort; the program's own
            // leaks are looked for by the in-process tests.
            if (qEnvironmentVariableIsSet("ASAN_OPTIONS"))
                env.insert(QStringLiteral("ASAN_OPTIONS"), qEnvironmentVariable("ASAN_OPTIONS") +
                                                               QStringLiteral(":detect_leaks=0"));
            QVERIFY(startProgram(program, {}, env));

            const auto polls = [&] { return server.count("State=Active&Version="); };
            if (moment == QLatin1String("idle"))
                QTRY_VERIFY_WITH_TIMEOUT(polls() >= 2, 30000); // the first answer was handled
            else if (moment == QLatin1String("poll"))
                QTRY_VERIFY_WITH_TIMEOUT(polls() >= 1, 30000);
            else
                QTRY_VERIFY_WITH_TIMEOUT(server.count("DataVersion=2") == 1, 30000);
            if (signalIntoPost < 0)
                ::kill(static_cast<pid_t>(program.processId()), signal);

            // The loopback server keeps answering while the program closes.
            QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, 30000);
            const QByteArray said = program.readAllStandardError();
            // A crash (an abort by a sanitizer among them) shows what the program said last.
            QVERIFY2(program.exitStatus() == QProcess::NormalExit, said.right(6000).constData());
            QCOMPARE(program.exitCode(), 0);
            // Both notices were answered; a notice whose connection was cut went again.
            QList<FakeServer::Received> stops;
            for (const FakeServer::Received& r : std::as_const(server.received))
                if (isStopNotice(r) && !r.dropped)
                    stops << r;
            QVERIFY2(
                stops.size() == 2,
                qPrintable(QStringLiteral("run %1: %2 stop notices").arg(run).arg(stops.size())));
            for (const FakeServer::Received& r : std::as_const(stops))
                QVERIFY(r.answered);
            if (!duringPost)
                continue;
            QCOMPARE(server.count("Func=Quillbox_SetSign"), 1);
            const FakeServer::Received* post = nullptr;
            for (const FakeServer::Received& r : std::as_const(server.received))
                if (r.requestLine().contains("DataVersion=2"))
                    post = &r;
            QVERIFY(post);
            // The close waited for the answer or the drop, or for the bound when the answer
            // came later; the notices followed.
            const qint64 waitedUntil = pastBound        ? post->at + signalIntoPost + bound - 50
                                       : post->answered ? post->answeredAt
                                                        : post->at + postDelay - 50;
            for (const FakeServer::Received& r : std::as_const(stops))
                QVERIFY2(r.at >= waitedUntil,
                         qPrintable(QStringLiteral("stop at %1, post at %2, waited until %3")
                                        .arg(r.at)
                                        .arg(post->at)
                                        .arg(waitedUntil)));
            if (dropsPost) {
                QVERIFY(post->dropped && !post->answered);
            } else if (pastBound) {
                QVERIFY(post->clientClosed && !post->answered);
                QVERIFY2(said.contains("ответ сервера не получен"), said.right(3000).constData());
            } else {
                QVERIFY(post->answered && !post->clientClosed);
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestExchangeProcess)
#include "tst_exchangeprocess.moc"
