#pragma once
// What the benchmarks share: child processes, a throw-away demo key with its certificate and
// private key in PEM for the openssl command, and the percentiles of their timings.
#include "EuLibrary.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace quill::bench {

// The p-th quantile (0 to 1) of `values`, interpolated linearly between the two nearest ranks
// (R's and numpy's default rule): p = 0.5 is the median proper, the mean of the middle two of
// an even count. 0 when there are none.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const double at = p * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(at);
    const auto above = std::min(below + 1, values.size() - 1);
    return values[below] + (at - static_cast<double>(below)) * (values[above] - values[below]);
}

// Where the built programs are: QUILLBOX_BIN_DIR, else beside the benchmark.
inline QString binDir() {
    const QString dir = qEnvironmentVariable("QUILLBOX_BIN_DIR");
    return dir.isEmpty() ? QCoreApplication::applicationDirPath() : dir;
}

inline bool runProcess(const QString& program, const QStringList& args,
                       const QProcessEnvironment& env, QByteArray* out = nullptr) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s %s failed: %s\n", qPrintable(program), qPrintable(args.first()),
                     p.readAllStandardError().constData());
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

// The signature library, loaded as the program loads it, and a demo key made by quillbox-keytool
// (beside the benchmark, or in QUILLBOX_BIN_DIR) in a temporary folder; its password lives only in
// this process and the tools' environment. QUILLBOX_TRUST points at its trust folder.
struct BenchKey {
    static constexpr const char* kPasswordVar = "QUILLBOX_BENCH_PASSWORD";

    QTemporaryDir dir;
    QString password =
        QStringLiteral("bench-") + QString::number(QRandomGenerator::system()->generate64(), 36);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    EuLibrary library;

    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QString keyFile() const { return path("demo/Key-6.dat"); }
    QString certPem() const { return path("cert.pem"); }
    QString keyPem() const { return path("key.pem"); }

    bool make() {
        env.insert(QString::fromLatin1(kPasswordVar), password);
        const QString passin = QStringLiteral("env:") + QString::fromLatin1(kPasswordVar);
        if (!dir.isValid() ||
            !runProcess(binDir() + QStringLiteral("/quillbox-keytool"),
                        {"demo", "--dir", path("demo"), "--media", path("media"), "--trust",
                         path("trust"), "--password-env", kPasswordVar},
                        env) ||
            !runProcess("openssl",
                        {"pkcs12", "-in", keyFile(), "-passin", passin, "-clcerts", "-nokeys",
                         "-out", certPem()},
                        env) ||
            !runProcess("openssl",
                        {"pkcs12", "-in", keyFile(), "-passin", passin, "-nocerts", "-nodes",
                         "-out", keyPem()},
                        env))
            return false;
        qputenv("QUILLBOX_TRUST", QFile::encodeName(path("trust")));
        QString why;
        if (!loadEuLibrary(defaultEuLibraryPath(), &library, &why)) {
            std::fprintf(stderr, "cannot load the signature library: %s\n", qPrintable(why));
            return false;
        }
        return true;
    }

    // Signs `in` into `out` (detached, DER) by one openssl process with the key's PEM files.
    bool opensslSign(const QString& in, const QString& out) const {
        return runProcess("openssl",
                          {"cms", "-sign", "-binary", "-in", in, "-signer", certPem(), "-inkey",
                           keyPem(), "-outform", "DER", "-out", out},
                          env);
    }
};

} // namespace quill::bench
