// What the user edits between loads: the typed polling interval and the folder picker, which
// saves at once.
#include "FolderPicker.h"
#include "SettingsForm.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

using quilltest::Form;
using quilltest::openStore;

class TestSettingsEditing : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void typedInterval_data();
    void typedInterval();
    void folderPickerSavesAll();
    void folderPickerCancelled();
    void folderPickerCreatesNamedFolder();
    void folderPickerTypedNewFolderThenEnter_data();
    void folderPickerTypedNewFolderThenEnter();

private:
    std::unique_ptr<quilltest::StoreFolder> tmp;
    std::unique_ptr<Form> form;
};

void TestSettingsEditing::init() {
    tmp = std::make_unique<quilltest::StoreFolder>();
    QVERIFY(tmp->dir.isValid());
    form = std::make_unique<Form>(tmp->store);
    form->ExchangeCatalogEdit1->setText(tmp->dir.filePath(QStringLiteral("ДанныеЭЦП")));
}

void TestSettingsEditing::cleanup() {
    form.reset();
    tmp.reset();
}

void TestSettingsEditing::typedInterval_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<int>>("intervals");
    QTest::addColumn<QString>("fieldAfter");
    QTest::addColumn<int>("journalLines");
    QTest::newRow("number") << "7000" << QList<int>{7000} << "7000" << 0;
    QTest::newRow("zero never fires") << "0" << QList<int>{0} << "0" << 0;
    QTest::newRow("junk is zero") << "12a" << QList<int>{0} << "12a" << 0;
    QTest::newRow("negative refused") << "-100" << QList<int>{} << "5000" << 1;
}

void TestSettingsEditing::typedInterval() {
    QFETCH(QString, typed);
    QFETCH(QList<int>, intervals);
    QFETCH(QString, fieldAfter);
    QFETCH(int, journalLines);
    form->CheckIntervalEdit->setText(typed);
    QCOMPARE(form->pollingIntervals, intervals);
    QCOMPARE(form->CheckIntervalEdit->text(), fieldAfter);
    QCOMPARE(form->settings->pollingInterval(), intervals.isEmpty() ? 5000 : intervals.last());
    QCOMPARE(form->journal.lines.size(), journalLines);
}

void TestSettingsEditing::folderPickerSavesAll() {
    const QString chosen = tmp->dir.filePath(QStringLiteral("picked"));
    QVERIFY(QDir().mkpath(chosen));
    QString startedAt;
    form->settings->chooseFolder = [&](const QString& start) {
        startedAt = start;
        return chosen;
    };
    form->ProxyServerNameEdit->setText(QStringLiteral("proxy.changed"));
    form->BitBtn1->click();
    // The field's folder does not exist: the dialog starts at the home folder.
    QCOMPARE(startedAt, QDir::homePath());
    QCOMPARE(form->ExchangeCatalogEdit1->text(), chosen);
    auto store = openStore(tmp->store);
    QVERIFY(store);
    QCOMPARE(store->readString(QStringLiteral("Exchange Catalog 1")).value_or(QString()), chosen);
    QCOMPARE(store->readString(QStringLiteral("Proxy server name")).value_or(QString()),
             QStringLiteral("proxy.changed"));
    QCOMPARE(store->readString(QStringLiteral("Service Version")).value_or(QString()),
             QStringLiteral("02.05"));

    // A second pick starts at the field's folder, which exists now.
    form->BitBtn1->click();
    QCOMPARE(startedAt, chosen);
}

void TestSettingsEditing::folderPickerCancelled() {
    const QString before = form->ExchangeCatalogEdit1->text();
    form->BitBtn1->click();
    QCOMPARE(form->ExchangeCatalogEdit1->text(), before);
    QCOMPARE(form->saves, 0);
    QVERIFY(!QFileInfo::exists(tmp->store));
}

