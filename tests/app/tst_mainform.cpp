// The window driven by its controls on the offscreen platform: its design, start-up, the
// start/stop button, StopService, the state display, the users and closing.
#include "JournalView.h"
#include "MainForm.h"
#include "SqliteSettingsStore.h"
#include "UserCache.h"
#include "UsersController.h"
#include "WindowFixture.h"
#include "WindowTestTools.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

using namespace quill;
using namespace quill::test;

// Runs the main window through its controls and checks what the user sees against what the service
// does: banner, captions, titles and journal on one side, timers, key and stored settings on the
// other. Cases about the design build a bare TMainForm, which has not gone through start-up; the
// others call place.start() on a Workplace that may have been given a key file or users
// beforehand. Key reads finish on the engine's worker, so their outcome is checked after
// settleEngine. A second start on the same Workplace acts as a restart, since the settings stay in
// it.
class TestMainForm : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { demoKey(); }

    void designTexts() {
        Workplace place;
        // Built directly because place.start() would take the window through start-up, which
        // replaces the banner and picks the page by the state of the key.
        TMainForm form({});
        // Before the first showing the design texts stand.
        QCOMPARE(control<QLabel>(&form, "CurrentStateLabel")->text(), QStringLiteral("ОСТАНОВЛЕН"));
        QCOMPARE(control<QPushButton>(&form, "ONButton")->text(), QStringLiteral("ЗАПУСТИТЬ"));
        QCOMPARE(form.windowTitle(), QStringLiteral("Велтара - Квиллбокс (Версия 2.5) - Работает"));
        QCOMPARE(control<QTabWidget>(&form, "Pages")->currentWidget()->objectName(),
                 QStringLiteral("KeySheet"));
        // The timers are looked up by object name, so renaming them gives a null pointer here. The
        // intervals are in milliseconds, and neither timer may run before start-up has decided on
        // the state of the key.
        QCOMPARE(form.service().findChild<QTimer*>(QStringLiteral("CommandTimer"))->interval(),
                 5000);
        QCOMPARE(form.service().findChild<QTimer*>(QStringLiteral("FileExchangeTimer"))->interval(),
                 500);
        QVERIFY(!form.service().CommandTimer()->isActive() &&
                !form.service().FileExchangeTimer()->isActive());
    }

    void layout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        // A rectangle is relative to the parent widget, so each row names the parent as well; the
        // same numbers under another parent would be another place in the window.
        QTest::newRow("banner") << "CurrentStateLabel"
                                << "MainForm" << QRect(8, 4, 354, 29);
        QTest::newRow("button") << "ONButton"
                                << "MainForm" << QRect(368, 4, 160, 30);
        QTest::newRow("users") << "UserComboBox"
                               << "GroupBox2" << QRect(175, 25, 325, 24);
        QTest::newRow("journal") << "JournalMemo"
                                 << "MainForm" << QRect(13, 412, 519, 91);
        QTest::newRow("key group") << "GroupBox1"
                                   << "KeySheet" << QRect(12, 2, 487, 151);
        QTest::newRow("on the box's edge") << "ActivateFileExchange"
                                           << "ControlSheet" << QRect(12, 85, 444, 14);
        QTest::newRow("folder") << "ExchangeCatalogEdit1"
                                << "ConfigGroupBox" << QRect(50, 28, 382, 24);
    }
    void layout() {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        Workplace place;
        TMainForm form({});
        // The temporary byte array lives until the end of the full expression, so the pointer from
        // constData() stays valid for the whole call but must not be kept beyond it.
        QWidget* w = control<QWidget>(&form, name.toLatin1().constData());
        QCOMPARE(w->parentWidget()->objectName(), parent);
        QCOMPARE(w->geometry(), geometry);
    }

    void captionsFitTheirDesignBoxes() {
        Workplace place;
        TMainForm form({});
        QList<QWidget*> captions;
        // Labels that are empty by design get their text at run time, so there is nothing to
        // measure yet.
        for (QLabel* l : form.findChildren<QLabel*>())
            if (!l->text().isEmpty())
                captions << l;
        for (QCheckBox* c : form.findChildren<QCheckBox*>())
            captions << c;
        for (QWidget* w : captions) {
            const auto* label = qobject_cast<QLabel*>(w);
            // A wrapped label has to fit in height at its given width, anything else in width on
            // one line. A wrapped label in a box 30 high passes when its text needs 26 at that
            // width, whatever its size hint says about width.
            const bool fits = label && label->wordWrap()
                                  ? label->heightForWidth(w->width()) <= w->height()
                                  : w->sizeHint().width() <= w->width();
            // A caption set in nine pixels or less is accepted even when it measures too wide. The
            // object name in the failure message tells which widget is meant.
            QVERIFY2(fits || QFontInfo(w->font()).pixelSize() <= 9, qPrintable(w->objectName()));
        }
    }

    void anchorsFollowTheWindow() {
        Workplace place;
        auto form = place.start();
        // The starting geometry is read only after the window is exposed, so that layout work from
        // the first showing is not mistaken for an effect of the resize.
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        auto* journal = control<QWidget>(form.get(), "JournalMemo");
        auto* banner = control<QWidget>(form.get(), "CurrentStateLabel");
        const QRect before = journal->geometry();
        form->resize(form->width() + 100, form->height() + 50);
        // The resize may reach the child widgets later, so the width is waited for. A journal of
        // 519 by 91 has to become 619 by 141, taking the full growth in both directions.
        QTRY_COMPARE(journal->width(), before.width() + 100);
        QCOMPARE(journal->height(), before.height() + 50);
        QCOMPARE(banner->geometry(), QRect(8, 4, 354, 29)); // not anchored
    }

    void startWithoutKey() {
        // Nothing is preset, so the read made at start-up fails and the window stays on the page
        // where a key can be chosen.
        Workplace place;
        auto form = place.start();
        QCOMPARE(control<QTabWidget>(form.get(), "Pages")->currentWidget()->objectName(),
                 QStringLiteral("KeySheet"));
        QCOMPARE(control<QLabel>(form.get(), "CurrentStateLabel")->text(),
                 QStringLiteral("КЛЮЧ НЕДОСТУПЕН"));
        QVERIFY(form->bannerIsRed());
        QVERIFY(!form->service().CommandTimer()->isActive());
        QVERIFY(!control<QCheckBox>(form.get(), "ActivateDataExchange")->isChecked());
        QCOMPARE(TMainForm::applicationTitle(), QStringLiteral("Ключ недоступен"));
        // Start-up goes through stopping and painting the state, yet the user must find a single
        // entry about it.
        QCOMPARE(journalTexts(form.get()).count(QStringLiteral("Обмен данными остановлен")), 1);
    }

    void startWithReadableKey() {
        Workplace place;
        place.presetKeyFile(demoKey().keyFile, demoKey().password);
        auto form = place.start();
        QVERIFY(form->keyAvailable());
        // With a usable key the window opens on the control page instead of the key page.
        QCOMPARE(control<QTabWidget>(form.get(), "Pages")->currentWidget()->objectName(),
                 QStringLiteral("ControlSheet"));
        // The two leading spaces are part of the banner text and are compared too.
        QCOMPARE(control<QLabel>(form.get(), "CurrentStateLabel")->text(),
                 QStringLiteral("  РАБОТАЕТ"));
        QCOMPARE(control<QPushButton>(form.get(), "ONButton")->text(),
                 QStringLiteral("ОСТАНОВИТЬ"));
        auto* message = control<QLabel>(form.get(), "CurrentMessageLabel");
        QCOMPARE(message->text(), QStringLiteral("Ключ № ") + demoKey().serial +
                                      QStringLiteral("\r\nВладелец: ") + demoKey().owner);
        QCOMPARE(textColour(message), QColor(0, 128, 0));
        QVERIFY(control<QCheckBox>(form.get(), "ActivateDataExchange")->isChecked());
        // The label, the button and the check box could be painted without any work going on; the
        // running timer shows that polling has really begun.
        QVERIFY(form->service().CommandTimer()->isActive());
        QCOMPARE(form->windowTitle(),
                 QStringLiteral("Велтара - Квиллбокс (Версия 2.5) - Работает"));
    }

    void buttonStopsAndStartsWithoutNewRead() {
        Workplace place;
        place.presetKeyFile(demoKey().keyFile, demoKey().password);
        auto form = place.start();
        auto* button = control<QPushButton>(form.get(), "ONButton");
        auto* banner = control<QLabel>(form.get(), "CurrentStateLabel");
        // The first click stops polling but does not drop the key, which is why the banner says
        // that the key is available and not that the exchange is blocked.
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!form->service().CommandTimer()->isActive());
        QCOMPARE(banner->text(), QStringLiteral("КЛЮЧ ДОСТУПЕН"));
        QCOMPARE(journalTexts(form.get()).last(), QStringLiteral("Обмен данными остановлен"));
        // The check box holds the user's lasting choice, so a stop by the button leaves it
        // checked.
        QVERIFY(control<QCheckBox>(form.get(), "ActivateDataExchange")->isChecked());

        // Counts the successful reads so far. An equal count after the second click shows that the
        // restart used the key already held.
        const int reads = journalTexts(form.get()).count(QStringLiteral("Ключ готов к работе."));
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(form->service().CommandTimer()->isActive());
        QCOMPARE(banner->text(), QStringLiteral("  РАБОТАЕТ"));
        QCOMPARE(button->text(), QStringLiteral("ОСТАНОВИТЬ"));
        QCOMPARE(journalTexts(form.get()).last(), QStringLiteral("Обмен данными запущен"));
        QCOMPARE(journalTexts(form.get()).count(QStringLiteral("Ключ готов к работе.")), reads);
    }

    void buttonWithUnreadableKey() {
        Workplace place;
        auto form = place.start();
        control<QPlainTextEdit>(form.get(), "JournalMemo")->clear();
        // Both the box and the journal view are emptied, so the entries counted below come from
        // this click alone.
        form->journalView().clear();
        QTest::mouseClick(control<QPushButton>(form.get(), "ONButton"), Qt::LeftButton);
        // The read runs on the engine's worker; meanwhile the window says so.
        QCOMPARE(control<QLabel>(form.get(), "CurrentStateLabel")->text(),
                 QStringLiteral("СЧИТЫВАНИЕ КЛЮЧА..."));
        // The banner check above belongs before this call, since settling lets the outcome replace
        // the text about reading.
        settleEngine(form.get());
        const QStringList texts = journalTexts(form.get());
        QCOMPARE(texts.last(), QStringLiteral("Электронный ключ недоступен."));
        // The failed attempt leaves the service stopped, and that is journalled once, not once for
        // each step that notices it.
        QCOMPARE(texts.count(QStringLiteral("Обмен данными остановлен")), 1);
        QCOMPARE(control<QLabel>(form.get(), "CurrentStateLabel")->text(),
                 QStringLiteral("КЛЮЧ НЕДОСТУПЕН"));
        QVERIFY(form->bannerIsRed());
        QVERIFY(!form->service().CommandTimer()->isActive());
    }

    void secondClickWhileReadingIsIgnored() {
        Workplace place;
        auto form = place.start();
        form->journalView().clear();
        auto* button = control<QPushButton>(form.get(), "ONButton");
        // A click that arrives while the first one's read waits for the engine.
        QMetaObject::invokeMethod(button, &QPushButton::click, Qt::QueuedConnection);
        // The other click was only posted, so this direct one runs first and starts the read. The
        // posted one then arrives while the read is still out.
        button->click();
        // The queued click is taken now, while the read is out: settling first could hand the
        // read's outcome over before it, and then it would be a new click.
        QCoreApplication::processEvents();
        settleEngine(form.get());
        // It is the same click: one read, one outcome.
        const QStringList texts = journalTexts(form.get());
        // A click taken as new would have started a second read and left two refusals and two
        // error entries.
        QCOMPARE(texts.count(QStringLiteral("Электронный ключ недоступен.")), 1);
        QCOMPARE(texts.filter(QStringLiteral("Ошибка при считывании ключа: 2")).size(), 1);
        QCOMPARE(texts.last(), QStringLiteral("Электронный ключ недоступен."));
    }

    void stopServiceTwiceWithoutKeyJournalsOnce() {
        Workplace place;
        TMainForm form({});
        // Without a key the second stop finds the same state as the first, and it must not add a
        // further entry.
        form.service().StopService();
        form.service().StopService();
        QCOMPARE(journalTexts(&form).count(QStringLiteral("Обмен данными остановлен")), 1);
        QVERIFY(form.bannerIsRed());

        // With a key every stopped paint journals again.
        Workplace keyed;
        keyed.presetKeyFile(demoKey().keyFile, demoKey().password);
        auto withKey = keyed.start();
        // Start-up entries are removed, so the two expected below are one from StopService and one
        // from the direct call to ShowKeyState.
        withKey->journalView().clear();
        withKey->service().StopService();
        withKey->ShowKeyState();
        QCOMPARE(journalTexts(withKey.get()).count(QStringLiteral("Обмен данными остановлен")), 2);
    }

    void noConnectionAndBack() {
        Workplace place;
        place.presetKeyFile(demoKey().keyFile, demoKey().password);
        auto form = place.start();
        auto* word = control<QLabel>(form.get(), "HTTPStateLabel");
        auto* banner = control<QLabel>(form.get(), "CurrentStateLabel");
        // Setting the word changes its own label at once, while the banner follows only when
        // ShowServiceState is called. The two are therefore checked one after the other.
        form->service().setStateWord(QStringLiteral("GetRequestError"));
        QCOMPARE(word->text(), QStringLiteral("GetRequestError"));
        form->ShowServiceState();
        QCOMPARE(banner->text(), QStringLiteral("  НЕТ СВЯЗИ"));
        // A lost connection changes the text but not the colour, and the button still offers to
        // stop, because polling goes on and may recover by itself.
        QCOMPARE(textColour(banner), QColor(0, 128, 0));
        QCOMPARE(control<QPushButton>(form.get(), "ONButton")->text(),
                 QStringLiteral("ОСТАНОВИТЬ"));
        form->service().setStateWord(QStringLiteral("Idle"));
        form->ShowServiceState();
        QCOMPARE(banner->text(), QStringLiteral("  РАБОТАЕТ"));

        // Stopped, outside HTTP-server mode: ShowServiceState changes nothing.
        form->service().CommandTimer()->stop();
        // A text the window does not write itself, so any repaint would show.
        banner->setText(QStringLiteral("x"));
        form->ShowServiceState();
        QCOMPARE(banner->text(), QStringLiteral("x"));
    }

    void httpServerModeCaptions() {
        Workplace place;
        place.presetKeyFile(demoKey().keyFile, demoKey().password);
        // A free port is picked for this run, so the case does not depend on a fixed number being
        // available.
        const QString port = QString::number(freePort());
        auto form = place.start({QStringLiteral("HTTPSERVER"), port});
        // The port is asked from the window, which shows that the server listens and that the
        // captions are not the only thing set.
        QCOMPARE(form->httpServerPort(), port.toUShort());
        auto* banner = control<QLabel>(form.get(), "CurrentStateLabel");
        auto* button = control<QPushButton>(form.get(), "ONButton");
        QCOMPARE(banner->text(), QStringLiteral("РАБОТАЕТ на порту ") + port);
        QCOMPARE(button->text(), QStringLiteral("AUTO"));
        // The server works without the start/stop button in this mode, so it stays disabled and
        // shows AUTO.
        QVERIFY(!button->isEnabled());
        QCOMPARE(form->windowTitle(),
                 QStringLiteral("HTTP-Server Mode (Версия 2.5) on port ") + port);
        QCOMPARE(TMainForm::applicationTitle(), QStringLiteral("HTTP-Server on port ") + port);
        QVERIFY(!control<QCheckBox>(form.get(), "ActivateDataExchange")->isChecked());
        // Polling and file exchange do not apply to this mode, so their controls and the groups
        // around them are disabled together.
        for (const char* name : {"ActivateDataExchange", "ActivateFileExchange",
                                 "DataExchangeGroupBox", "ConfigGroupBox"})
            QVERIFY2(!control<QWidget>(form.get(), name)->isEnabled(), name);
        // Stopping the service leaves the server's banner and the disabled button as they are; the
        // ordinary "stopped" painting must not get through in this mode.
        form->service().StopService();
        QCOMPARE(banner->text(), QStringLiteral("РАБОТАЕТ на порту ") + port);
        QVERIFY(!button->isEnabled());
    }

    void httpServerModeWithoutKeyAndPortWordAsTyped() {
        Workplace place;
        QTcpServer squatter; // the port is taken: start-up still completes
        // Port 0 lets the system choose, and the socket holds that port as long as squatter lives.
        // It must therefore be declared before the window starts and outlast it.
        QVERIFY(squatter.listen(QHostAddress::Any, 0));
        const QString port = QString::number(squatter.serverPort());
        auto form = place.start({QStringLiteral("HTTPSERVER"), port});
        auto* banner = control<QLabel>(form.get(), "CurrentStateLabel");
        QCOMPARE(banner->text(), QStringLiteral("НЕ РАБОТАЕТ на порту ") + port);
        QVERIFY(form->bannerIsRed());
        QCOMPARE(form->windowTitle(),
                 QStringLiteral("Не запущен - HTTP-Server Mode (Версия 2.5) on port ") + port);
        auto* message = control<QLabel>(form.get(), "CurrentMessageLabel");
        // The message gives the reason and what the user can do, and the journal is checked below
        // for the very same text, so it can still be found after the label changes.
        QCOMPARE(message->text(), QStringLiteral("HTTP-сервер не запущен на порту ") + port +
                                      QStringLiteral(": порт занят другой программой, укажите "
                                                     "другой порт"));
        QCOMPARE(textColour(message), QColor(255, 0, 0));
        QVERIFY(journalTexts(form.get()).contains(message->text()));
        // Zero is the answer when nothing listens, not the number that was asked for.
        QCOMPARE(form->httpServerPort(), 0);

        // A word that is no number: the captions of a server that listens show the word as
        // typed; a server that could not listen names the port it tried.
        Workplace other;
        auto second = other.start({QStringLiteral("HTTPSERVER"), QStringLiteral("abc")});
        // "abc" leads to port 80, and whether that can be opened depends on the machine's rights
        // and on other programs. Both outcomes are accepted, each with its own texts: the word as
        // typed, or the number tried.
        if (second->httpServerPort() == 80)
            QCOMPARE(second->windowTitle(),
                     QStringLiteral("Ключ недоступен - HTTP-Server Mode (Версия 2.5) on port abc"));
        else
            QCOMPARE(control<QLabel>(second.get(), "CurrentStateLabel")->text(),
                     QStringLiteral("НЕ РАБОТАЕТ на порту 80"));

        // A number no port can have: nothing listens, and the banner and message line say so.
        Workplace third;
        // Cut down to 16 bits, 70000 would become 4464, a port that could well be opened. The zero
        // below shows that the number is refused instead of wrapped.
        auto outside = third.start({QStringLiteral("HTTPSERVER"), QStringLiteral("70000")});
        QCOMPARE(outside->httpServerPort(), 0);
        QCOMPARE(control<QLabel>(outside.get(), "CurrentMessageLabel")->text(),
                 QStringLiteral("HTTP-сервер не запущен на порту 70000: номер порта вне "
                                "диапазона 0..65535"));
        QCOMPARE(control<QLabel>(outside.get(), "CurrentStateLabel")->text(),
                 QStringLiteral("НЕ РАБОТАЕТ на порту 70000"));
    }

    void passwordLoopFindsTheUserWhoseKeyItIs() {
        Workplace place;
        // The preset password does not fit the key, so the window can only succeed by going on to
        // the other users.
        place.presetKeyFile(demoKey().keyFile, "неверный-1");
        {
            // The store lives in its own block, so it is closed before the window starts and reads
            // the same settings.
            SqliteSettingsStore store(place.settingsPath());
            QVERIFY(store.openKey());
            // The wrong password comes before the right one, so the search has to survive another
            // failure before it reaches the user who fits.
            const QList<QPair<QString, QByteArray>> users = {
                {QStringLiteral("Петров"), QByteArrayLiteral("неверный-2")},
                {QStringLiteral("Иванов"), demoKey().password}};
            // Stored users are numbered from one, and number 1 is the preset user. These two
            // become 2 and 3.
            int n = 2;
            for (const auto& [name, password] : users) {
                store.writeString(QStringLiteral("User Name %1").arg(n), name);
                UserCacheBuffer buffer;
                // The password is stored in its encoded form, as the window expects to find it, so
                // this case also depends on the encoder and the window's reader agreeing.
                EncodeUserCache(buffer, QString::fromUtf8(password));
                store.writeBinary(QStringLiteral("User Cache Data %1").arg(n),
                                  UserCacheToBytes(buffer));
                ++n;
            }
        }
        auto form = place.start();
        QVERIFY(form->keyAvailable());
        // The current user is an index from zero: Иванов, stored under number 3, is index 2. The
        // search also has to leave him selected with his password in the field.
        QCOMPARE(form->users().currentUser(), 2);
        QCOMPARE(control<QComboBox>(form.get(), "UserComboBox")->currentText(),
                 QStringLiteral("Иванов"));
        // QVERIFY reports only the failed expression, whereas QCOMPARE would print both passwords.
        QVERIFY(control<QLineEdit>(form.get(), "PasswordEdit")->text() ==
                QString::fromUtf8(demoKey().password));
    }

    void usersThroughTheWindowSurviveARestart() {
        Workplace place;
        {
            // The block destroys the first window before the second is built on the same
            // Workplace, so the users can only come from the saved settings.
            auto form = place.start();
            auto* box = control<QComboBox>(form.get(), "UserComboBox");
            QTest::mouseClick(control<QPushButton>(form.get(), "AddUserButton"), Qt::LeftButton);
            QCOMPARE(box->currentText(), QStringLiteral("Пользователь 2"));
            // Selecting the proposed name first makes the typing replace it; otherwise the new
            // name would be added to "Пользователь 2".
            box->lineEdit()->selectAll();
            typeText(box->lineEdit(), QStringLiteral("Сидорова"));
            // The answer must be in place before the click on the remove button, which asks the
            // question through this function.
            form->users().confirm = [](const QString&) { return false; };
            QTest::mouseClick(control<QPushButton>(form.get(), "RemoveUserButton"), Qt::LeftButton);
            QCOMPARE(box->count(), 2); // the answer was No
            // Closing is the step that writes the users out, so it has to come after the renaming.
            form->close();
        }
        auto again = place.start();
        auto* box = control<QComboBox>(again.get(), "UserComboBox");
        QCOMPARE(box->count(), 2);
        QCOMPARE(box->itemText(1), QStringLiteral("Сидорова"));
        // The selection is kept as well as the list: the user who was current at closing is
        // current again.
        QCOMPARE(box->currentIndex(), 1);
        // Says yes only to the exact question. If it named another user, the answer would be no
        // and the count below would stay at 2.
        again->users().confirm = [](const QString& question) {
            return question == QStringLiteral("Удалить информацию о Сидорова и его пароль?");
        };
        QTest::mouseClick(control<QPushButton>(again.get(), "RemoveUserButton"), Qt::LeftButton);
        QCOMPARE(box->count(), 1);
        QCOMPARE(box->currentText(), QStringLiteral("Пользователь 1"));
    }

    void commandLineLocationAndSharedMode() {
        Workplace place;
        // The order of the words is part of the case: the shared mode comes first and the location
        // after it. "USB 1" is type 1 and, counted from zero, device 0.
        auto form =
            place.start({QStringLiteral("SHAREDMODE"), QStringLiteral("USB"), QStringLiteral("1")});
        QVERIFY(form->sharedMode());
        auto* group = control<QGroupBox>(form.get(), "GroupBox1");
        const QString caption =
            QStringLiteral("Расположение ключа задано при запуске (Type=1 , Device=0)");
        QCOMPARE(group->title(), caption);
        // The tool tip repeats the caption, so it can be read in full even if the group's title is
        // cut.
        QCOMPARE(group->toolTip(), caption);
        QCOMPARE(textColour(group), QColor(255, 0, 0));
        // The location is fixed by the command line and the users by the shared mode, so the
        // controls for both are disabled.
        for (const char* name : {"TypeIndexComboBox", "ChoiseKeyFileBtn", "RefreshListButton",
                                 "UserComboBox", "AddUserButton", "RemoveUserButton"})
            QVERIFY2(!control<QWidget>(form.get(), name)->isEnabled(), name);
        // The user box shows the name of the mode instead of a person, since the stored users do
        // not apply here.
        QCOMPARE(control<QComboBox>(form.get(), "UserComboBox")->currentText(),
                 QStringLiteral("Общественный режим работы"));
        QCOMPARE(form->service().keyLocation().commandLineType, 1);
        QCOMPARE(form->service().keyLocation().commandLineDevice, 0);

        Workplace other;
        const QString path = QStringLiteral("/нет такого/Key-6.dat");
        // The FILE word takes a path instead of a number. The caption then has no type and device
        // to name, and the path is shown in its own field.
        auto file = other.start({QStringLiteral("FILE"), path});
        QCOMPARE(control<QLineEdit>(file.get(), "KeyFileNameEdit")->text(), path);
        QCOMPARE(control<QGroupBox>(file.get(), "GroupBox1")->title(),
                 QStringLiteral("Расположение ключа задано при запуске"));
        // The path leads nowhere, so start-up ends with the explanation in the message line and
        // not merely with the general refusal.
        QCOMPARE(control<QLabel>(file.get(), "CurrentMessageLabel")->text(),
                 QStringLiteral("Неверно указано расположения файла с ключем."));
    }

    void closingSavesAndShutsTheLibraryDown() {
        Workplace place;
        place.presetKeyFile(demoKey().keyFile, demoKey().password);
        auto form = place.start();
        // Makes sure there is something to shut down; without it the check after closing would
        // pass for a library that was not loaded.
        QVERIFY(form->engine().libraryInitialized());
        form->close();
        QVERIFY(!form->service().CommandTimer()->isActive());
        QVERIFY(!form->engine().libraryInitialized());
        // The settings are opened afresh after closing, so the values below come from what was
        // written and not from the window's memory.
        SqliteSettingsStore store(place.settingsPath());
        QVERIFY(store.openKey());
        QCOMPARE(store.readString(QStringLiteral("Service Version")).value_or(QString()),
                 QStringLiteral("02.05"));
        // The box was unchecked by StopService only after the save.
        QCOMPARE(store.readDword(QStringLiteral("Data Exchange activated")).value_or(7), 1u);
    }
};

// The journal cases are reached through this function alone, so their class need not be known
// here. The caller owns the returned object.
std::unique_ptr<QObject> makeWindowJournalTests();

int main(int argc, char** argv) {
    // Must exist before any widget is made, and being declared first it is destroyed after both
    // test objects.
    QApplication app(argc, argv);
    TestMainForm window;
    const std::unique_ptr<QObject> journal = makeWindowJournalTests();
    // Both suites run whatever the first one returns, because the operands of a sum are both
    // evaluated. Each gets the same arguments, and qExec gives zero only when nothing failed.
    const int failed = QTest::qExec(&window, argc, argv) + QTest::qExec(journal.get(), argc, argv);
    // The sum is reduced to 0 or 1: where the system keeps only eight bits of an exit status, 256
    // failures would otherwise read as success.
    return failed == 0 ? 0 : 1;
}

#include "tst_mainform.moc"
