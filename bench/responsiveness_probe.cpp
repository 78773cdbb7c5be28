// Whether the window's thread stays free while one road holds the engine for a network wait.
// The service runs as the program runs it (its engine worker, its roads, the window's queue),
// with a view that records what it is told. A time-stamp server on loopback takes each
// request and never answers; the deployment file sets NetworkTimeout=8000. Then:
//   t = 0 s    a SignExternal arrives on the local HTTP road (it waits 8 s for the TSA);
//   t = 1 s    a request file appears in the exchange folder (UnSignInternal of a signature
//              made beforehand: a command that needs no network; it is queued);
//   t = 2 s    the key test is pressed (queued behind the folder request).
// Throughout, an event is posted to the window's thread every 20 ms and the delay until it
// runs is taken. Reported: the longest delay (whole run and while the folder request and the
// key test wait), the key test's first journal line after the press, the folder's answer
// after the engine came free, and the message lines that named the wait.
//
// Usage: responsiveness_probe   (QUILLBOX_EUSIGN as for the program; quillbox-keytool beside
// this program, or in QUILLBOX_BIN_DIR)
#include "AnsiCodec.h"
#include "Base64Mime.h"
#include "BenchSupport.h"
#include "ExchangeFolder.h"
#include "Journal.h"
#include "KeyTabController.h"
#include "RawClient.h"
#include "ServiceController.h"
#include "SigningEngine.h"
#include "TestHost.h"
#include "WindowThreadQueue.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace quill;

namespace {

QElapsedTimer runClock;

double now() {
    return double(runClock.nsecsElapsed()) / 1e6; // ms
}

// The window's side: what it is told, with the time it was told.
class ProbeView : public ServiceView {
public:
    std::vector<std::pair<double, QString>> waits;
    void showReadingKey() override {}
    void showKeyUnavailable() override {}
    void showKeyState() override {}
    void showServiceState() override {}
    void showKeyOwnerMessage() override {}
    void showMessageLine(const QString&, bool) override {}
    void showNotRegistered() override {}
    void showSwitches(bool, bool) override {}
    void showStateWord(const QString&) override {}
    void showServerLabel(const QString&) override {}
    void showExchangeFolderSetting() override {}
    void showPollingInterval(int) override {}
    void keepServerErrorInterval(int) override {}
    void keepResponseTimeout(int) override {}
    void paintNow() override {}
    void showEngineWait(const QString& text) override { waits.emplace_back(now(), text); }
    void showExpiryWarning(const QString&, bool) override {}
    void saveSettings() override {}
    void closeWindow() override {}
};

// One user whose cached password opens the key.
class ProbeUsers : public KeyUsers {
public:
    QString password;
    int userCount() const override { return 1; }
    QString userPassword(int i) const override { return i == 0 ? password : QString(); }
    int currentUser() const override { return 0; }
    void setCurrentUser(int) override {}
    QString typedPassword() const override { return password; }
    void setTypedPassword(const QString&) override {}
};

// The journal as the window shows it: lines reach the window's thread through its queue and
// are stamped there.
class ProbeJournal : public Journal {
public:
    explicit ProbeJournal(WindowThreadQueue& queue) : queue_(queue) {}
    void writeJournal(const QString& text) override {
        queue_.offer([this, text] { lines.emplace_back(now(), text); });
    }
    void bareJournal(const QString& text) override { writeJournal(text); }
    bool verbose() const override { return false; }
    double firstTime(const QString& text) const {
        for (const auto& [at, line] : lines)
            if (line == text)
                return at;
        return -1;
    }
    std::vector<std::pair<double, QString>> lines;

private:
    WindowThreadQueue& queue_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    runClock.start();
    bench::BenchKey key;
    if (!key.make())
        return 1;

    // The folder's signed text, made before any time-stamp server is named.
    const QString data = QStringLiteral("Рахунок № 17, сума 1 250,00 грн.");
    QString signedText;
    {
        TestHost host;
        host.location.keyFileName = key.keyFile();
        SigningEngine engine(key.library, host);
        std::lock_guard<std::recursive_mutex> lock(engine.lock());
        if (engine.OpenKeyForRequest(key.password) != KeyOutcome::KeyReady)
            return 1;
        engine.LoadDataText(data);
        if (!engine.SignInternal(&signedText).ok)
            return 1;
        engine.finalizeLibrary();
    }

