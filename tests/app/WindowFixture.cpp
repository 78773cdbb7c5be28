/*
 * Prepares what a window test needs before a form or program is started. Settings, home folder,
 * key media and trust folder reach the code under test through environment variables, so they hold
 * for the whole process and must be set before the window or child program that reads them. The
 * usual order is a Workplace, then presetKeyFile with the values of demoKey, then start.
 */
#include "WindowFixture.h"

#include "KeyToolRun.h"
#include "MainForm.h"
#include "SqliteSettingsStore.h"
#include "UserCache.h"

#include <QTest>

namespace quill::test {

const DemoKey& demoKey() {
    static DemoKey key;
    static QTemporaryDir dir;
    // The folder name doubles as the mark that the key was made: empty on the first call, filled
    // on later ones.
    if (!key.dir.isEmpty())
        return key;
    key.dir = dir.path() + QStringLiteral("/demo");
    key.media = dir.path() + QStringLiteral("/media");
    key.trust = dir.path() + QStringLiteral("/trust");
    key.keyFile = key.dir + QStringLiteral("/Key-6.dat");
    key.password = QByteArrayLiteral("демо-пароль-1");
    QString error;
    if (!runKeyTool({QStringLiteral("demo"), QStringLiteral("--dir"), key.dir,
                     QStringLiteral("--media"), key.media, QStringLiteral("--trust"), key.trust},
                    key.password, &error))
        qFatal("key tool failed: %s", qPrintable(error));
    // Set only after the tool has succeeded, and kept for the rest of the process.
    qputenv("QUILLBOX_KEY_MEDIA", key.media.toUtf8());
    qputenv("QUILLBOX_TRUST", key.trust.toUtf8());
    return key;
}

Workplace::Workplace() {
    // The newest Workplace wins: building a second one redirects windows started after it, even
    // through the first.
    qputenv("QUILLBOX_SETTINGS", settingsPath().toUtf8());
    // The first run creates the exchange folder in the home folder: keep it in here.
    qputenv("HOME", dir_.path().toUtf8());
}

Workplace::~Workplace() = default;

QString Workplace::settingsPath() const {
    return dir_.filePath(QStringLiteral("settings.db"));
}

void Workplace::presetKeyFile(const QString& keyFile, const QByteArray& password) {
    SqliteSettingsStore store(settingsPath());
    QVERIFY(store.openKey());
    store.writeString(QStringLiteral("Key Type Index"), QStringLiteral("Файл"));
    store.writeString(QStringLiteral("Key File Name"), keyFile);
    store.writeString(QStringLiteral("User Name 1"), QStringLiteral("Пользователь 1"));
    UserCacheBuffer buffer;
    EncodeUserCache(buffer, QString::fromUtf8(password));
    store.writeBinary(QStringLiteral("User Cache Data 1"), UserCacheToBytes(buffer));
}

std::unique_ptr<TMainForm> Workplace::start(const QStringList& words) {
    auto form = std::make_unique<TMainForm>(words);
    // A timeout only warns, and the form is returned all the same.
    form->show();
    // Start-up's key work runs on the engine's worker: the window is ready once it is back.
    if (!QTest::qWaitFor([&] { return form->startedUp(); }, 20000))
        qWarning("the window's start-up did not end");
    return form;
}

bool startProgram(QProcess& program, const QStringList& words, const QProcessEnvironment& extra,
                  const QString& name) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Inserted last, so an entry in `extra` replaces the inherited one of the same name.
    env.insert(extra);
    program.setProcessEnvironment(env);
    program.start(qEnvironmentVariable("QUILLBOX_BIN_DIR") + QLatin1Char('/') + name, words);
    return program.waitForStarted();
}

} // namespace quill::test
