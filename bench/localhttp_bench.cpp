// The local HTTP road as the accounting program uses it: SignExternal of 1 KiB over HTTP, a
// new connection per request, the key read again per request (OpenKeyForRequest). Measured
// beside its two floors (the engine alone in process; a bare HTTP exchange with the same
// server answering a fixed 200) and one `openssl cms -sign` process per document. Then the load
// runs: 1000 concurrent clients, a client behind 2000 idle connections, and the real program's
// resident memory over a flood of malformed requests, ended by SIGTERM in the middle of another
// flood.
//
// Usage: localhttp_bench [road-requests [malformed-requests]]
//        (QUILLBOX_EUSIGN and QUILLBOX_BIN_DIR as for tests)
//
// One program on purpose: the road, its floors and the openssl process are measured by turns in
// one run, so that their ratios compare like with like; the raw client, the timing and the
// flood below serve only these runs.
#include "AnsiCodec.h"
#include "Base64Mime.h"
#include "BenchHost.h"
#include "BenchSupport.h"
#include "HttpEndpoint.h"
#include "Journal.h"
#include "LocalHttpServer.h"
#include "RequestCompleted.h"
#include "SigningEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

using namespace quill;
using Clock = std::chrono::steady_clock;

namespace {

using bench::BenchHost;
using bench::QuietJournal;

// The number after `name` (lower case, with its colon) in an HTTP header block, or -1.
long long headerNumber(std::string head, const char* name) {
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto at = head.find(name);
    return at == std::string::npos ? -1 : std::atoll(head.c_str() + at + std::strlen(name));
}

// One request on a new connection, read as an HTTP/1.1 client reads it: the answer is whole
// once its Content-Length bytes of body are in (without that header, at the server's close);
// the client does not wait for the close. Nagle is off as in the server. The answer's status
// (0 when none came).
int exchange(int port, const std::string& request, std::string* body = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return 0;
    }
    std::size_t sent = 0;
    while (sent < request.size()) {
        const auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    std::string reply;
    std::size_t headEnd = std::string::npos;
    long long length = -1;
    char chunk[16384];
    for (;;) {
        const auto n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        reply.append(chunk, static_cast<std::size_t>(n));
        if (headEnd == std::string::npos) {
            headEnd = reply.find("\r\n\r\n");
            if (headEnd == std::string::npos)
                continue;
            headEnd += 4;
            length = headerNumber(reply.substr(0, headEnd), "\r\ncontent-length:");
        }
        if (length >= 0 && reply.size() >= headEnd + static_cast<std::size_t>(length))
            break;
    }
    ::close(fd);
    if (reply.size() < 12 || headEnd == std::string::npos)
        return 0;
    if (body)
        *body = reply.substr(headEnd);
    return std::atoi(reply.substr(9, 3).c_str());
}

struct Stats {
    double p50, p95, perSecond;
};

// Times of one kind of run, in milliseconds, and the time they took together.
struct Samples {
    std::vector<double> ms;
    double seconds = 0;

    void run(int n, const std::function<void()>& once) {
        const auto start = Clock::now();
        for (int i = 0; i < n; ++i) {
            const auto t = Clock::now();
            once();
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
        }
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    Stats stats() {
        std::sort(ms.begin(), ms.end());
        return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)],
                ms.size() / seconds};
    }
};

Stats measure(int n, const std::function<void()>& once) {
    Samples s;
    s.run(n, once);
    return s.stats();
}

// The kinds run by turns in short rounds, so that the machine's speed, which drifts over
// seconds on a shared host, weighs on each alike.
std::vector<Stats> measureByTurns(int n, const std::vector<std::function<void()>>& kinds) {
    constexpr int kRounds = 20;
    std::vector<Samples> samples(kinds.size());
    for (int round = 0; round < kRounds; ++round)
        for (std::size_t k = 0; k < kinds.size(); ++k)
            samples[k].run(std::max(1, n / kRounds), kinds[k]);
    std::vector<Stats> stats;
    for (auto& s : samples)
        stats.push_back(s.stats());
    return stats;
}

