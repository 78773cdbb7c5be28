#pragma once
// A SoftHSM token store of its own in a temporary folder: SOFTHSM2_CONF points at it for this
// process and the programs it starts. Tokens and their keys are made by our key tool, with
// the PINs handed over in the environment, never on a command line.
#include "KeyToolRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace quill::test {

class SoftTokenStore {
public:
    // SoftHSM's module where Debian's package puts it (QUILLBOX_TEST_SOFTHSM overrides);
    // empty when it is not installed.
    static QString softHsmModule() {
        QStringList candidates{qEnvironmentVariable("QUILLBOX_TEST_SOFTHSM"),
                               QStringLiteral("/usr/lib/softhsm/libsofthsm2.so"),
                               QStringLiteral("/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so")};
        for (const QString& c : candidates) {
            if (!c.isEmpty() && QFileInfo(c).isFile())
                return c;
        }
        return QString();
    }

    // Makes the store and points SOFTHSM2_CONF at it; false with the reason in *error.
    bool setUp(QString* error) {
        if (!dir_.isValid() || !QDir().mkpath(tokenDir())) {
            *error = QStringLiteral("no temporary folder");
            return false;
        }
        QFile conf(dir_.filePath(QStringLiteral("softhsm2.conf")));
        if (!conf.open(QIODevice::WriteOnly) ||
            conf.write("directories.tokendir = " + tokenDir().toUtf8() +
                       "\nobjectstore.backend = file\nlog.level = ERROR\n") <= 0) {
            *error = QStringLiteral("cannot write softhsm2.conf");
            return false;
        }
        conf.close();
        qputenv("SOFTHSM2_CONF", conf.fileName().toUtf8());
        if (softHsmModule().isEmpty()) {
            *error = QStringLiteral("SoftHSM is not installed (scripts/setup.sh installs it)");
            return false;
        }
        return runKeyTool({QStringLiteral("ca"), QStringLiteral("--dir"), caDir(),
                           QStringLiteral("--cn"), QStringLiteral("Тестовый ЦСК токенов")},
                          QByteArray(), error);
    }

    // A new token labelled `label` holding one key of the centre (registration number
    // `serial`), its user PIN `pin`. extra: more key tool options (--rsa, subject fields).
    bool addToken(const QString& module, const QString& label, const QString& serial,
                  const QByteArray& pin, const QStringList& extra, QString* error) {
        qputenv("QUILLBOX_TEST_TOKEN_PIN", pin);
        qputenv("QUILLBOX_TEST_TOKEN_SO_PIN", "so-" + pin);
        const bool ok = runKeyTool(
            QStringList{QStringLiteral("token"), QStringLiteral("--module"), module,
                        QStringLiteral("--label"), label, QStringLiteral("--init"),
                        QStringLiteral("--ca"), caDir(), QStringLiteral("--serial"), serial,
                        QStringLiteral("--pin-env"), QStringLiteral("QUILLBOX_TEST_TOKEN_PIN"),
                        QStringLiteral("--so-pin-env"),
                        QStringLiteral("QUILLBOX_TEST_TOKEN_SO_PIN")} +
                extra,
            QByteArray(), error);
        qunsetenv("QUILLBOX_TEST_TOKEN_PIN");
        qunsetenv("QUILLBOX_TEST_TOKEN_SO_PIN");
        return ok;
    }

    // Takes every token out of the store and puts them back: what pulling the tokens out of
    // their readers and plugging them in again looks like to the module.
    bool removeTokens() { return QDir().rename(tokenDir(), dir_.filePath(QStringLiteral("away"))); }
    bool restoreTokens() {
        return QDir().rename(dir_.filePath(QStringLiteral("away")), tokenDir());
    }

    QString caDir() const { return dir_.filePath(QStringLiteral("ca")); }
    QString caCert() const { return caDir() + QStringLiteral("/ca.pem"); }
    QString path(const QString& name) const { return dir_.filePath(name); }

private:
    QString tokenDir() const { return dir_.filePath(QStringLiteral("tokens")); }
    QTemporaryDir dir_;
};

} // namespace quill::test