void TestSettingsEditing::folderPickerCreatesNamedFolder() {
    const QString named = tmp->dir.filePath(QStringLiteral("new/обмен"));
    form->settings->chooseFolder = [&](const QString&) { return named; };
    QStringList asked;
    form->settings->confirmCreateFolder = [&](const QString& question) {
        asked << question;
        return asked.size() > 1; // No the first time, Yes the second
    };
    form->settings->BitBtn1Click();
    QVERIFY(!QDir(named).exists());
    QCOMPARE(form->saves, 0);
    form->settings->BitBtn1Click();
    QVERIFY(QDir(named).exists());
    QCOMPARE(form->ExchangeCatalogEdit1->text(), named);
    QCOMPARE(form->saves, 1);
    QCOMPARE(asked.size(), 2);
}

// The real dialog: the user types the full path of a folder into the name field and presses
// Enter, which must do what "Выбрать" does.
void TestSettingsEditing::folderPickerTypedNewFolderThenEnter_data() {
    QTest::addColumn<QString>("relative");
    QTest::addColumn<int>("key");
    QTest::newRow("new folder, Return") << "новий/обмін" << int(Qt::Key_Return);
    QTest::newRow("new folder, Enter on the keypad") << "new" << int(Qt::Key_Enter);
    QTest::newRow("existing folder, Return") << "" << int(Qt::Key_Return);
    // The completer's list is open on Enter.
    QTest::newRow("new folder, the start of an existing one") << "обмін" << int(Qt::Key_Return);
}

void TestSettingsEditing::folderPickerTypedNewFolderThenEnter() {
    QFETCH(QString, relative);
    QFETCH(int, key);
    const QString typed = relative.isEmpty() ? tmp->dir.path() : tmp->dir.filePath(relative);
    QVERIFY(QDir().mkpath(tmp->dir.filePath(QStringLiteral("обмін-старий"))));
    form->settings->chooseFolder = [](const QString& start) {
        return quill::FolderPicker::choose(nullptr, start);
    };
    QStringList asked;
    form->settings->confirmCreateFolder = [&](const QString& question) {
        asked << question;
        return true;
    };
    bool typedIn = false;
    QPointer<QWidget> picker;
    // Timers of this test's own: none fires once it has ended.
    QTimer typing;
    typing.setSingleShot(true);
    QObject::connect(&typing, &QTimer::timeout, [&] {
        picker = QApplication::activeModalWidget();
        auto* name =
            picker ? picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        if (!name)
            return;
        // As on a desktop: the dialog is the active window and its name field has the focus.
        picker->activateWindow();
        if (!QTest::qWaitForWindowActive(picker))
            return;
        name->setFocus();
        name->clear();
        // Key by key, as typed; Cyrillic letters too, which keyClicks cannot send.
        for (const QChar c : typed)
            QTest::sendKeyEvent(QTest::Click, name, Qt::Key_unknown, QString(c), Qt::NoModifier);
        // The folder model and the completer catch up, as between a person's keys.
        QTest::qWait(100);
        QTest::keyClick(name, Qt::Key(key));
        typedIn = true;
    });
    typing.start(0);
    // A dialog that ignored the key would wait for ever: it is closed after a while.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(picker.data()); dialog && dialog->isVisible())
            dialog->reject();
    });
    giveUp.start(5000);
    form->BitBtn1->click();
    QVERIFY(typedIn);
    QVERIFY(!picker || !picker->isVisible());
    if (relative.isEmpty()) {
        QVERIFY(asked.isEmpty());
    } else {
        QCOMPARE(asked, QStringList(QStringLiteral("Каталог ") + typed +
                                    QStringLiteral(" не существует. Создать его?")));
        QVERIFY(QFileInfo(typed).isDir());
    }
    QCOMPARE(form->ExchangeCatalogEdit1->text(), QDir::toNativeSeparators(typed));
    QCOMPARE(form->saves, 1);
}

std::unique_ptr<QObject> makeSettingsEditingTests() {
    return std::make_unique<TestSettingsEditing>();
}

#include "tst_settingsediting.moc"
