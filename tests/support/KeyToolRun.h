#pragma once
// Runs quillbox-keytool (from QUILLBOX_BIN_DIR) for the tests. A password reaches it through
// an environment variable only, never the command line.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace quill::test {

// With a password (non-null), "--password-env" and the variable holding it are appended.
// False on failure, with the command and the tool's error text in *error.
inline bool runKeyTool(const QStringList& args, const QByteArray& password = QByteArray(),
                       QString* error = nullptr) {
    static const QString kVariable = QStringLiteral("QUILLBOX_TEST_KEY_PASSWORD");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QStringList all = args;
    if (!password.isNull()) {
        env.insert(kVariable, QString::fromUtf8(password));
        all << QStringLiteral("--password-env") << kVariable;
    }
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("QUILLBOX_BIN_DIR") + QStringLiteral("/quillbox-keytool"), all);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = args.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                     QString::fromUtf8(p.readAllStandardError());
        return false;
    }
    return true;
}

} // namespace quill::test
