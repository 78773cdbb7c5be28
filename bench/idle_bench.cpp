// The real program left alone: how often its threads wake while nothing is asked of it. Each
// wake-up is a voluntary context switch (/proc/<pid>/task/*/status: a thread that slept and
// was woken; preemptions by other programs are not counted), over the idle seconds in
// HTTP-server mode with the exchange folder off, then with the folder road on and its folder
// quiet.
//
// Usage: idle_bench [seconds]   (default 60; quillbox beside this program, or in
//        QUILLBOX_BIN_DIR)
#include "BenchSupport.h"
#include "FreePort.h"
#include "RawClient.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

using namespace quill;

namespace {

// Voluntary context switches of every thread of the process.
long long switchesOf(qint64 pid) {
    long long total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(tid + QStringLiteral("/status")));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return total;
}

// Starts the program with `args` and its settings in `dir`, lets it settle, and counts its
// wake-ups over `seconds`. -1 when it did not start.
long long idleWakeups(const QTemporaryDir& dir, const QString& name, const QStringList& args,
                      int port, int seconds) {
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QUILLBOX_SETTINGS"), dir.filePath(name + QStringLiteral(".db")));
    env.insert(QStringLiteral("QUILLBOX_JOURNAL_LOG"), dir.filePath(name + QStringLiteral(".log")));
    env.remove(QStringLiteral("QUILLBOX_DEPLOYMENT"));
    program.setProcessEnvironment(env);
    program.start(bench::binDir() + QStringLiteral("/quillbox"), args);
    if (!program.waitForStarted(10000))
        return -1;
    bool listening = false;
    for (int i = 0; i < 100 && !listening; ++i) {
        const int fd = bench::connectTo(port);
        listening = fd >= 0;
        if (listening)
            ::close(fd);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Start-up work (the key read, the first paint) is over well before this.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long long before = switchesOf(program.processId());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long long after = switchesOf(program.processId());
    // A program that never listened, or ended meanwhile, measured nothing.
    const bool measured = listening && program.state() == QProcess::Running;
    program.terminate();
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished();
    }
    // The program's own start line says which roads were on.
    QFile log(dir.filePath(name + QStringLiteral(".log")));
    if (log.open(QIODevice::ReadOnly))
        for (const QByteArray& line : log.readAll().split('\n'))
            if (line.contains("Квиллбокс") || line.contains("Ошибка"))
                std::printf("  [%s] %s\n", qPrintable(name), line.constData());
    return measured ? after - before : -1;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const int port = test::freePort();
    const long long http =
        idleWakeups(dir, QStringLiteral("http"),
                    {QStringLiteral("HTTPSERVER"), QString::number(port)}, port, seconds);
    // The folder road on, its folder empty: the watch should carry it, not the timer alone.
    const QString folder = dir.filePath(QStringLiteral("exchange"));
    QDir().mkpath(folder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUILLBOX_SETTINGS"), dir.filePath(QStringLiteral("folder.db")));
    for (const QStringList& a :
         {QStringList{"add", "/v", "Exchange Catalog 1", "/t", "REG_SZ", "/d", folder, "/f"},
          QStringList{"add", "/v", "File Exchange activated", "/t", "REG_DWORD", "/d", "1", "/f"}})
        if (!bench::runProcess(bench::binDir() + QStringLiteral("/quillbox-reg"), a, env))
            return 1;
    const int port2 = test::freePort();
    const long long folderOn =
        idleWakeups(dir, QStringLiteral("folder"),
                    {QStringLiteral("HTTPSERVER"), QString::number(port2)}, port2, seconds);
    std::printf("idle wake-ups over %d s (voluntary context switches, all threads)\n", seconds);
    std::printf("  HTTP-server mode, exchange folder off: %lld (%.1f/s)\n", http,
                double(http) / seconds);
    std::printf("  HTTP-server mode, exchange folder on:  %lld (%.1f/s)\n", folderOn,
                double(folderOn) / seconds);
    return http < 0 || folderOn < 0 ? 1 : 0;
}
