// The window as a desktop program: Qt's dialogs in the user's language, the folder picker
// that takes a new name, the banner of a server that could not listen, the designed position,
// the tray indicator and the icons.
#include "AppIcon.h"
#include "FolderPicker.h"
#include "MainForm.h"
#include "QtTranslations.h"
#include "SettingsController.h"
#include "TrayIndicator.h"
#include "WindowFixture.h"
#include "WindowTestTools.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace quill;
using namespace quill::test;

namespace {

// The colour of the icon's box (its lower left part) at 64 pixels.
QColor boxColour(const QIcon& icon) {
    // Counted from the top left corner: 12 pixels in and 54 down, so near the bottom of the 64
    // pixel square.
    return icon.pixmap(64, 64).toImage().pixelColor(12, 54);
}

// Finds the entry by its object name, not by its text, which changes with the state. A missing
// entry ends the program, so callers use the result unchecked.
QAction* trayAction(TMainForm* form, const char* name) {
    auto* action = form->tray().menu()->findChild<QAction*>(QString::fromLatin1(name));
    if (!action)
        qFatal("no tray action %s", name);
    return action;
}

// The name is the one Qt's own widget dialog gives its line edit, so this works on that dialog and
// not on a platform's native one.
QLineEdit* nameEdit(QFileDialog* dialog) {
    return dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}
QPushButton* chooseButton(QFileDialog* dialog) {
    // Asked for by role rather than by label, so the lookup holds in whatever language the button
    // is shown.
    return dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
}

} // namespace

// Tests run in the order they are declared, within one process and one QApplication. Each builds
// the Workplace or folders it needs, but environment variables and installed translators outlive a
// test, so a new test must undo such changes or stand where they do no harm.
class TestDesktop : public QObject {
    Q_OBJECT
private slots:
    // Made before the first test so that the key media and trust variables are already set, also
    // for the tests that preset no key.
    void initTestCase() { demoKey(); }

