// The signing engine in process, against one `openssl cms -sign` process per document.
// From one run: the first key read of a request (fresh engine, no key held: a full read with
// the key derivation), a key re-read (same file, same password), the request operations with
// their re-read (OpenKeyForRequest, LoadDataText, the operation) for SignExternal of 1 KiB and
// 20 KiB and SignInternal of 1 KiB, both verifications of the 1 KiB signatures, SignExternal
// of 1 KiB with the SignedData made by OpenSSL's CMS_sign instead of the library's own, and the
// 1 KiB document signed by `openssl cms -sign` (unencrypted PEM key: openssl's cheapest road);
// then with a loopback TSA: alone, long-term (Level=LT), and behind a first TSA that refuses
// or stays silent.
// Each line gives the median and p95 of many runs; the ratios follow, with their targets.
//
// Usage: engine_bench [scale]   (iterations times scale, default 1; QUILLBOX_EUSIGN as for
// the program, else the library beside it; quillbox-keytool beside this program, or in
// QUILLBOX_BIN_DIR)
#include "BenchSupport.h"
#include "OcspFront.h"
#include "SigningEngine.h"
#include "SoftToken.h"
#include "TestHost.h"
#include "TsaServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace quill;
using Clock = std::chrono::steady_clock;

namespace {

struct Stats {
    double median = 0, p95 = 0; // microseconds
    int runs = 0;
};

// Runs `once` `warmUp` times untimed, then `runs` times timed. `before` runs untimed ahead of
// every timed run. A false from `once` stops the program: a figure of a failing operation
// means nothing.
Stats measure(const char* name, int runs, int warmUp, const std::function<bool()>& once,
              const std::function<void()>& before = {}) {
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(runs));
    for (int i = -warmUp; i < runs; ++i) {
        if (before)
            before();
        const auto start = Clock::now();
        const bool ok = once();
        const auto took = std::chrono::duration<double, std::micro>(Clock::now() - start);
        if (!ok) {
            std::fprintf(stderr, "%s failed\n", name);
            std::exit(1);
        }
        if (i >= 0)
            us.push_back(took.count());
    }
    Stats s;
    s.runs = runs;
    s.median = bench::percentile(us, 0.5);
    s.p95 = bench::percentile(us, 0.95);
    std::printf("%-50s median %10.1f us   p95 %10.1f us   (%d runs)\n", name, s.median, s.p95,
                runs);
    std::fflush(stdout);
    return s;
}

void ratio(const char* text, double value, double target) {
    std::printf("%-50s %8.1f   target >= %.1f: %s\n", text, value, target,
                value >= target ? "met" : "NOT MET");
}

void ratioAtMost(const char* text, double value, double target) {
    std::printf("%-50s %8.1f   target <= %.1f: %s\n", text, value, target,
                value <= target ? "met" : "NOT MET");
}

// A Cyrillic document of `bytes` characters, one byte each in the ANSI code page.
QString document(int bytes) {
    QString text;
    for (int line = 1; text.size() < bytes; ++line)
        text += QStringLiteral("Рахунок-фактура № %1, сума 1 250,00 грн.\r\n").arg(line);
    return text.left(bytes);
}

