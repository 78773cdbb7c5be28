// The key tab driven through the window: the location list from the library's media, the
// key file choice, the key test with its explanations, and the journal's key commands.
#include "EnvOverride.h"
#include "JournalView.h"
#include "MainForm.h"
#include "WindowFixture.h"
#include "WindowTestTools.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace quill;
using namespace quill::test;

namespace {

// Drives the key tab of a running window and compares its items, labels and journal texts with
// exact expected values. A case sets environment overrides and presets first, because
// place.start() already reads the media and tries the key. Reads of media and keys run on the
// engine's worker, so a click or action is followed by settleEngine before its outcome is checked;
// what is checked between the two is the waiting state. The journal is the main witness, and the
// cases clear it or cut it with tailFrom to keep start-up entries out of the comparison.
const QString kUnavailable = QStringLiteral("Электронный ключ недоступен.");

// A key media tree of its own, "Type:device,device" per type; no key lies in it.
class MediaTree {
public:
    // "A:a0,a1" makes the folders A, A/a0 and A/a1, while "B:" makes B alone. The colon must be
    // there even for a type without devices, because the part after it is read unconditionally.
    explicit MediaTree(const QStringList& types)
        : env_("QUILLBOX_KEY_MEDIA", dir_.path().toUtf8()) {
        for (const QString& t : types) {
            const QStringList parts = t.split(QLatin1Char(':'));
            QDir(dir_.path()).mkpath(parts[0]);
            // SkipEmptyParts turns the empty text after "B:" into no device at all instead of one
            // device with an empty name.
            for (const QString& d : parts[1].split(QLatin1Char(','), Qt::SkipEmptyParts))
                QDir(dir_.path()).mkpath(parts[0] + QLatin1Char('/') + d);
        }
    }
    // Lets a test change the tree while the window runs, for instance to take a device away
    // between two refreshes.
    QString path(const QString& sub) const { return dir_.filePath(sub); }

private:
    // Must stay declared before env_: members are built in this order, and the constructor hands
    // this folder's path to the override. They are destroyed in reverse, so the override goes
    // before the folder it points to.
    QTemporaryDir dir_;
    EnvOverride env_;
};

// Takes a copy of the texts, so a list read before a refresh can be compared with the box after
// it.
QStringList items(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// Pads to two digits, so numbered("d", 12) runs from d00 to d11 and sorting the folders by name
// keeps them in number order.
QStringList numbered(const QString& prefix, int n) {
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << prefix + QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
    return out;
}

// The journal's texts from the last line equal to `from` to the end.
QStringList tailFrom(QWidget* form, const QString& from) {
    const QStringList texts = journalTexts(form);
    // The last match is the one wanted: start-up or an earlier step can have written the same text
    // already.
    const qsizetype at = texts.lastIndexOf(from);
    // A missing line gives an empty list, which fails any comparison with a non-empty expectation
    // instead of matching by accident.
    return at < 0 ? QStringList() : texts.mid(at);
}

// The block opens with an empty entry, so the serial line is at index 1 and the whole is four
// entries long. keyTestShowsTheKeyItRead counts on both numbers.
QStringList keyDataLines() {
    return {QString(), QStringLiteral("Рег № ключа: ") + demoKey().serial,
            QStringLiteral("Ф.И.О      : ") + demoKey().owner,
            QStringLiteral("Организация: ООО \"Демо-Терминал\"")};
}

} // namespace

class TestKeyTab : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before the data functions of the cases, so whatever the first demoKey()
    // call has to do is done before a row or a window uses the key.
    void initTestCase() { demoKey(); }

