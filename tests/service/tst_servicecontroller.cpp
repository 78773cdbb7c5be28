// The service without a window: the controller over the scripted signature library and a
// loopback exchange server, against a view that records what it was told and answers as the
// window would.
#include "FakeEuLibrary.h"
#include "FakeServer.h"
#include "Journal.h"
#include "ServiceController.h"
#include "WindowThreadQueue.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <functional>
#include <thread>

using namespace quill;
using fakeeu::fake;

namespace {

const QString kStopNotice = QStringLiteral("state StopNetworkExchange");

class FakeView : public ServiceView {
public:
    bool dataChecked = false;
    bool fileChecked = false;
    std::function<void()> duringRead;
    QStringList log;
    QStringList messages;
    QStringList waits;

    void showReadingKey() override {
        log << QStringLiteral("read key");
        if (duringRead)
            duringRead();
    }
    void showKeyUnavailable() override { log << QStringLiteral("key unavailable"); }
    void showKeyState() override { log << QStringLiteral("show"); }
    void showServiceState() override {}
    void showKeyOwnerMessage() override { log << QStringLiteral("owner"); }
    void showMessageLine(const QString& text, bool) override { messages << text; }
    void showNotRegistered() override {}
    void showSwitches(bool data, bool file) override {
        if (data != dataChecked)
            log << (data ? QStringLiteral("switch on") : QStringLiteral("switch off"));
        dataChecked = data;
        fileChecked = file;
    }
    void showStateWord(const QString& word) override { log << QStringLiteral("state ") + word; }
    void showServerLabel(const QString&) override {}
    void showExchangeFolderSetting() override {}
    void showPollingInterval(int) override {}
    void keepServerErrorInterval(int) override {}
    void keepResponseTimeout(int) override {}
    void paintNow() override {}
    void showEngineWait(const QString& text) override { waits << text; }
    void showExpiryWarning(const QString&, bool) override {}
    void saveSettings() override { log << QStringLiteral("save"); }
    void closeWindow() override { log << QStringLiteral("close"); }
};

// No users; the typed password is all the key reads get.
class FakeUsers : public KeyUsers {
public:
    int userCount() const override { return 0; }
    QString userPassword(int) const override { return QString(); }
    int currentUser() const override { return -1; }
    void setCurrentUser(int) override {}
    QString typedPassword() const override { return QStringLiteral("pw"); }
    void setTypedPassword(const QString&) override {}
};

// The journal as the window keeps it: lines from any thread reach it through the window's
// queue, in order with what the view is told.
class QueuedJournal : public Journal {
public:
    explicit QueuedJournal(WindowThreadQueue& queue) : queue_(queue) {}
    void writeJournal(const QString& text) override {
        queue_.offer([this, text] { lines << text; });
    }
    void bareJournal(const QString& text) override { writeJournal(text); }
    bool verbose() const override { return false; }

    QStringList lines;

private:
    WindowThreadQueue& queue_;
};

} // namespace

class ServiceControllerTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        fakeeu::reset();
        fake().defaultReadCode = 0;
        server = std::make_unique<FakeServer>();
        server->responder = [](const FakeServer::Received&) {
            return FakeServer::answer("200 OK", "");
        };
        view = std::make_unique<FakeView>();
        controller =
            std::make_unique<ServiceController>(*view, users, journal, queue, fakeeu::table());
        controller->state().normalServers[1] = server->base(QStringLiteral("srv"));
        KeyLocation location;
        location.keyFileName = QStringLiteral("/keys/Key-6.dat");
        controller->setKeyLocation(location);
    }
    void cleanup() {
        controller.reset();
        journal.lines.clear();
        view.reset();
        server.reset();
    }

    void startWithoutKeyReadsItFirst_data() {
        QTest::addColumn<bool>("readSucceeds");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QStringList>("log");
        // The failed read stops the service (and shows it) before the failure is shown.
        QTest::newRow("read fails: nothing starts, nothing is sent")
            << false << false << QStringList{"read key", "show", "key unavailable"};
        // The switch's own handler runs: the timer already runs, so it starts nothing more.
        QTest::newRow("read succeeds: running, switch on, no stop notice")
            << true << true
            << QStringList{"read key", "switch on", "state Idle", "owner", "state Idle", "show"};
    }
    void startWithoutKeyReadsItFirst() {
        QFETCH(bool, readSucceeds);
        QFETCH(bool, running);
        QFETCH(QStringList, log);
        fake().defaultReadCode = readSucceeds ? 0 : 24;
        controller->state().SkipTimerEventOnNetworkErrorCounter = 4;
        controller->ONOFFButtonClick();
        // The read runs on the engine's worker; the window shows it meanwhile.
        QVERIFY(controller->inOnOff());
        QCOMPARE(view->log, QStringList{"read key"});
        QTRY_VERIFY(!controller->inOnOff());
        QCOMPARE(controller->running(), running);
        QCOMPARE(controller->keyAvailable(), readSucceeds);
        QCOMPARE(view->dataChecked, running);
        QCOMPARE(view->log, log);
        // A start lets the pause after network errors begin anew.
        QCOMPARE(controller->state().SkipTimerEventOnNetworkErrorCounter, running ? 0 : 4);
        QVERIFY(server->received.isEmpty());
    }

    void stopSendsTheNoticeAndKeepsTheSwitch() {
        giveKey();
        controller->setDataExchange(true);
        QVERIFY(controller->running());
        view->log.clear();
        controller->ONOFFButtonClick();
        QVERIFY(!controller->running());
        QVERIFY(view->dataChecked);
        QCOMPARE(view->log, (QStringList{kStopNotice, "show"}));
        QTRY_COMPARE(server->received.size(), 1);
    }

    void aSecondClickDuringTheReadIsIgnored() {
        view->duringRead = [&] { controller->ONOFFButtonClick(); };
        controller->ONOFFButtonClick();
        controller->ONOFFButtonClick(); // while the read waits for the engine
        QTRY_VERIFY(controller->running());
        QCOMPARE(view->log.count(QStringLiteral("read key")), 1);
        // And the button works again afterwards.
        controller->ONOFFButtonClick();
        QVERIFY(!controller->running());
    }

    void switchFollowsTheTimer() {
        giveKey();
        controller->setDataExchange(true);
        QVERIFY(controller->running());
        controller->setDataExchange(false);
        QVERIFY(!controller->running());
        QCOMPARE(view->log.count(kStopNotice), 1);
        // Without a key that cannot be read the switch starts nothing.
        fake().keyHeld = false;
        fake().defaultReadCode = 24;
        controller->engine().clearKeyPassword();
        controller->engine().ReopenSigningKey(KeyDisplay::Quiet);
        QVERIFY(!controller->keyAvailable());
        controller->setDataExchange(true);
        QTRY_VERIFY(!controller->worker().busy());
        QTRY_VERIFY(view->log.contains(QStringLiteral("key unavailable")));
        QVERIFY(!controller->running());
    }

    // The close is held, as a state, until the stop notice has been answered; the view is then
    // told to close, and the close goes on.
    void closingSavesStopsAndWaitsForTheNotice() {
        server->responder = [](const FakeServer::Received&) {
            return FakeServer::delayed(200, FakeServer::answer("200 OK", "Idle"));
        };
        giveKey();
        controller->setDataExchange(true);
        view->log.clear();
        QVERIFY(!controller->FormCloseQuery());
        QVERIFY(!controller->running());
        QVERIFY(!view->dataChecked);
        QCOMPARE(view->log.first(), QStringLiteral("save"));
        QVERIFY(view->log.contains(kStopNotice));
        QVERIFY(!view->log.contains(QStringLiteral("close")));
        QTRY_VERIFY(view->log.contains(QStringLiteral("close")));
        QVERIFY(!server->received.isEmpty());
        for (const FakeServer::Received& r : std::as_const(server->received))
            QVERIFY(r.answered);
        QCOMPARE(view->log.count(QStringLiteral("save")), 1);
        QVERIFY(controller->FormCloseQuery());
    }

    // A server that takes the notice and never answers, or drops it, holds the close up for
    // the closing bound at most (the response time-out is minutes); the settings are saved.
    void closingWaitIsBoundedForADeadServer_data() {
        QTest::addColumn<bool>("drops");
        QTest::newRow("notice never answered") << false;
        QTest::newRow("notice dropped") << true;
    }
    void closingWaitIsBoundedForADeadServer() {
        QFETCH(bool, drops);
        server->responder = [drops](const FakeServer::Received&) {
            return drops ? FakeServer::drop() : QByteArray();
        };
        giveKey();
        controller->setDataExchange(true);
        view->log.clear();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!controller->FormCloseQuery());
        const int bound = exchange::ExchangeChannel::kClosingWaitBound;
        QTRY_VERIFY_WITH_TIMEOUT(view->log.contains(QStringLiteral("close")), bound + 5000);
        const qint64 took = clock.elapsed();
        QCOMPARE(view->log.first(), QStringLiteral("save"));
        QVERIFY(view->log.contains(kStopNotice));
        QVERIFY(!controller->running());
        QVERIFY(!server->received.isEmpty());
        for (const FakeServer::Received& r : std::as_const(server->received)) {
            QVERIFY(r.requestLine().contains("State=Not%20active"));
            QVERIFY(!r.answered);
        }
        // A notice given up on is abandoned, not left open behind the close.
        if (!drops) {
            QVERIFY2(took >= bound - 100,
                     qPrintable(QStringLiteral("closed after %1 ms").arg(took)));
            for (const FakeServer::Received& r : std::as_const(server->received))
                QTRY_VERIFY(r.clientClosed);
        }
        QVERIFY(controller->FormCloseQuery());
    }

    // A close asked for while a command of the server is under way is held until its post has
    // been answered, or given up at the bound; then the settings are saved and the stop
    // notices sent, and the view closes once they are answered.
    void closeDuringACommandWaits_data() {
        QTest::addColumn<bool>("answered");
        QTest::newRow("post answered late") << true;
        QTest::newRow("post never answered") << false;
    }
    void closeDuringACommandWaits() {
        QFETCH(bool, answered);
        const int bound = exchange::ExchangeChannel::kClosingWaitBound;
        server->responder = [answered](const FakeServer::Received& got) {
            if (got.requestLine().startsWith("POST"))
                return answered ? FakeServer::delayed(400, FakeServer::answer("200 OK", "Idle"))
                                : QByteArray();
            if (got.requestLine().contains("State=Not%20active"))
                return FakeServer::answer("200 OK", "Idle");
            return FakeServer::answer("200 OK", "FORSIGNING\r\nДокумент\r\npw\r\n");
        };
        giveKey();
        controller->setDataExchange(true);
        view->log.clear();
        controller->CommandTimerTimer();
        QTRY_COMPARE(server->count("DataVersion=2"), 1);
        QVERIFY(!controller->FormCloseQuery());
        QVERIFY(!controller->FormCloseQuery()); // asked again: still held, nothing more
        QVERIFY(!view->log.contains(QStringLiteral("save")));
        QVERIFY(controller->running());
        QTRY_VERIFY_WITH_TIMEOUT(view->log.contains(QStringLiteral("close")), bound + 5000);
        QCOMPARE(view->log.count(QStringLiteral("save")), 1);
        const FakeServer::Received post = server->received.at(1);
        QVERIFY(post.requestLine().contains("DataVersion=2"));
        // The poll, the post, and the notices of the switch and of the stop.
        QCOMPARE(server->received.size(), 4);
        const qint64 waitedUntil = answered ? post.answeredAt : post.at + bound - 100;
        for (int i = 2; i < 4; ++i) {
            const FakeServer::Received& notice = server->received.at(i);
            QVERIFY(notice.requestLine().contains("State=Not%20active"));
            QVERIFY(notice.answered);
            QVERIFY(notice.at >= waitedUntil);
        }
        if (answered) {
            QVERIFY(post.answered);
            QVERIFY(journal.lines.contains(QStringLiteral("Команда FORSIGNING обработана.")));
        } else {
            QVERIFY(journal.lines.contains(
                QStringLiteral("Программа закрывается: результат подписи отправлен на сервер ВЛТ "
                               "1, ответ сервера не получен за 5 с и больше не ожидается.")));
            QTRY_VERIFY(server->received.at(1).clientClosed);
        }
        QVERIFY(controller->FormCloseQuery());
    }

    void intervalZeroKeepsRunningAndNeverPolls() {
        giveKey();
        controller->setPollingInterval(0);
        controller->setDataExchange(true);
        QVERIFY(controller->running());
        // A poll says so before its request goes out; none does.
        controller->CommandTimerTimer();
        QVERIFY(!view->log.contains(QStringLiteral("state WaitGetRequest")));
        controller->setPollingInterval(5000);
        controller->CommandTimerTimer();
        QVERIFY(view->log.contains(QStringLiteral("state WaitGetRequest")));
        QTRY_COMPARE(server->received.size(), 1);
    }

    void folderSwitchDrivesTheRoad() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        controller->setExchangeFolder(dir.path());
        controller->setFileExchange(true);
        QVERIFY(controller->fileExchangeActive());
        QVERIFY(controller->FileExchangeTimer()->isActive());
        // The watch starts with the first scan.
        controller->FileExchangeTimerTimer();
        QVERIFY(controller->exchangeFolder().watching());
        // The folder road turns itself off through the view's switch.
        controller->switchFileExchangeOff();
        QVERIFY(!view->fileChecked);
        QVERIFY(!controller->fileExchangeActive());
        QVERIFY(!controller->FileExchangeTimer()->isActive());
        QVERIFY(!controller->exchangeFolder().watching());
    }

    // HTTP-server mode: the road listens, tells why it does not, and stops with the service.
    void httpServerStartsAndStopsInTheService() {
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::Any, 0));
        const int taken = squatter.serverPort();
        const QString failure = controller->startHttpServer(HttpServerConfig{taken, false, {}, {}});
        QCOMPARE(failure, QStringLiteral("HTTP-сервер не запущен на порту %1: порт занят другой "
                                         "программой, укажите другой порт")
                              .arg(taken));
        QVERIFY(journal.lines.contains(failure));
        QCOMPARE(controller->httpServerPort(), quint16(0));
        // A word that is no port: the server is not even tried.
        QVERIFY(controller->startHttpServer(HttpServerConfig{80, true, {}, {}})
                    .endsWith(QStringLiteral("номер порта вне диапазона 0..65535")));
        QCOMPARE(controller->httpServerPort(), quint16(0));

        QCOMPARE(controller->startHttpServer(HttpServerConfig{0, false, {}, {}}), QString());
        const quint16 port = controller->httpServerPort();
        QVERIFY(port != 0);
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(probe.waitForConnected(5000));
        probe.abort();
        controller->FormClose();
        QCOMPARE(controller->httpServerPort(), quint16(0));
        QCOMPARE(fakeeu::callCount(QStringLiteral("EUFinalize")), 1);
    }

    // A folder request that arrives while another road holds the engine waits for it on the
    // worker, not on the window's thread: the message line says what it waits for, and the
    // request is answered once the engine is free.
    void folderRequestWaitsForTheEngineOffTheWindow() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        giveKey();
        std::atomic<bool> release{false};
        bool commandBack = false;
        controller->worker().submit<bool>(
            EngineJob::HttpCommand,
            [&] {
                while (!release.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return true;
            },
            [&](bool) { commandBack = true; });
        QTRY_VERIFY(!controller->worker().waitText(EngineJob::FolderRequest).isEmpty());
        controller->setExchangeFolder(dir.path());
        controller->setFileExchange(true);
        QFile request(QDir(dir.path()).filePath(ExchangeFolder::kRequestFile));
        QVERIFY(request.open(QIODevice::WriteOnly));
        request.write("SignExternal\r\n\r\ndata\r\n");
        request.close();
        controller->FileExchangeTimerTimer();
        // The window's thread is back at once; the wait is on the message line.
        QVERIFY(!view->waits.isEmpty());
        QVERIFY2(view->waits.last().startsWith(
                     QStringLiteral("Запрос из каталога обмена ждёт окончания команды "
                                    "HTTP-сервера: не более ")),
                 qPrintable(view->waits.last()));
        QTest::qWait(200);
        QVERIFY(request.exists());
        release = true;
        QTRY_VERIFY(commandBack);
        const QString result = QDir(dir.path()).filePath(ExchangeFolder::kResultFile);
        QTRY_VERIFY(QFileInfo::exists(result));
        QTRY_COMPARE(view->waits.last(), QString()); // the line given back
        QTRY_VERIFY(journal.lines.contains(QStringLiteral("Команда SignExternal обработана.")));
    }

    void workFromAnotherThreadReachesTheViewInOrder() {
        std::thread worker([this] {
            controller->setMessageLine(QStringLiteral("one"), false);
            controller->setMessageLine(QStringLiteral("two"), true);
        });
        worker.join();
        QVERIFY(view->messages.isEmpty()); // never on the worker's thread
        QTRY_COMPARE(view->messages, (QStringList{"one", "two"}));
    }

private:
    void giveKey() {
        fake().defaultReadCode = 0;
        int ready = -1;
        controller->readKeyWithCaptions([&](bool ok) { ready = ok ? 1 : 0; });
        QTRY_VERIFY(ready >= 0);
        QVERIFY(ready == 1);
        view->log.clear();
    }

    WindowThreadQueue queue{100};
    QueuedJournal journal{queue};
    std::unique_ptr<FakeServer> server;
    std::unique_ptr<FakeView> view;
    FakeUsers users;
    std::unique_ptr<ServiceController> controller;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ServiceControllerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_servicecontroller.moc"
