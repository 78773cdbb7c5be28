// The exchange folder road as the accounting program uses it: a client writes a request file
// for SignExternal of 1 KiB (the key password named, so the key is read again per request),
// waits for the result file and takes it. Measured with the watch on the folder (and the
// 500 ms timer behind it) and with the timer alone, by turns in the same run:
//   - request-to-result p50 and p95, each request started after a random pause of up to
//     500 ms, so that requests fall anywhere between two timer ticks;
//   - back-to-back requests per second, each written as soon as the previous result is taken.
// The road runs on this program's main thread as on the window's; the client is a thread
// that sees the result file through its own watch on the folder.
//
// Usage: folder_bench [rounds]   (QUILLBOX_EUSIGN and QUILLBOX_BIN_DIR as for tests)
#include "BenchHost.h"
#include "BenchSupport.h"
#include "ExchangeFolder.h"
#include "Journal.h"
#include "SigningEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace quill;
using Clock = std::chrono::steady_clock;

namespace {

// The window's side of the key access and of the road.
class FolderBenchHost : public bench::BenchHost, public FolderHost {
public:
    Journal& journal() override { return BenchHost::journal(); }
    bool fileExchangeActive() const override { return true; }
    QString exchangeFolderText() const override { return folderPath; }
    void switchFileExchangeOff() override {}
    void showKeyState() override {}
    void showExchangeFolderSetting() override {}
    bool passwordEditEmpty() const override { return false; }

    ExchangeFolder* folder = nullptr;
    QString folderPath;
};

// The accounting program's side: writes a request in place and waits for its answer, which
// appears whole under its name (renamed, or linked from an unnamed file: IN_CREATE).
class Client {
public:
    Client(const QString& folder, QByteArray request)
        : dir_(folder), request_(std::move(request)), fd_(inotify_init1(IN_CLOEXEC)) {
        inotify_add_watch(fd_, QFile::encodeName(folder).constData(),
                          IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE);
    }
    ~Client() { ::close(fd_); }

    // One request; the time from the request's opening to its result, or a negative on
    // failure.
    double once() {
        const QByteArray path = QFile::encodeName(dir_.filePath(ExchangeFolder::kRequestFile));
        const auto start = Clock::now();
        const int out = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 ||
            ::write(out, request_.constData(), size_t(request_.size())) != ssize_t(request_.size()))
            return -1;
        ::close(out);
        const QString answer = waitForAnswer();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        QFile file(dir_.filePath(answer));
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        file.close();
        QFile::remove(dir_.filePath(answer));
        if (answer != ExchangeFolder::kResultFile || !bytes.startsWith("MII")) {
            std::fprintf(stderr, "no signature: %s %s\n", qPrintable(answer), bytes.constData());
            return -1;
        }
        return ms;
    }

private:
    // The name of the answer file once it is complete; empty after 30 s without one.
    QString waitForAnswer() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0)
                return {};
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + e->len);
                const QString name = e->len ? QFile::decodeName(e->name) : QString();
                if (name == ExchangeFolder::kResultFile || name == ExchangeFolder::kErrorFile)
                    return name;
            }
        }
    }

    QDir dir_;
    QByteArray request_;
    int fd_;
};

struct Figures {
    std::vector<double> latencies; // ms
    int backToBack = 0;
    double backToBackSeconds = 0;

    double percentile(double p) const { return bench::percentile(latencies, p); }
    double perSecond() const { return backToBackSeconds > 0 ? backToBack / backToBackSeconds : 0; }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
    constexpr int kLatencyRuns = 40;          // per mode and round
    constexpr int kBackToBack[2] = {200, 10}; // watch, timer alone; per round
    bench::BenchKey key;
    QTemporaryDir folder;
    if (!key.make() || !folder.isValid())
        return 1;

    FolderBenchHost host;
    host.location.keyFileName = key.keyFile();
    host.folderPath = folder.path();
    SigningEngine engine(key.library, host);
    ExchangeFolder road(engine, host);
    host.folder = &road;
    bool scanning = false;
    const auto scan = [&] {
        if (scanning)
            return;
        scanning = true;
        road.ProcessExchangeFolder();
        scanning = false;
    };
    QTimer timer;
    timer.setInterval(500);
    QObject::connect(&timer, &QTimer::timeout, scan);
    timer.start();

    QByteArray data(1024, '\0');
    for (char& c : data)
        c = char(0xC0 + QRandomGenerator::global()->bounded(64)); // Cyrillic in Windows-1251
    const QByteArray request =
        "SignExternal\r\n" + key.password.toLatin1() + "\r\n" + data + "\r\n";

    Figures figures[2]; // 0: watch and timer, 1: timer alone
    bool failed = false;
    std::thread client([&] {
        Client c(folder.path(), request);
        const auto setMode = [&](int mode) {
            QMetaObject::invokeMethod(
                &app,
                [&, mode] { road.watchFolder(mode == 0 ? std::function<void()>(scan) : nullptr); },
                Qt::BlockingQueuedConnection);
        };
        // The first request reads the key with its derivation: not a figure.
        failed = c.once() < 0;
        for (int r = 0; r < rounds && !failed; ++r) {
            for (int mode = 0; mode < 2 && !failed; ++mode) {
                setMode(mode);
                for (int i = 0; i < kLatencyRuns && !failed; ++i) {
                    std::this_thread::sleep_for(
                        std::chrono::milliseconds(QRandomGenerator::global()->bounded(500)));
                    const double ms = c.once();
                    failed = ms < 0;
                    figures[mode].latencies.push_back(ms);
                }
                const auto start = Clock::now();
                for (int i = 0; i < kBackToBack[mode] && !failed; ++i)
                    failed = c.once() < 0;
                figures[mode].backToBack += kBackToBack[mode];
                figures[mode].backToBackSeconds +=
                    std::chrono::duration<double>(Clock::now() - start).count();
            }
        }
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    client.join();
    if (failed) {
        std::fprintf(stderr, "a request was not answered with a signature\n");
        return 1;
    }

    const Figures& w = figures[0];
    const Figures& t = figures[1];
    std::printf("Exchange folder road, SignExternal of 1 KiB, key read per request; %d rounds "
                "by turns\n",
                rounds);
    std::printf("%-34s %16s %16s %10s\n", "", "watch + timer", "timer alone", "ratio");
    std::printf("%-34s %13.1f ms %13.1f ms %9.1fx\n", "request-to-result p50", w.percentile(0.5),
                t.percentile(0.5), t.percentile(0.5) / w.percentile(0.5));
    std::printf("%-34s %13.1f ms %13.1f ms %9.1fx\n", "request-to-result p95", w.percentile(0.95),
                t.percentile(0.95), t.percentile(0.95) / w.percentile(0.95));
    std::printf("%-34s %16.1f %16.1f %9.1fx\n", "back-to-back requests per second", w.perSecond(),
                t.perSecond(), w.perSecond() / t.perSecond());
    std::printf("(%zu and %zu latency samples; %d and %d back-to-back requests)\n",
                w.latencies.size(), t.latencies.size(), w.backToBack, t.backToBack);
    const bool met = w.percentile(0.5) <= 15 && w.percentile(0.95) <= 50 && w.perSecond() >= 50;
    std::printf("targets with the watch: p50 <= 15 ms, p95 <= 50 ms, >= 50 requests/s: %s\n",
                met ? "met" : "NOT met");
    return 0;
}
