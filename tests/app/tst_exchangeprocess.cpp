// The program as a logout or a service manager sees it: started with the demo key against a
// loopback exchange server, closed with SIGTERM or SIGINT while idle, while a poll is
// outstanding and while a result post waits for its answer. Every close must deliver the two
// stop notices and end with exit code 0; a post under way returns first (answered, or dropped
// by the server after reading it), never cut by the program.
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
constexpr int kPostAnswerDelay = 1500;

QByteArray ok(const QByteArray& body) {
    return FakeServer::answer("200 OK", body);
}

bool isStopNotice(const FakeServer::Received& r) {
    return r.requestLine().contains("State=Not%20active");
}

} // namespace

class TestExchangeProcess : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { demoKey(); }

    void closingDeliversStopNotices_data() {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<int>("signal");
        QTest::newRow("idle, SIGTERM") << "idle" << int(SIGTERM);
        QTest::newRow("poll outstanding, SIGTERM") << "poll" << int(SIGTERM);
        QTest::newRow("during a post, SIGTERM") << "post" << int(SIGTERM);
        QTest::newRow("during a post the server drops, SIGTERM") << "dropped post" << int(SIGTERM);
        QTest::newRow("poll outstanding, SIGINT") << "poll" << int(SIGINT);
    }

    void closingDeliversStopNotices() {
        QFETCH(QString, moment);
        QFETCH(int, signal);
        const bool dropsPost = moment == QLatin1String("dropped post");
        const bool duringPost = moment == QLatin1String("post") || dropsPost;
        for (int run = 0; run < kRuns; ++run) {
            Workplace place;
            place.presetKeyFile(demoKey().keyFile, demoKey().password);
            {
                SqliteSettingsStore store(place.settingsPath());
                QVERIFY(store.openKey());
                store.writeDword(QStringLiteral("Check Interval"), 200);
            }
            FakeServer server;
            bool commandGiven = false;
            server.responder = [&](const FakeServer::Received& r) -> QByteArray {
                if (isStopNotice(r))
                    return ok("Idle");
                if (r.requestLine().startsWith("POST"))
                    return FakeServer::delayed(kPostAnswerDelay,
                                               dropsPost ? FakeServer::drop() : ok("Idle"));
                if (moment == QLatin1String("poll"))
                    return QByteArray(); // the poll stays outstanding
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
            QProcess program;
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
            ::kill(static_cast<pid_t>(program.processId()), signal);

            // The loopback server keeps answering while the program closes.
            QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, 30000);
            // A crash (an abort by a sanitizer among them) shows what the program said last.
            QVERIFY2(program.exitStatus() == QProcess::NormalExit,
                     program.readAllStandardError().right(6000).constData());
            QCOMPARE(program.exitCode(), 0);
            QList<FakeServer::Received> stops;
            for (const FakeServer::Received& r : std::as_const(server.received))
                if (isStopNotice(r))
                    stops << r;
            QVERIFY2(
                stops.size() == 2,
                qPrintable(QStringLiteral("run %1: %2 stop notices").arg(run).arg(stops.size())));
            for (const FakeServer::Received& r : std::as_const(stops))
                QVERIFY(r.answered);
            if (duringPost) {
                QCOMPARE(server.count("Func=Quillbox_SetSign"), 1);
                const FakeServer::Received* post = nullptr;
                for (const FakeServer::Received& r : std::as_const(server.received))
                    if (r.requestLine().contains("DataVersion=2"))
                        post = &r;
                QVERIFY(post);
                if (dropsPost)
                    QVERIFY(post->dropped && !post->answered);
                else
                    QVERIFY(post->answered && !post->clientClosed);
                // The notices follow the post's answer or drop: the close waited for it.
                for (const FakeServer::Received& r : std::as_const(stops))
                    QVERIFY2(r.at >= post->at + kPostAnswerDelay - 50,
                             qPrintable(
                                 QStringLiteral("stop at %1, post at %2").arg(r.at).arg(post->at)));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestExchangeProcess)
#include "tst_exchangeprocess.moc"