// The request row with an EC P-256 key on a SoftHSM token (made by the key tool in a store of
// its own), the signature made by the token: re-read + SignExternal of `text`. Left out, with
// a line saying so, where SoftHSM is not installed.
void tokenRow(const EuLibrary& table, const QString& text, int runs) {
    const QString module = test::SoftTokenStore::softHsmModule();
    if (module.isEmpty()) {
        std::printf("%-50s SoftHSM not installed\n", "token row");
        return;
    }
    // The store's key tool runs are found through QUILLBOX_BIN_DIR.
    if (qEnvironmentVariableIsEmpty("QUILLBOX_BIN_DIR"))
        qputenv("QUILLBOX_BIN_DIR", QFile::encodeName(bench::binDir()));
    test::SoftTokenStore store;
    const QByteArray pin = "pin-" + QByteArray::number(QRandomGenerator::system()->generate(), 36);
    QString why;
    if (!store.setUp(&why) ||
        !store.addToken(module, "Bench", "7E57", pin, {"--cn", "Bench Token"}, &why) ||
        !QDir().mkpath(store.path("media"))) {
        std::fprintf(stderr, "token row: %s\n", qPrintable(why));
        std::exit(1);
    }
    qputenv("QUILLBOX_PKCS11_MODULE", QFile::encodeName(module));
    qputenv("QUILLBOX_KEY_MEDIA", QFile::encodeName(store.path("media"))); // tokens: type 0
    TestHost host;
    host.location.fromCommandLine = true;
    host.location.comboIndex = -1;
    SigningEngine engine(table, host);
    QString signature;
    measure("re-read + SignExternal, 1 KiB, EC key on a token", runs, 20, [&] {
        std::lock_guard<std::recursive_mutex> lock(engine.lock());
        if (engine.OpenKeyForRequest(QString::fromLatin1(pin)) != KeyOutcome::KeyReady)
            return false;
        engine.LoadDataText(text);
        return engine.SignExternal(&signature).ok;
    });
    engine.finalizeLibrary();
    qunsetenv("QUILLBOX_PKCS11_MODULE");
    qunsetenv("QUILLBOX_KEY_MEDIA");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double scale = argc > 1 ? std::max(0.05, std::atof(argv[1])) : 1.0;
    const auto runs = [scale](int n) { return std::max(10, static_cast<int>(n * scale)); };
#ifndef NDEBUG
    std::printf("warning: assertions are on; build Release or RelWithDebInfo for the figures\n");
#endif

    // A throw-away demo key whose password lives in this process and the tools' environment.
    bench::BenchKey key;
    QByteArray version;
    if (!key.make() || !bench::runProcess("openssl", {"version"}, key.env, &version))
        return 1;
    const QString& password = key.password;
    const auto path = [&](const char* name) { return key.path(name); };

    const EuLibrary& table = key.library;
    TestHost host;
    host.location.keyFileName = key.keyFile();
    const QString doc1k = document(1024), doc20k = document(SigningEngine::kMaxData);
    std::printf("%s", version.constData());
    std::printf("documents: %d and %d bytes of Cyrillic text\n\n", 1024, SigningEngine::kMaxData);

    // A first read: a fresh engine whose library holds no key, as at the first request.
    std::unique_ptr<SigningEngine> engine;
    const Stats first = measure(
        "first key read (OpenKeyForRequest, no key held)", runs(40), 2,
        [&] { return engine->OpenKeyForRequest(password) == KeyOutcome::KeyReady; },
        [&] {
            if (engine)
                engine->finalizeLibrary();
            engine = std::make_unique<SigningEngine>(table, host);
        });
    SigningEngine& e = *engine;
    const Stats reread =
        measure("key re-read (OpenKeyForRequest, same password)", runs(5000), 50,
                [&] { return e.OpenKeyForRequest(password) == KeyOutcome::KeyReady; });

    // One request: the lock, the key re-read, the data, the operation.
    QString detached, attached;
    const auto request = [&](const QString& text, bool internal) {
        std::lock_guard<std::recursive_mutex> lock(e.lock());
        if (e.OpenKeyForRequest(password) != KeyOutcome::KeyReady)
            return false;
        e.LoadDataText(text);
        return internal ? e.SignInternal(&attached).ok : e.SignExternal(&detached).ok;
    };
    const Stats sign1k = measure("re-read + SignExternal, 1 KiB", runs(3000), 50,
                                 [&] { return request(doc1k, false); });
    const Stats sign20k = measure("re-read + SignExternal, 20 KiB", runs(2000), 20,
                                  [&] { return request(doc20k, false); });
    const Stats internal1k = measure("re-read + SignInternal, 1 KiB", runs(3000), 50,
                                     [&] { return request(doc1k, true); });
    tokenRow(table, doc1k, runs(1000));
    if (!request(doc1k, false) || !request(doc1k, true))
        return 1;
    QString info;
    QByteArray back;
    const Stats verifyExternal = measure("UnSignExternal, 1 KiB", runs(3000), 50,
                                         [&] { return e.UnSignExternal(detached, &info).ok; });
    const Stats verifyInternal = measure("UnSignInternal, 1 KiB", runs(3000), 50, [&] {
        return e.UnSignInternal(attached, &back, &info).ok && back.size() == 1024;
    });
    // The same request with the library's SignedData made by OpenSSL's CMS_sign instead of
    // its own assembly (read when the library is initialised, at the next key read).
    e.finalizeLibrary();
    qputenv("QUILLBOX_EUSIGN_CMS_SIGN", "1");
    const Stats cmsSign1k = measure("re-read + SignExternal, 1 KiB, CMS_sign", runs(3000), 50,
                                    [&] { return request(doc1k, false); });
    qunsetenv("QUILLBOX_EUSIGN_CMS_SIGN");
    e.finalizeLibrary();

    // The same document by one openssl process each.
    QFile doc(path("doc.txt"));
    if (!doc.open(QIODevice::WriteOnly) || doc.write(e.loadedData()) != 1024)
        return 1;
    doc.close();
    const Stats openssl = measure("openssl cms -sign process, 1 KiB", runs(100), 3, [&] {
        return key.opensslSign(path("doc.txt"), path("doc.p7s"));
    });

    // Trusted time and status: a loopback `openssl ts` TSA and `openssl ocsp` responder. The
    // verification rows use the signature made above; "no source" is the UnSignExternal row.
    e.initializeLibrary();
    if (qEnvironmentVariableIsEmpty("QUILLBOX_BIN_DIR"))
        qputenv("QUILLBOX_BIN_DIR", QFile::encodeName(bench::binDir()));
    test::TsaServer tsa(path("tsa"), path("demo/ca"));
    test::OcspFront ocsp(path("demo/ca"));
    QString why;
    if (!test::runKeyTool({"tsa", "--ca", path("demo/ca"), "--out-dir", path("tsa")}, QByteArray(),
                          &why) ||
        !tsa.start(&why) || !ocsp.start(&why)) {
        std::fprintf(stderr, "loopback peers: %s\n", qPrintable(why));
        return 1;
    }
    const auto deploy = [&](const char* name, const QByteArray& signing) {
        QFile f(path(name));
        if (!f.open(QIODevice::WriteOnly) ||
            f.write("[signing]\n" + signing + "NetworkTimeout=5000\n") <= 0)
            std::exit(1);
        f.close();
        qputenv("QUILLBOX_DEPLOYMENT", QFile::encodeName(path(name)));
    };
    const QString plain = detached; // no token: the status rows compare status alone
    deploy("with-tsa.ini", "TspAddress=" + tsa.url().toUtf8() + "\n");
    const Stats stamped = measure("re-read + SignExternal, 1 KiB, loopback TSA", runs(100), 3,
                                  [&] { return request(doc1k, false); });
    const QString stampedSignature = detached;
    // Long-term: the chain and the status answer kept since the key's read (its nextUpdate is
    // minutes away) added to the same signature.
    deploy("with-lt.ini", "TspAddress=" + tsa.url().toUtf8() +
                              "\nOcspAddress=" + ocsp.url().toUtf8() + "\nLevel=LT\n");
    const Stats longTerm = measure("re-read + SignExternal, 1 KiB, LT, kept OCSP answer", runs(100),
                                   3, [&] { return request(doc1k, false); });
    // The same with a first TSA that fails: refused (nothing listens), or silent (a black
    // hole) with NetworkTimeout 1000 ms, whose share is 500 ms. Each run gets a list of its
    // own, for the address that answered is otherwise asked first the next time.
    int lists = 0;
    const auto failingFirst = [&](const QString& first, int timeoutMs) {
        const QByteArray name = "failover-" + QByteArray::number(++lists) + ".ini";
        QFile f(path(name.constData()));
        if (!f.open(QIODevice::WriteOnly) ||
            f.write("[signing]\nTspAddress=" + first.toUtf8() + " " + tsa.url().toUtf8() +
                    "\nNetworkTimeout=" + QByteArray::number(timeoutMs) + "\n") <= 0)
            std::exit(1);
        f.close();
        qputenv("QUILLBOX_DEPLOYMENT", QFile::encodeName(path(name.constData())));
    };
    const Stats refusedFirst = measure(
        "re-read + SignExternal, 1 KiB, refused TSA first", runs(100), 3,
        [&] { return request(doc1k, false); }, [&] { failingFirst(test::downUrl(), 5000); });
    test::BlackHole hole;
    const Stats silentFirst = measure(
        "re-read + SignExternal, 1 KiB, silent TSA first", runs(10), 1,
        [&] { return request(doc1k, false); },
        [&] { failingFirst(hole.url(QStringLiteral("/%1").arg(lists)), 1000); });
    qunsetenv("QUILLBOX_DEPLOYMENT");
    const Stats tokenChecked = measure("UnSignExternal, 1 KiB, token checked", runs(1000), 20, [&] {
        return e.UnSignExternal(stampedSignature, &info).ok;
    });
    deploy("with-ocsp.ini", "OcspAddress=" + ocsp.url().toUtf8() + "\n");
    const Stats firstAsk = measure(
        "UnSignExternal, 1 KiB, asking the loopback OCSP", runs(100), 3,
        [&] { return e.UnSignExternal(plain, &info).ok; },
        [&] {
            e.finalizeLibrary(); // forgets the kept answers
            e.initializeLibrary();
        });
    const Stats cached = measure("UnSignExternal, 1 KiB, good OCSP answer kept", runs(3000), 50,
                                 [&] { return e.UnSignExternal(plain, &info).ok; });
    qunsetenv("QUILLBOX_DEPLOYMENT");
    // The same verification without a source, measured beside it: the machine's load shifts.
    const Stats unchecked = measure("UnSignExternal, 1 KiB, no status source", runs(3000), 50,
                                    [&] { return e.UnSignExternal(plain, &info).ok; });

    std::printf("\nratios of medians\n");
    ratio("first read / re-read", first.median / reread.median, 20);
    ratio("openssl process / (re-read + SignExternal 1 KiB)", openssl.median / sign1k.median, 40);
    std::printf("%-50s %8.2f\n", "SignExternal 20 KiB / 1 KiB", sign20k.median / sign1k.median);
    std::printf("%-50s %8.2f\n", "SignInternal / SignExternal, 1 KiB",
                internal1k.median / sign1k.median);
    ratioAtMost("UnSignExternal / (re-read + SignExternal), 1 KiB",
                verifyExternal.median / sign1k.median, 6);
    ratio("CMS_sign / own assembly, SignExternal 1 KiB", cmsSign1k.median / sign1k.median, 1.5);
    std::printf("%-50s %8.2f\n", "UnSignInternal / UnSignExternal, 1 KiB",
                verifyInternal.median / verifyExternal.median);
    std::printf("%-50s %8.2f\n", "SignExternal with TSA / without, 1 KiB",
                stamped.median / sign1k.median);
    ratioAtMost("SignExternal LT (kept answer) / with TSA, 1 KiB", longTerm.median / stamped.median,
                1.2);
    std::printf("%-50s %8.2f\n", "SignExternal refused TSA first / TSA alone",
                refusedFirst.median / stamped.median);
    std::printf("%-50s %8.2f\n", "SignExternal silent TSA first / TSA alone",
                silentFirst.median / stamped.median);
    ratioAtMost("failover from a refused TSA, added ms",
                (refusedFirst.median - stamped.median) / 1000, 50);
    ratioAtMost("failover from a silent TSA, added ms (share 500)",
                (silentFirst.median - stamped.median) / 1000, 500);
    std::printf("%-50s %8.2f\n", "UnSignExternal with token / without, 1 KiB",
                tokenChecked.median / unchecked.median);
    ratioAtMost("UnSignExternal kept OCSP answer / no source", cached.median / unchecked.median,
                1.2);
    std::printf("%-50s %8.2f\n", "UnSignExternal asking OCSP / no source",
                firstAsk.median / unchecked.median);
    return 0;
}
