/*
 * Runs child processes synchronously, feeding stdin and returning the outcome by value, with
 * whole-file helpers for data exchanged with commands on disk.
 */
#pragma once
// Runs the openssl command (or another program) and keeps what it said.
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace quill::test {

struct CommandRun {
    int exitCode = -1; // -1: it did not start, crashed or ran past the time allowed
    QByteArray out, err;
    bool ok() const { return exitCode == 0; }
};

inline CommandRun runProgram(const QString& program, const QStringList& args,
                             const QByteArray& input = QByteArray(), int ms = 60000) {
    QProcess p;
    p.start(program, args);
    CommandRun r;
    if (!p.waitForStarted(ms))
        return r;
    p.write(input);
    // Without this end of input, a program that reads stdin to its end would wait until the
    // timeout.
    p.closeWriteChannel();
    if (p.waitForFinished(ms) && p.exitStatus() == QProcess::NormalExit)
        r.exitCode = p.exitCode();
    else
        p.kill();
    // After a kill this lets the process end, so its output so far is kept while exitCode stays
    // -1.
    p.waitForFinished(1000);
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

inline CommandRun runOpenSsl(const QStringList& args, const QByteArray& input = QByteArray()) {
    return runProgram(QStringLiteral("openssl"), args, input);
}

inline bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // Empty bytes succeed: 0 written equals size 0, leaving an empty file.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Empty for an unopenable file as well as an empty one.
inline QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace quill::test