    void locationItemsFromTheMedia_data() {
        QTest::addColumn<QStringList>("media");
        QTest::addColumn<QStringList>("expected");
        // Labels carry zero-based type and device numbers, then the folder names. B still takes
        // type number 1, but with no device under it there is nothing to list. The key file entry
        // comes first in both rows.
        QTest::newRow("a type without devices adds none")
            << QStringList{"A:a0,a1", "B:"} << QStringList{"Файл", "(0,0) A [a0]", "(0,1) A [a1]"};
        QStringList eleven{"Файл"};
        // The number appears twice in two forms: d = 3 gives "(0,3) A [d03]" and d = 10 gives
        // "(0,10) A [d10]". Chained arg calls fill %1 first and %2 second.
        for (int d = 0; d < 11; ++d)
            eleven << QStringLiteral("(0,%1) A [d%2]").arg(d).arg(d, 2, 10, QLatin1Char('0'));
        // Twelve folders exist, d00 to d11, but the expected list stops at d10, so the row fails
        // if the twelfth gets in.
        QTest::newRow("eleven devices at most")
            << QStringList{"A:" + numbered("d", 12).join(',')} << eleven;
    }
    void locationItemsFromTheMedia() {
        QFETCH(QStringList, media);
        QFETCH(QStringList, expected);
        // Has to exist before place.start(): the case asks for no refresh and checks the list that
        // start-up itself filled.
        MediaTree tree(media);
        Workplace place;
        auto form = place.start();
        QCOMPARE(items(control<QComboBox>(form.get(), "TypeIndexComboBox")), expected);
    }

    void commandLineLocationShowsItsOwnDeviceOrNone() {
        MediaTree tree({"A:a0,a1", "B:b0,b1"});
        struct Case {
            QStringList words;
            QString shown;
        };
        // The second word counts from one and the device index from zero, so "USB 2" is device 1
        // of type 1. The last two rows name a place the tree does not have; they expect an empty
        // text rather than some other device.
        const Case cases[] = {
            {{"USB", "2"}, "(1,1) B [b1]"},    // type 1, device 1
            {{"FLOPPY", "1"}, "(0,0) A [a0]"}, // type 0, device 0
            {{"HDD", "1"}, ""},                // type 3: the library has no such device
            {{"USB", "5"}, ""},                // type 1 has no device 4
        };
        for (const Case& c : cases) {
            Workplace place;
            auto form = place.start(c.words);
            auto* box = control<QComboBox>(form.get(), "TypeIndexComboBox");
            // The command line fixes the location for the whole run, so the user must not be able
            // to pick another one here.
            QVERIFY(!box->isEnabled());
            QCOMPARE(box->currentText(), c.shown);
            // Not the key file entry: the key is read from the command line's medium.
            QVERIFY(form->service().keyLocation().comboIndex != 0);
            QVERIFY(!control<QLineEdit>(form.get(), "KeyFileNameEdit")->isVisible());
        }
    }

    void refreshKeepsTheSelectionWhileItsItemLasts() {
        MediaTree tree({"A:a0,a1"});
        Workplace place;
        auto form = place.start();
        auto* box = control<QComboBox>(form.get(), "TypeIndexComboBox");
        auto* button = control<QPushButton>(form.get(), "RefreshListButton");
        // Chosen by its text, because the same text has to be selected again after the list has
        // been emptied and refilled.
        box->setCurrentIndex(box->findText(QStringLiteral("(0,1) A [a1]")));

        // What the user sees while the library walks its media on the engine's worker.
        QTest::mouseClick(button, Qt::LeftButton);
        // These two checks must stay before settleEngine. The click only hands the work over, and
        // until the answer is taken the box holds one placeholder in place of the devices.
        QCOMPARE(button->text(), QStringLiteral("Обновление..."));
        QCOMPARE(items(box), QStringList{"Обновление списка ключей ..."});
        settleEngine(form.get());
        QCOMPARE(button->text(), QStringLiteral("Обновить"));
        QCOMPARE(box->currentText(), QStringLiteral("(0,1) A [a1]"));
        // The service keeps its own copy of the location for the key read, so a box that looks
        // right is not enough.
        QCOMPARE(form->service().keyLocation().comboText, QStringLiteral("(0,1) A [a1]"));

        // Opening the list refreshes it; the device is gone, so is the selection.
        QVERIFY(QDir(tree.path("A/a1")).removeRecursively());
        // Showing the popup is what starts the refresh. It is hidden again at once so that no open
        // list is in the way while the engine settles.
        box->showPopup();
        box->hidePopup();
        settleEngine(form.get());
        QCOMPARE(items(box), (QStringList{"Файл", "(0,0) A [a0]"}));
        // With the device gone nothing is selected. Falling back to index 0 would silently turn a
        // media location into the key file entry, and the service must see -1 as well.
        QCOMPARE(box->currentIndex(), -1);
        QCOMPARE(form->service().keyLocation().comboIndex, -1);
    }