void print(const char* name, const Stats& s) {
    std::printf("%-44s p50 %8.3f ms   p95 %8.3f ms   %9.1f req/s\n", name, s.p50, s.p95,
                s.perSecond);
}

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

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

// The real program in HTTP-server mode under a flood of malformed requests: its resident
// memory before and after, then SIGTERM sent in the middle of a second flood.
void floodTheProgram(long count, const bench::BenchKey& key) {
    QString binDir = qEnvironmentVariable("QUILLBOX_BIN_DIR");
    if (binDir.isEmpty())
        binDir = QCoreApplication::applicationDirPath();
    int port = 0;
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        socklen_t size = sizeof any;
        ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&any), &size);
        port = ntohs(any.sin_port);
        ::close(fd);
    }
    QProcess program;
    QProcessEnvironment env = key.env;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QUILLBOX_SETTINGS"), key.path("flood-settings.db"));
    program.setProcessEnvironment(env);
    program.start(binDir + QStringLiteral("/quillbox"),
                  {QStringLiteral("HTTPSERVER"), QString::number(port)});
    if (!program.waitForStarted(10000)) {
        std::fprintf(stderr, "the program does not start\n");
        return;
    }
    const auto until = Clock::now() + std::chrono::seconds(60);
    std::string body;
    while (exchange(port, "GET / HTTP/1.1\r\n\r\n") != 200 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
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
    std::printf("\nthe program under %ld malformed requests (%.0f/s): resident %ld KiB before, "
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
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int roadRequests = argc > 1 ? std::max(20, std::atoi(argv[1])) : 500;
    const long malformed = argc > 2 ? std::atol(argv[2]) : 1000000;
    // A throw-away key whose password lives in this process and the tools' environment.
    bench::BenchKey key;
    if (!key.make())
        return 1;
    const QString& password = key.password;
    const auto path = [&](const char* name) { return key.path(name); };

    QString why;
    const EuLibrary& table = key.library;
    BenchHost host;
    host.location.keyFileName = key.keyFile();
    SigningEngine engine(table, host);
    QuietJournal journal;
    HTTPServerRequestCompleted command(engine, host, journal, [](const QString&) {});

    // 1 KiB of Cyrillic text (1024 bytes in the ANSI code page).
    QString document;
    while (toAnsi(document).size() < 1024)
        document += QStringLiteral("Документ для підпису, рядок %1. ").arg(document.size());
    document = document.left(1024);
    const QString postData = base64MimeEncodeText(document);
    const std::string roadRequest =
        "POST /SignExternal?" + QUrl::toPercentEncoding(password).toStdString() + "&" +
        std::to_string(postData.size()) +
        " HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(postData.size()) +
        "\r\n\r\n" + postData.toStdString();

    // Warm-up, and the size of a signature for the bare exchange.
    QString signature;
    {
        std::lock_guard<std::recursive_mutex> lock(engine.lock());
        if (engine.OpenKeyForRequest(password) != KeyOutcome::KeyReady) {
            std::fprintf(stderr, "the key does not open\n");
            return 1;
        }
        engine.LoadDataText(document);
        if (!engine.SignExternal(&signature).ok)
            return 1;
    }

    std::printf("SignExternal of %lld bytes, %d requests each (by turns, in 20 rounds)\n",
                static_cast<long long>(toAnsi(document).size()), roadRequests);

    // The bare exchange: the same server library and endpoint answering a fixed 200 with a
    // body as long as the road's.
    const std::string fixed = signature.toStdString();
    HttpEndpoint bare(journal, [&](const CommandInput&) {
        return CommandOutcome{QStringLiteral("OK"), QString::fromStdString(fixed)};
    });
    LocalHttpServer bareServer(bare);
    if (!bareServer.start(0, &why))
        return 1;
    const int barePort = bareServer.port();

    // Counts the commands that run at one time.
    std::atomic<int> running{0}, mostRunning{0};
    HttpEndpoint endpoint(journal, [&](const CommandInput& in) {
        const int now = ++running;
        int seen = mostRunning.load();
        while (now > seen && !mostRunning.compare_exchange_weak(seen, now)) {
        }
        CommandOutcome outcome = command(in);
        --running;
        return outcome;
    });
    LocalHttpServer server(endpoint);
    if (!server.start(0, &why))
        return 1;
    const int port = server.port();
    int failures = 0;
    const auto road = [&](int to) {
        return [&, to] {
            std::string body;
            if (exchange(to, roadRequest, &body) != 200 || body.size() < 100)
                ++failures;
        };
    };

    const std::vector<Stats> stats =
        measureByTurns(roadRequests, {[&] {
                                          std::lock_guard<std::recursive_mutex> lock(engine.lock());
                                          engine.OpenKeyForRequest(password);
                                          engine.LoadDataText(document);
                                          QString s;
                                          engine.SignExternal(&s);
                                      },
                                      [&] { exchange(barePort, roadRequest); }, road(port)});
    bareServer.stop();
    const Stats& engineFloor = stats[0];
    const Stats& httpFloor = stats[1];
    const Stats& roadStats = stats[2];
    print("engine alone (key re-read + SignExternal)", engineFloor);
    print("bare HTTP exchange (fixed 200)", httpFloor);
    print("road: one I/O thread + command thread", roadStats);

    QFile doc(path("doc.txt"));
    doc.open(QIODevice::WriteOnly);
    doc.write(toAnsi(document));
    doc.close();
    const int opensslRuns = 40;
    const Stats openssl = measure(opensslRuns, [&] {
        bench::runProcess("openssl",
                          {"cms", "-sign", "-binary", "-in", path("doc.txt"), "-signer",
                           path("cert.pem"), "-inkey", path("key.pem"), "-outform", "DER", "-out",
                           path("doc.p7s")},
                          key.env);
    });
    print("openssl cms -sign, one process per document", openssl);

    const double floorSum = engineFloor.p50 + httpFloor.p50;
    std::printf("\n%-34s %10.3f   (target <= 1.5)\n", "road p50 / (engine + HTTP p50)",
                roadStats.p50 / floorSum);
    std::printf("%-34s %10.1f   (target >= 40)\n", "openssl p50 / road p50",
                openssl.p50 / roadStats.p50);
    std::printf("road failures: %d\n", failures);

    // Load: 1000 concurrent clients against one POST each.
    {
        constexpr int kClients = 1000;
        std::vector<int> statuses(kClients);
        std::vector<std::thread> clients;
        clients.reserve(kClients);
        for (int i = 0; i < kClients; ++i)
            clients.emplace_back([&, i] { statuses[i] = exchange(port, roadRequest); });
        for (auto& c : clients)
            c.join();
        const auto count = [&](int s) { return std::count(statuses.begin(), statuses.end(), s); };
        std::printf(
            "\n1000 concurrent clients: %ld answered 200, %ld answered 204 BUSY, %ld other; "
            "at most %d command(s) at once; busy flag after: %s; next request: %d\n",
            static_cast<long>(count(200)), static_cast<long>(count(204)),
            static_cast<long>(kClients - count(200) - count(204)), mostRunning.load(),
            endpoint.serviceBusy().isSet() ? "set" : "clear", exchange(port, roadRequest));
    }

    // A client behind 2000 idle connections.
    {
        std::vector<int> idle;
        for (int i = 0; i < 2000; ++i)
            idle.push_back(connectTo(port));
        const Stats behind = measure(20, [&] {
            if (exchange(port, roadRequest) != 200)
                ++failures;
        });
        print("road with 2000 idle connections open", behind);
        std::printf("  (target: served within 100 ms; p95 %.1f ms)\n", behind.p95);
        for (int fd : idle)
            if (fd >= 0)
                ::close(fd);
    }
    server.stop();
    engine.finalizeLibrary();
    if (malformed > 0)
        floodTheProgram(malformed, key);
    return failures == 0 ? 0 : 1;
}