    void folderPickerTakesANewName() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("есть")));
        QFile file(dir.filePath(QStringLiteral("файл.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        // A plain name is taken relative to the folder the picker opened in, an absolute path as
        // it stands. For a/b/c not even the parent folders exist, and it is still accepted.
        struct Case {
            QString typed;
            bool accepted;
            QString chosen;
        };
        const Case cases[] = {
            {QStringLiteral("Новый каталог"), true, dir.filePath(QStringLiteral("Новый каталог"))},
            {QStringLiteral("есть"), true, dir.filePath(QStringLiteral("есть"))},
            {dir.filePath(QStringLiteral("a/b/c")), true, dir.filePath(QStringLiteral("a/b/c"))},
            {QStringLiteral("файл.txt"), false, QString()}, // a file is no folder
        };
        for (const Case& c : cases) {
            // Each case gets a new picker, since an accepted one is closed and keeps its result.
            FolderPicker picker(nullptr, dir.path());
            picker.show();
            QVERIFY(QTest::qWaitForWindowExposed(&picker));
            nameEdit(&picker)->setText(c.typed);
            // The button is enabled for the file's name too: the refusal comes on the click, not
            // by greying the button.
            QVERIFY2(chooseButton(&picker)->isEnabled(), qPrintable(c.typed));
            QTest::mouseClick(chooseButton(&picker), Qt::LeftButton);
            QCOMPARE(picker.result() == QDialog::Accepted, c.accepted);
            // A refused picker has to stay open. The result alone would not show that, as a dialog
            // that was never finished also differs from Accepted.
            QCOMPARE(picker.isVisible(), !c.accepted);
            QCOMPARE(picker.chosenFolder(), c.chosen);
        }
        // The dialog itself creates nothing; the window asks first.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("Новый каталог"))));
    }

    void windowCreatesTheNamedFolderAfterAsking() {
        Workplace place;
        auto form = place.start();
        QTemporaryDir dir;
        const QString wanted = dir.filePath(QStringLiteral("Обмен/ЭЦП"));
        QString question;
        // Stands in for the question box, which would otherwise wait for a user. It keeps the text
        // for the check below and answers yes.
        form->settings().confirmCreateFolder = [&](const QString& q) {
            question = q;
            return true;
        };
        // The real dialog: the name is typed into it while it runs modally.
        QTimer::singleShot(0, form.get(), [&] {
            // Runs inside the picker's modal loop. The click on BitBtn1 below returns only when
            // the picker has closed, so the timer has to be set before that click.
            auto* picker = qobject_cast<FolderPicker*>(QApplication::activeModalWidget());
            QVERIFY(picker);
            nameEdit(picker)->setText(wanted);
            QTest::mouseClick(chooseButton(picker), Qt::LeftButton);
        });
        QTest::mouseClick(control<QPushButton>(form.get(), "BitBtn1"), Qt::LeftButton);
        QCOMPARE(question, QStringLiteral("Каталог ") + wanted +
                               QStringLiteral(" не существует. Создать его?"));
        // Neither Обмен nor ЭЦП inside it existed before, so this also shows that missing parent
        // folders are created.
        QVERIFY(QFileInfo(wanted).isDir());
        QCOMPARE(control<QLineEdit>(form.get(), "ExchangeCatalogEdit1")->text(), wanted);
    }

    void takenPortIsRedOnTheBannerEvenWithAKey() {
        Workplace place;
        place.presetKeyFile(demoKey().keyFile, demoKey().password);
        QTcpServer squatter;
        // Port 0 lets the system choose a free port. The socket stays open until the test ends, so
        // the window's server cannot get that port.
        QVERIFY(squatter.listen(QHostAddress::Any, 0));
        const QString port = QString::number(squatter.serverPort());
        auto form = place.start({QStringLiteral("HTTPSERVER"), port});
        // The key is fine here, which proves that the red banner comes from the port alone and
        // that a good key does not hide it.
        QVERIFY(form->keyAvailable());
        auto* banner = control<QLabel>(form.get(), "CurrentStateLabel");
        QCOMPARE(banner->text(), QStringLiteral("НЕ РАБОТАЕТ на порту ") + port);
        QCOMPARE(textColour(banner), QColor(255, 0, 0));
        QVERIFY(control<QLabel>(form.get(), "CurrentMessageLabel")
                    ->text()
                    .endsWith(QStringLiteral("порт занят другой программой, укажите другой порт")));
        QCOMPARE(form->tray().state(), TrayState::Stopped);
        // The key test repaints; the server still does not listen.
        form->TestButtonClick();
        // The key test may leave work with the engine's worker. Without this wait the banner could
        // be compared before the repaint that the check is about.
        settleEngine(form.get());
        QCOMPARE(banner->text(), QStringLiteral("НЕ РАБОТАЕТ на порту ") + port);
        // The longest such banner keeps to the label's design size.
        banner->setText(QStringLiteral("НЕ РАБОТАЕТ на порту 65535"));
        // 65535 is the highest port number and has five digits. A wanted width above the label's
        // real width would mean the text is cut off.
        QVERIFY(banner->sizeHint().width() <= banner->width());
    }

    void opensAtItsDesignedPlace() {
        Workplace place;
        auto form = place.start();
        // The place is compared only once the window is really on the screen, since it may not be
        // final before that.
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QCOMPARE(form->pos(), QPoint(411, 112));
        QCOMPARE(form->size(), QSize(542, 511));
    }

    void trayColourFollowsTheState() {
        // The two arrays are read in step: states[i] must give expected[i]. For example the fifth
        // pair says that NoConnection still counts as Running. A state added to one array needs
        // its partner at the same index in the other, because the loop takes its length from
        // states alone.
        const DisplayState states[] = {
            DisplayState::HttpKeyAvailable,      DisplayState::HttpKeyUnavailable,
            DisplayState::HttpNotListening,      DisplayState::Running,
            DisplayState::NoConnection,          DisplayState::KeyAvailableStopped,
            DisplayState::KeyUnavailableStopped, DisplayState::ReadingKey};
        const TrayState expected[] = {TrayState::Running,        TrayState::KeyUnavailable,
                                      TrayState::Stopped,        TrayState::Running,
                                      TrayState::Running,        TrayState::Stopped,
                                      TrayState::KeyUnavailable, TrayState::Stopped};
        for (size_t i = 0; i < std::size(states); ++i)
            QCOMPARE(trayStateOf(states[i]), expected[i]);
        // The icon's box is painted in the state's colour.
        for (TrayState s : {TrayState::Running, TrayState::Stopped, TrayState::KeyUnavailable})
            QCOMPARE(boxColour(applicationIcon(trayStateColour(s))), trayStateColour(s));
        QCOMPARE(trayStateColour(TrayState::Running), QColor(0, 128, 0));
        QCOMPARE(trayStateColour(TrayState::KeyUnavailable), QColor(255, 0, 0));
        // The stopped colour is not pinned to a value; it only has to be distinguishable from the
        // running one.
        QVERIFY(trayStateColour(TrayState::Stopped) != trayStateColour(TrayState::Running));
    }

    void trayFollowsTheWindowAndDrivesIt() {
        Workplace place;
        place.presetKeyFile(demoKey().keyFile, demoKey().password);
        auto form = place.start();
        TrayIndicator& tray = form->tray();
        QCOMPARE(tray.state(), TrayState::Running);
        // The first comparison ties the tooltip to the application's hint, the second fixes the
        // text, so both cannot drift together unnoticed.
        QCOMPARE(tray.icon()->toolTip(), TMainForm::applicationHint());
        QCOMPARE(tray.icon()->toolTip(), QStringLiteral("Работает"));
        QCOMPARE(boxColour(tray.icon()->icon()), QColor(0, 128, 0));

        // Start/stop is the button's own handler.
        QAction* startStop = trayAction(form.get(), "TrayStartStop");
        // The entry's text is compared only after a refresh, here and again after stopping, as it
        // is the refresh that brings it in line with the state.
        tray.refreshMenu();
        QCOMPARE(startStop->text(), QStringLiteral("Остановить"));
        startStop->trigger();
        // The command timer is what shows whether the exchange runs: inactive after Остановить,
        // active again after Запустить.
        QVERIFY(!form->service().CommandTimer()->isActive());
        QCOMPARE(control<QLabel>(form.get(), "CurrentStateLabel")->text(),
                 QStringLiteral("КЛЮЧ ДОСТУПЕН"));
        QCOMPARE(journalTexts(form.get()).last(), QStringLiteral("Обмен данными остановлен"));
        QCOMPARE(tray.state(), TrayState::Stopped);
        QCOMPARE(tray.icon()->toolTip(), QStringLiteral("Ключ доступен"));
        QCOMPARE(boxColour(tray.icon()->icon()), trayStateColour(TrayState::Stopped));
        tray.refreshMenu();
        QCOMPARE(startStop->text(), QStringLiteral("Запустить"));
        startStop->trigger();
        QVERIFY(form->service().CommandTimer()->isActive());
        QCOMPARE(tray.state(), TrayState::Running);

        // Help lands in the journal of a window brought back to the screen.
        form->hide();
        // The earlier steps have already written to the journal, yet the help's heading is
        // expected as its first line, so the help is not simply added below them.
        trayAction(form.get(), "TrayHelp")->trigger();
        QVERIFY(form->isVisible());
        QCOMPARE(journalTexts(form.get()).first(), QStringLiteral("Параметры запуска программы :"));
        form->showMinimized();
        trayAction(form.get(), "TrayShowWindow")->trigger();
        // Tried repeatedly because the change of window state may arrive only through the event
        // loop.
        QTRY_VERIFY(!form->isMinimized());

        // Closing the window ends the program: the close is not turned into hiding, and no
        // window of the tray stays on screen to keep the program alive.
        QVERIFY(qApp->quitOnLastWindowClosed());
        // close() gives true only when the window accepted the close, so a handler that ignored
        // the event to stay in the tray would fail here.
        QVERIFY(form->close());
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY2(!w->isVisible(), qPrintable(w->objectName()));
    }

    void trayWithoutKeyAndInHttpServerMode() {
        Workplace place;
        auto form = place.start();
        QCOMPARE(form->tray().state(), TrayState::KeyUnavailable);
        QCOMPARE(boxColour(form->tray().icon()->icon()), QColor(255, 0, 0));
        QCOMPARE(form->tray().icon()->toolTip(), QStringLiteral("Ключ недоступен"));

        // Built only after the first window has started, because its constructor points the
        // settings variable at its own file. The first window stays open meanwhile.
        Workplace other;
        other.presetKeyFile(demoKey().keyFile, demoKey().password);
        const QString port = QString::number(freePort());
        auto http = other.start({QStringLiteral("HTTPSERVER"), port});
        QCOMPARE(http->tray().state(), TrayState::Running);
        QCOMPARE(http->tray().icon()->toolTip(), QStringLiteral("HTTP-Server on port ") + port);
        // The button is disabled in this mode, and so is its tray entry.
        http->tray().refreshMenu();
        QVERIFY(!trayAction(http.get(), "TrayStartStop")->isEnabled());
    }

    // The own key within ExpiryWarningDays of its end (the demo key's is two years away):
    // the message line in orange, the journal and the tray's tooltip say so; further away,
    // nothing does.
    void expiryWarning_data() {
        QTest::addColumn<int>("days");
        QTest::addColumn<bool>("warned");
        // The key has about 730 days left: inside a limit of 3650, so a warning is due, but well
        // outside a limit of 30.
        QTest::newRow("within the days") << 3650 << true;
        QTest::newRow("the default 30") << 30 << false;
    }
    void expiryWarning() {
        QFETCH(int, days);
        QFETCH(bool, warned);
        const QString warning = QStringLiteral("Срок действия сертификата ключа истекает ");
        QTemporaryDir dir;
        const QString deployment = dir.filePath(QStringLiteral("deployment.ini"));
        QFile file(deployment);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[signing]\nExpiryWarningDays=" + QByteArray::number(days) + "\n");
        file.close();
        // Has to be set before the window is started below. The guard on the next line removes it
        // on every way out, including a failed check and the early return of the unwarned case, so
        // later tests do not inherit the limit.
        qputenv("QUILLBOX_DEPLOYMENT", QFile::encodeName(deployment));
        const auto unset = qScopeGuard([] { qunsetenv("QUILLBOX_DEPLOYMENT"); });
        Workplace place;
        place.presetKeyFile(demoKey().keyFile, demoKey().password);
        auto form = place.start();
        // Start-up may hand the worker further work, so the journal and labels are read only once
        // that has come back.
        settleEngine(form.get());
        QVERIFY(form->keyAvailable());
        auto* line = control<QLabel>(form.get(), "CurrentMessageLabel");
        const QStringList warnings = journalTexts(form.get()).filter(warning);
        if (!warned) {
            // All three places are checked for silence, matching the three that must speak in the
            // warned case.
            QVERIFY(warnings.isEmpty());
            QVERIFY(!line->text().startsWith(warning));
            QVERIFY(!form->tray().icon()->toolTip().contains(warning));
            return;
        }
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains(QStringLiteral("(осталось дней: ")),
                 qPrintable(warnings.first()));
        // The same sentence has to appear everywhere: the message line equals the journal entry
        // without its time stamp, and the tooltip is the title, a line break and that sentence.
        QCOMPARE(line->text(), warnings.first());
        QCOMPARE(textColour(line), QColor(230, 120, 0));
        QCOMPARE(form->tray().icon()->toolTip(),
                 TMainForm::applicationTitle() + QLatin1Char('\n') + warnings.first());
        // A key read anew with the same end says nothing more the same day.
        form->service().checkExpiry();
        // Still one entry after the second check, so the repeat was suppressed rather than
        // journalled again.
        QCOMPARE(journalTexts(form.get()).filter(warning).size(), 1);
    }

    void iconsAreDrawn() {
        Workplace place;
        // Built directly and never shown, unlike the windows from start(): the icons must be there
        // from construction on.
        TMainForm form({});
        QCOMPARE(boxColour(form.windowIcon()), QColor(0, 128, 0));
        // The help button carries the blue question mark, not a style's stand-in.
        const QImage help =
            control<QPushButton>(&form, "HelpBitBtn")->icon().pixmap(16, 16).toImage();
        // Two sample points of the 16 pixel icon: one must have the blue of the drawing, the other
        // the white.
        QCOMPARE(help.pixelColor(3, 8), QColor(0x1e, 0x63, 0xb8));
        QCOMPARE(help.pixelColor(8, 12), QColor(Qt::white));
    }

    // Last: the translators stay installed for the rest of the program.
    void qtSpeaksTheUsersLanguageElseRussian() {
        // The return value names the language that was installed. German gets its own, while the
        // neutral C locale and Zulu both fall back to Russian.
        QCOMPARE(installQtTranslations(qApp, QLocale(QLocale::German, QLocale::Germany)),
                 QStringLiteral("de"));
        QCOMPARE(installQtTranslations(qApp, QLocale::c()), QStringLiteral("ru"));
        QCOMPARE(installQtTranslations(qApp, QLocale(QLocale::Zulu)), QStringLiteral("ru"));
        QTemporaryDir empty;
        // A folder without translation files gives an empty name. The Russian texts checked below
        // show that this failed call leaves the translators installed before it in force.
        QCOMPARE(installQtTranslations(qApp, QLocale::c(), empty.path()), QString());

        // The removal question and the pickers now speak Russian.
        QMessageBox box(QMessageBox::Question, QString(), QString(),
                        QMessageBox::Yes | QMessageBox::No);
        // The ampersand marks the keyboard shortcut in a button's text, and where it stands is up
        // to the translation, so it is removed before comparing.
        QCOMPARE(box.button(QMessageBox::Yes)->text().remove(QLatin1Char('&')),
                 QStringLiteral("Да"));
        QCOMPARE(box.button(QMessageBox::No)->text().remove(QLatin1Char('&')),
                 QStringLiteral("Нет"));
        FolderPicker picker(nullptr, QDir::tempPath());
        const auto* lookIn = picker.findChild<QLabel*>(QStringLiteral("lookInLabel"));
        QVERIFY(lookIn);
        // Only the absence of the English text is required, so the exact wording of Qt's
        // translation may change without breaking the test.
        QVERIFY2(!lookIn->text().contains(QLatin1String("Look in")), qPrintable(lookIn->text()));
        QVERIFY(chooseButton(&picker)->text().remove(QLatin1Char('&')) != QLatin1String("Choose"));
    }
};

// Supplies a main() with a QApplication, which the widgets need. The generated moc file is
// included below because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
