// The real program in HTTP-server mode (`quillbox HTTPSERVER <port>`) under a flood of
// malformed requests from two threads: its resident memory before and after the flood and
// whether it still answers, then SIGTERM sent in the middle of a second flood and the time
// the program takes to end.
//
// Usage: program_flood_bench [malformed-requests]   (default 1000000; quillbox beside this
//        program, or in QUILLBOX_BIN_DIR)
#include "BenchSupport.h"
#include "FreePort.h"
#include "RawClient.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>

using namespace quill;
using Clock = std::chrono::steady_clock;

namespace {

using bench::connectTo;
using bench::exchange;

// Sends raw bytes on a new connection and reads until the server closes.
void sendRaw(int port, const std::string& bytes) {
    const int fd = connectTo(port);
    if (fd < 0)
        return;
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::close(fd);
}

long residentKiBOf(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// From two threads: malformed requests of three kinds (a request line that is no HTTP, a
// method name of 60 000 characters, a header block over the limit), until `stop` or `count`.
long flood(int port, long count, const std::atomic<bool>& stop) {
    const std::string longMethod = std::string(60000, 'M') + " / HTTP/1.1\r\n\r\n";
    const std::string bigHeader =
        "GET / HTTP/1.1\r\nX-Fill: " + std::string(70000, 'h') + "\r\n\r\n";
    std::atomic<long> sent{0};
    const auto work = [&] {
        for (long i; !stop.load() && (i = sent++) < count;) {
            if (i % 1000 == 0)
                sendRaw(port, longMethod);
            else if (i % 1000 == 1)
                sendRaw(port, bigHeader);
            else
                sendRaw(port, "\x01\x02 garbage\r\n\r\n");
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    return std::min<long>(sent.load(), count);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const long count = argc > 1 ? std::atol(argv[1]) : 1000000;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const int port = test::freePort();
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QUILLBOX_SETTINGS"), dir.filePath("flood-settings.db"));
    program.setProcessEnvironment(env);
    program.start(bench::binDir() + QStringLiteral("/quillbox"),
                  {QStringLiteral("HTTPSERVER"), QString::number(port)});
    if (!program.waitForStarted(10000)) {
        std::fprintf(stderr, "the program does not start\n");
        return 1;
    }
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (exchange(port, "GET / HTTP/1.1\r\n\r\n") != 200) {
        if (Clock::now() >= until) {
            std::fprintf(stderr, "the program does not answer on port %d within 60 s\n", port);
            program.kill();
            program.waitForFinished();
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const qint64 pid = program.processId();
    // A first round settles what every request touches once.
    std::atomic<bool> stop{false};
    flood(port, 20000, stop);
    const long before = residentKiBOf(pid);
    const auto start = Clock::now();
    const long sent = flood(port, count, stop);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long after = residentKiBOf(pid);
    const bool answers = exchange(port, "GET / HTTP/1.1\r\n\r\n") == 200;
    std::printf("the program under %ld malformed requests (%.0f/s): resident %ld KiB before, "
                "%ld KiB after, grown by %.1f MiB (target < 20 MiB); still answering: %s\n",
                sent, sent / seconds, before, after, (after - before) / 1024.0,
                answers ? "yes" : "no");
    // SIGTERM in the middle of another flood.
    std::thread second([&] { flood(port, std::numeric_limits<long>::max(), stop); });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto sentAt = Clock::now();
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    const bool ended = program.waitForFinished(30000);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sentAt).count();
    stop = true;
    second.join();
    std::printf("SIGTERM during a flood: %s after %.0f ms (exit code %d)\n",
                ended ? "ended" : "NOT ended", ms, program.exitCode());
    if (!ended) {
        program.kill();
        program.waitForFinished();
    }
    return answers && ended ? 0 : 1;
}
