// The administrator's policy.ini over a user's settings, in the window: the HTTP port, the
// exchange folder and shared mode in force and their controls locked, nothing of them in the
// user's store, the user's own values back once the policies are gone; a bad value said once
// and without effect; a deployment file named and unreadable said on the message line.
#include "EnvOverride.h"
#include "MainForm.h"
#include "SettingsController.h"
#include "SqliteSettingsStore.h"
#include "WindowFixture.h"
#include "WindowTestTools.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace quill;
using namespace quill::test;

namespace {

const QString kLocked = QStringLiteral("Задано администратором");

// A failed QVERIFY here marks the test as failed but returns only from this helper, so the caller
// runs on. Truncating lets a second call replace the file whole, and the file is closed on return,
// before anyone reads it.
void writeFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

} // namespace

class TestPolicyWindow : public QObject {
    Q_OBJECT
private slots:
    void policiesInForceLockedAndNeverSaved() {
        QTemporaryDir dir;
        const QString policyIni = dir.filePath(QStringLiteral("policy.ini"));
        const QString mine = dir.filePath(QStringLiteral("моя папка"));
        const QString theirs = dir.filePath(QStringLiteral("общая папка"));
        QVERIFY(QDir().mkpath(mine) && QDir().mkpath(theirs));
        // The port must be really free, because the window started below runs in server mode on
        // it.
        const quint16 port = freePort();
        // Four usable policies and one bad value, the interval of -1. The folder is written in
        // UTF-8 because its name is Cyrillic.
        writeFile(policyIni, "; by the administrator\n[policy]\n"
                             "HTTP Server Port=" +
                                 QByteArray::number(port) +
                                 "\n"
                                 "Shared Mode=1\n"
                                 "Exchange Catalog 1=" +
                                 theirs.toUtf8() +
                                 "\n"
                                 "Developer Mode Allowed=0\n"
                                 "Check Interval=-1\n");
        // Set before the first start() and kept to the end of the test, so the second start reads
        // the same path with its new contents.
        EnvOverride policy("QUILLBOX_POLICY", QFile::encodeName(policyIni));

        Workplace place;
        place.presetKeyFile(demoKey().keyFile, demoKey().password);
        {
            // The user's own folder is stored first and differs from the policy's, so later checks
            // can tell which of the two is in force. The block closes the store before the window
            // starts.
            SqliteSettingsStore store(place.settingsPath());
            QVERIFY(store.openKey());
            store.writeString(setting::ExchangeCatalog, mine);
        }
        {
            // The window lives only in this block, so it is gone before the store is opened again
            // to see what was saved.
            auto form = place.start();
            QVERIFY(form->httpServerMode());
            QCOMPARE(form->httpServerPort(), port);
            QVERIFY(form->sharedMode());
            auto* folder = control<QLineEdit>(form.get(), "ExchangeCatalogEdit1");
            QCOMPARE(folder->text(), theirs);
            // The folder has two controls, the edit and its button, and both must be locked. The
            // casts give the list one element type, which the braces need.
            for (QWidget* w :
                 {static_cast<QWidget*>(folder),
                  static_cast<QWidget*>(control<QPushButton>(form.get(), "BitBtn1")),
                  static_cast<QWidget*>(control<QCheckBox>(form.get(), "DeveloperModeCheckBox"))}) {
                QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
                QCOMPARE(w->toolTip(), kLocked);
            }
            // Not locked: no policy covers it.
            QVERIFY(control<QLineEdit>(form.get(), "ProxyServerNameEdit")->toolTip().isEmpty());
            // Developer mode stays off: its key is refused.
            QVERIFY(form->HelpBitBtnKeyDown(Qt::Key_D, Qt::ShiftModifier));
            // The handler returned true, so the key counts as handled, yet the box must stay
            // unchecked.
            QVERIFY(!control<QCheckBox>(form.get(), "DeveloperModeCheckBox")->isChecked());

            const QStringList journal = journalTexts(form.get());
            // The line has its own order: in the file the folder stands before developer mode,
            // here after it. The refused interval is not listed.
            const QString inForce = QStringLiteral("Заданы администратором: HTTP Server Port=%1; "
                                                   "Shared Mode=1; Developer Mode Allowed=0; "
                                                   "Exchange Catalog 1=%2")
                                        .arg(port)
                                        .arg(theirs);
            // count() matches whole entries, so this wants the exact line once; the filter below
            // looks for a part of a line.
            QCOMPARE(journal.count(inForce), 1);
            QCOMPARE(journal.filter(QStringLiteral("«Check Interval» не принята")).size(), 1);
            // The refused interval leaves the user's (the default) in force.
            QCOMPARE(control<QLineEdit>(form.get(), "CheckIntervalEdit")->text(),
                     QStringLiteral("5000"));
            // Saving while the policies are in force is the moment at which their values could
            // slip into the user's store.
            form->saveSettings();
        }
        {
            SqliteSettingsStore store(place.settingsPath());
            QVERIFY(store.openKey());
            QCOMPARE(store.readString(setting::ExchangeCatalog), mine);
            // The user never set these three, so they must be absent altogether. valueExists()
            // tells that apart from a stored value that happens to equal the default.
            for (const QString& name :
                 {policy::HttpServerPort, policy::SharedMode, policy::DeveloperModeAllowed})
                QVERIFY2(!store.valueExists(name), qPrintable(name));
        }

        // The administrator takes the policies away: the user's own values are back.
        writeFile(policyIni, "[policy]\n");
        // The same Workplace is started again with the same settings; only the policy file has
        // changed, so every difference below comes from it.
        auto form = place.start();
        QVERIFY(!form->httpServerMode());
        QVERIFY(!form->sharedMode());
        auto* folder = control<QLineEdit>(form.get(), "ExchangeCatalogEdit1");
        QCOMPARE(folder->text(), mine);
        QVERIFY(folder->isEnabled());
        QVERIFY(folder->toolTip().isEmpty());
        // The word sought is part of the "Заданы администратором" line, so with no policy left
        // that line must not be written at all.
        QVERIFY(journalTexts(form.get()).filter(QStringLiteral("администратором")).isEmpty());
    }

    void unreadableDeploymentFileIsSaid() {
        QTemporaryDir dir;
        const QString policyIni = dir.filePath(QStringLiteral("policy.ini"));
        // The folder "share" is never created, so the file cannot be opened.
        const QString missing = dir.filePath(QStringLiteral("share/quillbox.ini"));
        writeFile(policyIni, "[policy]\nDeployment File=" + missing.toUtf8() + "\n");
        EnvOverride policy("QUILLBOX_POLICY", QFile::encodeName(policyIni));
        EnvOverride deployment("QUILLBOX_DEPLOYMENT", QByteArray(), true);
        Workplace place;
        auto form = place.start();
        const QString message = control<QLabel>(form.get(), "CurrentMessageLabel")->text();
        // The message has to give both the path that failed and the fact that defaults apply. The
        // same text is then expected once in the journal.
        QVERIFY2(message.contains(missing) && message.contains(QStringLiteral("по умолчанию")),
                 qPrintable(message));
        QCOMPARE(journalTexts(form.get()).count(message), 1);
        // A file that could not be read must not be reported as the deployment file in use.
        QVERIFY(form->service().deploymentPath().isEmpty());
    }
};

QTEST_MAIN(TestPolicyWindow)
#include "tst_policywindow.moc"