    void refreshWithoutLibraryLeavesTheItems() {
        // Points the loader at a path with no library, before the window starts, so that both the
        // start and the later refresh meet the failure.
        EnvOverride library("QUILLBOX_EUSIGN", "/нет/libEUSignCP.so");
        Workplace place;
        auto form = place.start();
        auto* box = control<QComboBox>(form.get(), "TypeIndexComboBox");
        const QStringList before = items(box);
        // Without the library the box holds a fixed list of 25 entries instead of real devices.
        // The size and both ends are checked, so that the later comparison with this copy says
        // something.
        QCOMPARE(before.size(), 25);
        QCOMPARE(before[1], QStringLiteral("Дискета 3,5\""));
        QCOMPARE(before.last(), QStringLiteral("Ключ 20"));
        // Start-up has met the same missing library, so its entries are removed; the journal must
        // then hold the refresh's single error and nothing else.
        form->journalView().clear();
        form->RefreshKeyList();
        settleEngine(form.get());
        QCOMPARE(journalTexts(form.get()),
                 QStringList{"Ошибка инициализации библиотеки EUSignCP.dll. Код ошибки: 65535"});
        QCOMPARE(items(box), before);
    }

    void mediaListingInTheJournal() {
        // Seven devices, a00 to a06, are one more than the listing shows, and B tests a type that
        // has none.
        MediaTree tree({"A:" + numbered("a", 7).join(','), "B:"});
        Workplace place;
        auto form = place.start();
        form->journalView().clear();
        // A marker line written first shows where the listing begins and that an empty line
        // separates it from what stood before.
        form->WriteBareJournal(QStringLiteral("до"));
        form->findChild<QAction*>(QStringLiteral("PopupMenu_ShowKeyList"))->trigger();
        settleEngine(form.get());
        const QString rule(94, QLatin1Char('-'));
        QStringList expected{"до", "",
                             rule, "Перелічення наявних типів і носіїв ключової інформації (НКІ) :",
                             "",   "Тип 1   -   A"};
        // The listing counts from one while the folders count from zero: d = 5 gives "Носій  6"
        // next to a05. The loop ends there, so a06 must not be listed.
        for (int d = 0; d < 6; ++d)
            expected << QStringLiteral("               Носій  %1   -   a0%2").arg(d + 1).arg(d);
        // A type without devices keeps its heading, followed directly by the closing rule and an
        // empty line.
        expected << "Тип 2   -   B" << rule << "";
        QCOMPARE(journalLines(form.get()), expected); // bare lines: no time stamps
    }

