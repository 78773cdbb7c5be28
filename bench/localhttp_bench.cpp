// The local HTTP road as the accounting program uses it: SignExternal of 1 KiB over HTTP, a
// new connection per request, the key read again per request (OpenKeyForRequest). Measured
// beside its three floors (the engine alone in process; a bare HTTP exchange with the same
// server answering a fixed 200; one round trip to a command thread and back, the hand-off that
// keeps the I/O thread free to answer BUSY) and one `openssl cms -sign` process per document,
// so that the road's own cost shows apart from what it is built on. Then the load
// runs: 1000 concurrent clients and a client behind 2000 idle connections. The real program
// under a flood of malformed requests is program_flood_bench.
//
// Usage: localhttp_bench [road-requests]   (QUILLBOX_EUSIGN and QUILLBOX_BIN_DIR as for tests)
//
// The road, its floors and the openssl process are measured by turns in one run, so that
// their ratios compare like with like.
#include "AnsiCodec.h"
#include "Base64Mime.h"
#include "BenchHost.h"
#include "BenchSupport.h"
#include "HttpEndpoint.h"
#include "Journal.h"
#include "LocalHttpServer.h"
#include "RawClient.h"
#include "RequestCompleted.h"
#include "SigningEngine.h"

#include <QCoreApplication>
#include <QFile>
#include <QUrl>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>
#include <vector>

using namespace quill;
using Clock = std::chrono::steady_clock;

namespace {

using bench::BenchHost;
using bench::connectTo;
using bench::exchange;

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
    Stats stats() const {
        return {bench::percentile(ms, 0.5), bench::percentile(ms, 0.95), ms.size() / seconds};
    }
};

Stats measure(int n, const std::function<void()>& once) {
    Samples s;
    s.run(n, once);
    return s.stats();
}

// One kind of run and how many times it runs in all.
struct Kind {
    int n;
    std::function<void()> once;
};

// The kinds run by turns in short rounds, so that the machine's speed, which drifts over
// seconds on a shared host, weighs on each alike.
std::vector<Stats> measureByTurns(const std::vector<Kind>& kinds) {
    constexpr int kRounds = 20;
    std::vector<Samples> samples(kinds.size());
    for (int round = 0; round < kRounds; ++round)
        for (std::size_t k = 0; k < kinds.size(); ++k)
            samples[k].run(std::max(1, kinds[k].n / kRounds), kinds[k].once);
    std::vector<Stats> stats;
    for (auto& s : samples)
        stats.push_back(s.stats());
    return stats;
}

void print(const char* name, const Stats& s) {
    std::printf("%-44s p50 %8.3f ms   p95 %8.3f ms   %9.1f req/s\n", name, s.p50, s.p95,
                s.perSecond);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int roadRequests = argc > 1 ? std::max(20, std::atoi(argv[1])) : 500;
    // A throw-away key whose password lives in this process and the tools' environment.
    bench::BenchKey key;
    if (!key.make())
        return 1;
    const QString& password = key.password;

    QString why;
    const EuLibrary& table = key.library;
    BenchHost host;
    host.location.keyFileName = key.keyFile();
    SigningEngine engine(table, host);
    Journal& journal = host.journal();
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

    QFile doc(key.path("doc.txt"));
    if (!doc.open(QIODevice::WriteOnly) || doc.write(toAnsi(document)) != 1024)
        return 1;
    doc.close();
    const int opensslRuns = 40;

    std::printf("SignExternal of %lld bytes, %d requests each, openssl %d (by turns, in 20 "
                "rounds)\n",
                static_cast<long long>(toAnsi(document).size()), roadRequests, opensslRuns);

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

    // The hand-off alone: a no-op posted to one command thread, as the road posts its
    // command, and its completion awaited through a future.
    boost::asio::thread_pool commandThread(1);
    const auto roundTrip = [&] {
        std::promise<void> done;
        std::future<void> back = done.get_future();
        boost::asio::post(commandThread, [&done] { done.set_value(); });
        back.wait();
    };

    const std::vector<Stats> stats = measureByTurns({
        {roadRequests,
         [&] {
             std::lock_guard<std::recursive_mutex> lock(engine.lock());
             engine.OpenKeyForRequest(password);
             engine.LoadDataText(document);
             QString s;
             engine.SignExternal(&s);
         }},
        {roadRequests, [&] { exchange(barePort, roadRequest); }},
        {roadRequests,
         [&] {
             std::string body;
             if (exchange(port, roadRequest, &body) != 200 || body.size() < 100)
                 ++failures;
         }},
        {opensslRuns, [&] { key.opensslSign(doc.fileName(), key.path("doc.p7s")); }},
        {roadRequests, roundTrip},
    });
    bareServer.stop();
    commandThread.join();
    const Stats& engineFloor = stats[0];
    const Stats& httpFloor = stats[1];
    const Stats& roadStats = stats[2];
    const Stats& openssl = stats[3];
    const Stats& handOff = stats[4];
    print("engine alone (key re-read + SignExternal)", engineFloor);
    print("bare HTTP exchange (fixed 200)", httpFloor);
    print("thread round trip (post, future back)", handOff);
    print("road: one I/O thread + command thread", roadStats);
    print("openssl cms -sign, one process per document", openssl);

    const double floorSum = engineFloor.p50 + httpFloor.p50;
    std::printf("\n%-34s %10.3f   (target <= 1.5)\n", "road p50 / (engine + HTTP p50)",
                roadStats.p50 / floorSum);
    std::printf("%-34s %10.3f ms (road p50 - engine - HTTP - round trip p50)\n", "road's own cost",
                roadStats.p50 - floorSum - handOff.p50);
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
    return failures == 0 ? 0 : 1;
}
