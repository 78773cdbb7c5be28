#pragma once
// A fresh workplace for one window: its own settings file, key media and trust folders, and
// a demo key made once per test program by the key tool.
// Also the built program started as a process on it, and free ports for its server.
#include "FreePort.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

class TMainForm;

namespace quill::test {

struct DemoKey {
    QString dir;     // where the key tool put everything
    QString keyFile; // the PKCS#12 key file
    QString media;   // QUILLBOX_KEY_MEDIA
    QString trust;   // QUILLBOX_TRUST
    QByteArray password;
    QString serial = QStringLiteral("1A2B3C4D5E");
    QString owner = QStringLiteral("Иванов Иван Иванович");
};

// Runs the key tool once; later calls give the same key.
const DemoKey& demoKey();

class Workplace {
public:
    Workplace();
    ~Workplace();
    QString settingsPath() const;
    // Presets the settings as an earlier run would have left them: the key file location
    // and user 1 with the given password.
    void presetKeyFile(const QString& keyFile, const QByteArray& password);
    // A window over this workplace, shown (start-up runs).
    std::unique_ptr<TMainForm> start(const QStringList& words = {});

private:
    QTemporaryDir dir_;
};

// Starts the built program (or another of the build's programs, by name) offscreen with these
// words, in this process's environment plus `extra`; false when it did not start.
bool startProgram(QProcess& program, const QStringList& words,
                  const QProcessEnvironment& extra = QProcessEnvironment(),
                  const QString& name = QStringLiteral("quillbox"));

} // namespace quill::test