    void keyTestFailureIsExplained_data() {
        QTest::addColumn<QString>("keyFile"); // empty: the media device without a key
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<bool>("withLibrary");
        QTest::addColumn<QStringList>("expected");
        // Used in the rows where the password is not the cause, so that each row has a single
        // reason to fail.
        const QByteArray right = demoKey().password;
        QTest::newRow("no key on the device (17)")
            << QString() << right << true
            << QStringList{kUnavailable,
                           "Попробуйте менять последовательно значения параметров \"Тип "
                           "носителя\" и \"Порядковый №\" пока проверка не завершится успешно.",
                           "Например, указать комбинации Типа и Номера: (0,0) (0,1) (0,2) после "
                           "каждого изменения нажимая кнопку \"Проверка\"",
                           "Затем пробовать комбинации (1,0) (1,1) (1,2)",
                           "Затем (2,0) (2,1) (2,2)",
                           "Затем (3,0) (3,1) (3,2)",
                           "Затем (4,0) (4,1) (4,2)"};
        // Here the file is readable and only the password is wrong, so the advice speaks of the
        // passwords and not of the location.
        QTest::newRow("no user's password fits (24)")
            << demoKey().keyFile << QByteArray("неверный") << true
            << QStringList{kUnavailable, "Цифровой Ключ считан успешно, но к данному ключу не "
                                         "подошел ни один из паролей указанных в разделе "
                                         "авторизации."};
        QTest::newRow("no key file there (2)")
            << QStringLiteral("/нет такого/Key-6.dat") << right << true
            << QStringList{kUnavailable, "Неверно указано расположения файла с ключем."};
        // When the library itself is absent no advice on media, file or password applies, and the
        // refusal stands alone.
        QTest::newRow("no library: nothing added")
            << demoKey().keyFile << right << false << QStringList{kUnavailable};
    }
    void keyTestFailureIsExplained() {
        QFETCH(QString, keyFile);
        QFETCH(QByteArray, password);
        QFETCH(bool, withLibrary);
        QFETCH(QStringList, expected);
        MediaTree tree({"A:empty"});
        // With the library wanted, the variable is set to the value it already has; qgetenv is
        // evaluated before the override is made. One object thus serves both kinds of row.
        EnvOverride library("QUILLBOX_EUSIGN",
                            withLibrary ? qgetenv("QUILLBOX_EUSIGN") : "/нет/libEUSignCP.so");
        Workplace place;
        place.presetKeyFile(keyFile, password);
        auto form = place.start();
        // An empty file name stands for the media row. Index 1 is checked because a failed
        // findText gives -1, which would clear the selection and test another situation.
        if (keyFile.isEmpty()) {
            auto* box = control<QComboBox>(form.get(), "TypeIndexComboBox");
            box->setCurrentIndex(box->findText(QStringLiteral("(0,0) A [empty]")));
            QCOMPARE(box->currentIndex(), 1);
        }
        QTest::mouseClick(control<QPushButton>(form.get(), "TestButton"), Qt::LeftButton);
        settleEngine(form.get());
        QVERIFY(!form->keyAvailable());
        // Start-up can leave a refusal of its own in the journal. This check makes sure the click
        // really began a key test, since the next comparison looks only from the last refusal
        // onwards.
        QVERIFY(
            !tailFrom(form.get(), "Проверка работоспособности электронного ключа...").isEmpty());
        // The tail runs to the journal's end, so an extra line after the advice fails the row just
        // as a missing one does.
        QCOMPARE(tailFrom(form.get(), kUnavailable), expected);
    }

    void keyTestRereadsAndRepaints_data() {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<bool>("stopFirst");
        QTest::addColumn<QString>("banner");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("title");
        QTest::newRow("polling runs") << QStringList() << false << "  РАБОТАЕТ"
                                      << "ОСТАНОВИТЬ"
                                      << "Велтара - Квиллбокс (Версия 2.5) - Работает"
                                      << "Работает";
        QTest::newRow("stopped") << QStringList() << true << "КЛЮЧ ДОСТУПЕН"
                                 << "ЗАПУСТИТЬ"
                                 << "Велтара - Квиллбокс (Версия 2.5) - Ключ доступен"
                                 << "Ключ доступен";
        // The port is known only once the case runs, so the rows carry %port and the test puts the
        // number in, both in the command line words and in the expected texts.
        QTest::newRow("HTTP-server mode")
            << QStringList{"HTTPSERVER", "%port"} << false << "РАБОТАЕТ на порту %port"
            << "AUTO"
            << "HTTP-Server Mode (Версия 2.5) on port %port"
            << "HTTP-Server on port %port";
    }
    void keyTestRereadsAndRepaints() {
        QFETCH(QStringList, words);
        QFETCH(bool, stopFirst);
        QFETCH(QString, banner);
        QFETCH(QString, button);
        QFETCH(QString, caption);
        QFETCH(QString, title);
        const QString port = QString::number(freePort());
        words.replaceInStrings(QStringLiteral("%port"), port);
        Workplace place;
        place.presetKeyFile(demoKey().keyFile, demoKey().password);
        auto form = place.start(words);
        QVERIFY(form->keyAvailable());
        if (stopFirst)
            QTest::mouseClick(control<QPushButton>(form.get(), "ONButton"), Qt::LeftButton);
        const bool polling = form->service().CommandTimer()->isActive();
        // Confirms the row's starting state: the timer runs only in the first row, being stopped
        // by the button in the second and unused in HTTP-server mode in the third.
        QCOMPARE(polling, words.isEmpty() && !stopFirst);
        auto* state = control<QLabel>(form.get(), "CurrentStateLabel");
        auto* message = control<QLabel>(form.get(), "CurrentMessageLabel");
        // The right texts are already on display after the start. Overwriting them means that a
        // later match can only come from a repaint made by the key test.
        state->setText(QStringLiteral("x"));
        form->setWindowTitle(QStringLiteral("x"));
        message->clear();

        QTest::mouseClick(control<QPushButton>(form.get(), "TestButton"), Qt::LeftButton);
        settleEngine(form.get());
        // Three progress entries and then the four of the key data. The key was held before the
        // click, so the "Ключ готов к работе." entry shows that it was read again.
        const QStringList expected =
            QStringList{"Проверка работоспособности электронного ключа...", "Ключ готов к работе.",
                        "Электронный ключ пользователя Пользователь 1 готов к работе."} +
            keyDataLines();
        QCOMPARE(tailFrom(form.get(), "Проверка работоспособности электронного ключа..."),
                 expected);
        QCOMPARE(state->text(), QString(banner).replace(QStringLiteral("%port"), port));
        QCOMPARE(textColour(state), QColor(0, 128, 0));
        QCOMPARE(control<QPushButton>(form.get(), "ONButton")->text(), button);
        QCOMPARE(form->windowTitle(), QString(caption).replace(QStringLiteral("%port"), port));
        QCOMPARE(TMainForm::applicationTitle(),
                 QString(title).replace(QStringLiteral("%port"), port));
        QCOMPARE(message->text(), QStringLiteral("Ключ № ") + demoKey().serial +
                                      QStringLiteral("\r\nВладелец: ") + demoKey().owner);
        QCOMPARE(textColour(message), QColor(0, 128, 0));
        // Neither started nor stopped.
        QCOMPARE(form->service().CommandTimer()->isActive(), polling);
    }