    // A time-stamp server that takes the request and never answers.
    QTcpServer blackHole;
    std::vector<QTcpSocket*> held;
    if (!blackHole.listen(QHostAddress::LocalHost, 0))
        return 1;
    QObject::connect(&blackHole, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = blackHole.nextPendingConnection())
            held.push_back(s); // read nothing, answer nothing
    });
    QFile deployment(key.path("deployment.ini"));
    if (!deployment.open(QIODevice::WriteOnly) ||
        deployment.write(
            "[signing]\nTspAddress=http://127.0.0.1:" + QByteArray::number(blackHole.serverPort()) +
            "/tsa\nNetworkTimeout=8000\n") <= 0)
        return 1;
    deployment.close();
    qputenv("QUILLBOX_DEPLOYMENT", QFile::encodeName(deployment.fileName()));

    WindowThreadQueue queue(2000);
    ProbeJournal journal(queue);
    ProbeView view;
    ProbeUsers users;
    users.password = key.password;
    ServiceController service(view, users, journal, queue, key.library);
    KeyLocation location;
    location.keyFileName = key.keyFile();
    service.setKeyLocation(location);
    KeyTabController keyTab(service.engine(), journal, service.submitter());
    keyTab.keyFileSelected = [] { return true; };
    keyTab.userName = [] { return QStringLiteral("Пользователь 1"); };
    keyTab.showKeyTested = [] {};
    double keyTestEnded = -1;
    keyTab.testEnded = [&](bool) { keyTestEnded = now(); };
    if (!service.startHttpServer(HttpServerConfig{0, false, QStringLiteral("127.0.0.1"), {}})
             .isEmpty())
        return 1;
    const int port = service.httpServerPort();
    QDir folder(key.path("exchange"));
    if (!folder.mkpath(QStringLiteral(".")))
        return 1;
    service.setExchangeFolder(folder.path());
    service.setFileExchange(true);

    // The window's thread: a posted event every 20 ms, and how late it runs.
    struct Beat {
        double at, delay;
    };
    std::vector<Beat> beats;
    QTimer pulse;
    pulse.setInterval(20);
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        const double posted = now();
        QMetaObject::invokeMethod(
            &app,
            [&beats, posted] {
                beats.push_back({posted, now() - posted});
            },
            Qt::QueuedConnection);
    });
    pulse.start();

    // The HTTP client waits on a thread of its own, as the accounting program would.
    const std::string body = base64MimeEncodeText(data).toStdString();
    const std::string request =
        "POST /SignExternal?" + QUrl::toPercentEncoding(key.password).toStdString() + "&" +
        std::to_string(body.size()) +
        " HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    std::atomic<double> httpAnswered{-1};
    std::atomic<int> httpStatus{0};
    const double httpSent = now();
    std::thread client([&] {
        httpStatus = bench::exchange(port, request);
        httpAnswered = now();
    });

    double folderWritten = -1, keyTestPressed = -1, folderAnswered = -1, engineFree = -1;
    bool folderWaiting = false;
    QTimer::singleShot(1000, [&] {
        QFile f(folder.filePath(ExchangeFolder::kRequestFile));
        const QByteArray bytes = "UnSignInternal\r\n\r\n" + toAnsi(signedText) + "\r\n";
        if (f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size()) {
            f.close();
            folderWritten = now();
        }
    });
    QTimer::singleShot(2000, [&] {
        keyTestPressed = now();
        keyTab.testKey();
    });
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // The engine comes free when the HTTP command's job ends: nothing holds it for the
        // folder request any more.
        const bool waiting = !service.worker().waitText(EngineJob::FolderRequest).isEmpty();
        if (folderWaiting && !waiting && engineFree < 0)
            engineFree = now();
        folderWaiting = folderWaiting || waiting;
        if (folderAnswered < 0 &&
            (QFileInfo::exists(folder.filePath(ExchangeFolder::kResultFile)) ||
             QFileInfo::exists(folder.filePath(ExchangeFolder::kErrorFile))))
            folderAnswered = now();
        if ((folderAnswered >= 0 && keyTestEnded >= 0 && httpAnswered.load() >= 0) ||
            now() - httpSent > 40000)
            app.quit();
    });
    watch.start();
    app.exec();
    client.join();
    service.FormClose();

    const double testFirstLine =
        journal.firstTime(QStringLiteral("Проверка работоспособности электронного ключа..."));
    double worst = 0, worstWhileQueued = 0;
    for (const Beat& b : beats) {
        worst = std::max(worst, b.delay);
        if (folderWritten >= 0 && b.at >= folderWritten && (engineFree < 0 || b.at <= engineFree))
            worstWhileQueued = std::max(worstWhileQueued, b.delay);
    }
    std::printf("time-stamp server: accepts, never answers; NetworkTimeout=8000\n");
    std::printf("%-58s %8.0f ms  (status %d)\n", "HTTP SignExternal answered after",
                httpAnswered.load() - httpSent, httpStatus.load());
    std::printf("%-58s %8.1f ms  target <= 500: %s  (%zu events)\n",
                "window's thread: longest delay of a posted event", worst,
                worst <= 500 ? "met" : "NOT MET", beats.size());
    std::printf("%-58s %8.1f ms  target <= 500: %s\n",
                "  of them while the folder request and key test wait", worstWhileQueued,
                worstWhileQueued <= 500 ? "met" : "NOT MET");
    const double firstLine = testFirstLine - keyTestPressed;
    std::printf("%-58s %8.1f ms  target <= 1000: %s\n", "key test: first journal line after press",
                firstLine, testFirstLine >= 0 && firstLine <= 1000 ? "met" : "NOT MET");
    const double answered = folderAnswered - engineFree;
    std::printf("%-58s %8.1f ms  target <= 1000: %s\n",
                "folder request answered after the engine came free", answered,
                folderAnswered >= 0 && engineFree >= 0 && answered <= 1000 ? "met" : "NOT MET");
    std::printf("%-58s %8.0f ms\n", "key test ended after press", keyTestEnded - keyTestPressed);
    std::printf("message lines of the wait:\n");
    for (const auto& [at, text] : view.waits)
        std::printf("  %7.0f ms  %s\n", at - httpSent,
                    text.isEmpty() ? "(given back)" : qPrintable(text));
    for (QTcpSocket* s : held)
        s->abort();
    return 0;
}
