// Keys, certification centres, media folders and text helpers shared by the tests.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Text in the library's "ANSI" code page (QUILLBOX_CODEPAGE, default WINDOWS-1251).
QByteArray toAnsi(const QString& text, const char* codePage = "WINDOWS-1251");
QString fromAnsi(const char* text, const char* codePage = "WINDOWS-1251");
// A text of one of the library's records.
inline QString field(const char* ansi) {
    return fromAnsi(ansi);
}

struct TestKey {
    QString file;
    QByteArray passwordUtf8;
    QByteArray passwordAnsi() const;
};

class Fixture {
public:
    // Runs the key tool; false with a message in error on failure. Passwords go through
    // the environment, never on a command line.
    bool runKeyTool(const QStringList& args, const QByteArray& password = QByteArray(),
                    QString* error = nullptr) const;
    bool setUp(QString* error);

    QTemporaryDir dir;
    QString caDir, foreignCaDir, trustDir, emptyTrustDir, mediaRoot;
    TestKey full, minimal, foreign, pw65, pw64;

    QString path(const QString& relative) const { return dir.filePath(relative); }
};

// Runs a command and returns its exit code (-1 when it did not run); output discarded.
int runCommand(const QString& program, const QStringList& args,
               const QList<QPair<QString, QByteArray>>& env = {}, QByteArray* out = nullptr);