    void choosingTheKeyFile_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("message");
        QTest::newRow("cancelled") << QString() << QString();
        // The first row ends silently, while this one and the next expect a message. A folder is
        // refused like a missing file, so existence alone does not make a path acceptable.
        QTest::newRow("no such file") << "/нет такого/другой.jsk"
                                      << "Неверно указан файл";
        QTest::newRow("a folder") << QDir::tempPath() << "Неверно указан файл";
        QTest::newRow("the key file") << demoKey().keyFile << QString();
    }
    void choosingTheKeyFile() {
        QFETCH(QString, chosen);
        QFETCH(QString, message);
        const QString before = QStringLiteral("/нет такого/Key-6.dat");
        Workplace place;
        place.presetKeyFile(before, demoKey().password);
        auto form = place.start();
        auto* box = control<QComboBox>(form.get(), "TypeIndexComboBox");
        auto* edit = control<QLineEdit>(form.get(), "KeyFileNameEdit");
        box->setCurrentIndex(1); // a media device
        // The handler is called by hand so that the file controls are hidden before the check,
        // whether or not setting the index from code triggers it.
        form->TypeIndexComboBoxChange();
        QVERIFY(edit->isHidden());
        form->journalView().clear();
        QString preset, shown;
        // Stands in for the file dialog: it records the path the dialog would open with and
        // answers with the row's choice. It must be set before the click, or a real dialog would
        // wait for a user.
        form->chooseKeyFile = [&](const QString& p) {
            preset = p;
            return chosen;
        };
        form->showMessage = [&](const QString& text) { shown = text; };

        QTest::mouseClick(control<QPushButton>(form.get(), "ChoiseKeyFileBtn"), Qt::LeftButton);
        settleEngine(form.get());
        // The current file name is offered as the starting point even though its field is hidden
        // while a media device is selected.
        QCOMPARE(preset, before);
        QCOMPARE(shown, message);
        const QStringList journal = journalTexts(form.get());
        // The cancelled, missing and folder rows end here. Checking the device index and the empty
        // journal shows that a refused choice neither switches the location nor starts a key test.
        if (chosen != demoKey().keyFile) {
            // Nothing else changes.
            QCOMPARE(edit->text(), before);
            QCOMPARE(box->currentIndex(), 1);
            QVERIFY(edit->isHidden());
            QVERIFY(journal.isEmpty());
            return;
        }
        // A complete key test follows at once.
        QCOMPARE(edit->text(), chosen);
        // Accepting a file moves the box from the device at index 1 to the file entry, which
        // brings the file controls back into view.
        QCOMPARE(box->currentIndex(), 0);
        QVERIFY(!edit->isHidden());
        QVERIFY(!control<QPushButton>(form.get(), "ChoiseKeyFileBtn")->isHidden());
        QVERIFY(!control<QLabel>(form.get(), "Label1")->isHidden());
        QCOMPARE(journal.first(),
                 QStringLiteral("Проверка работоспособности электронного ключа..."));
        QVERIFY(journal.contains(
            QStringLiteral("Электронный ключ пользователя Пользователь 1 готов к работе.")));
        QVERIFY(form->keyAvailable());
    }

    // The journal menu's key data is written by the engine's worker inside its operation;
    // the key test's is written on the window's thread after it, from what its read held.
    void keyTestShowsTheKeyItRead() {
        Workplace place;
        // Starting with an unreadable path means no key is held; the real path is typed in
        // afterwards, so the read made by the button is the first to succeed.
        place.presetKeyFile(QStringLiteral("/нет такого/Key-6.dat"), demoKey().password);
        auto form = place.start();
        control<QLineEdit>(form.get(), "KeyFileNameEdit")->setText(demoKey().keyFile);
        form->journalView().clear();
        // A request with another password drops the key; it must not land between the read
        // and what is shown of it.
        // Right after the read ("...готов к работе.") and before its data (the empty entry).
        bool intruded = false;
        // A successful key test writes three entries before its data: the opening line, "Ключ
        // готов к работе." and the user's line. The count of 3 therefore puts the second request
        // into that gap.
        withIntruder(
            form->journalView(), 3,
            [&] {
                form->engine().OpenKeyForRequest(QStringLiteral("чужой пароль"));
                intruded = true;
            },
            [&] {
                form->TestButtonClick();
                settleEngine(form.get());
            });
        // Without this check the case would also pass if the second request had not come at all.
        QVERIFY(intruded);
        QVERIFY(!form->keyAvailable()); // the intruder dropped it
        const QStringList texts = journalTexts(form.get());
        QVERIFY2(!texts.contains(kUnavailable), qPrintable(texts.join('\n')));
        // The empty entry just before the serial line belongs to the block, hence the step back by
        // one; four is the length of keyDataLines().
        QCOMPARE(texts.mid(texts.indexOf(keyDataLines().at(1)) - 1, 4), keyDataLines());
    }

    void keyDataFromTheJournalMenu() {
        Workplace place;
        place.presetKeyFile(QStringLiteral("/нет такого/Key-6.dat"), demoKey().password);
        auto form = place.start();
        // The three steps below share one window and depend on their order: no key, then a key
        // that can be read, then a key already held.
        QAction* keyData = form->findChild<QAction*>(QStringLiteral("PopupMenu_ShowKeyData"));

        // No key: a fresh read is tried, and it fails.
        form->journalView().clear();
        keyData->trigger();
        settleEngine(form.get());
        QCOMPARE(journalTexts(form.get()).last(), kUnavailable);
        QVERIFY(journalTexts(form.get()).join('\n').contains("Ошибка при считывании ключа: 2"));

        // The key can be read now: the menu reads it and shows its data.
        control<QLineEdit>(form.get(), "KeyFileNameEdit")->setText(demoKey().keyFile);
        form->journalView().clear();
        keyData->trigger();
        settleEngine(form.get());
        QVERIFY(form->keyAvailable());
        // One read entry followed by the data. Clearing the journal first is what allows the
        // comparison of its whole content.
        QCOMPARE(journalTexts(form.get()), QStringList{"Ключ готов к работе."} + keyDataLines());

        // Held: no read at all.
        form->journalView().clear();
        keyData->trigger();
        settleEngine(form.get());
        // The absence of "Ключ готов к работе." is the proof that the held key was used without
        // another read.
        QCOMPARE(journalTexts(form.get()), keyDataLines());
    }
};

QTEST_MAIN(TestKeyTab)
#include "tst_keytab.moc"
