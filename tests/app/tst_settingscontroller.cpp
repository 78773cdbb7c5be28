// LoadSettings and SaveSettings on real controls and the real store. One file on purpose:
// every value of the settings table is loaded, saved and ordered here, over one logging store
// and one form; the edits between loads are in tst_settingsediting.cpp.
#include "SettingsForm.h"

#include <QDir>
#include <QTest>

using quill::SqliteSettingsStore;
using quill::ValueType;
using quilltest::Form;
using quilltest::openStore;

namespace {

// The real store, with a log of the values it was asked about or given, in order.
class LoggingStore : public SqliteSettingsStore {
public:
    // The list belongs to the caller and is held by reference, so it must outlive the store. One
    // list can also collect the calls of several stores opened one after another.
    LoggingStore(const QString& path, QStringList& log) : SqliteSettingsStore(path), log_(log) {}
    // The type query is noted under the same name as the reads, so a type check followed by a read
    // of that value gives one entry. The name is noted before the real call, so a call that fails
    // is logged too.
    ValueType valueType(const QString& name) override {
        note(name);
        return SqliteSettingsStore::valueType(name);
    }
    std::optional<QString> readString(const QString& name) override {
        note(name);
        return SqliteSettingsStore::readString(name);
    }
    std::optional<quint32> readDword(const QString& name) override {
        note(name);
        return SqliteSettingsStore::readDword(name);
    }
    std::optional<QByteArray> readBinary(const QString& name) override {
        note(name);
        return SqliteSettingsStore::readBinary(name);
    }
    bool writeString(const QString& name, const QString& value) override {
        note(name);
        return SqliteSettingsStore::writeString(name, value);
    }
    bool writeDword(const QString& name, quint32 value) override {
        note(name);
        return SqliteSettingsStore::writeDword(name, value);
    }
    bool writeBinary(const QString& name, const QByteArray& value) override {
        note(name);
        return SqliteSettingsStore::writeBinary(name, value);
    }
    bool deleteValue(const QString& name) override {
        // The dash tells a deletion from a write or read of the same name: deleting "User Name 3"
        // is logged as "-User Name 3".
        note(QStringLiteral("-") + name);
        return SqliteSettingsStore::deleteValue(name);
    }

private:
    // Consecutive calls about one value count once.
    void note(const QString& name) {
        // Only the last entry is compared, so a value returned to after another one is logged
        // again: the calls A, A, B, A give A, B, A. That is why loadOrder expects "User Name 1"
        // three times.
        if (log_.isEmpty() || log_.last() != name)
            log_.append(name);
    }
    QStringList& log_;
};

// The store is opened and dropped within the call, so the helper's own handle is gone before the
// controller opens the same path. A failed check marks the test as failed but returns only from
// this helper.
void plantString(const QString& path, const QString& name, const QString& value) {
    auto store = openStore(path);
    QVERIFY(store && store->writeString(name, value));
}
void plantDword(const QString& path, const QString& name, quint32 value) {
    auto store = openStore(path);
    QVERIFY(store && store->writeDword(name, value));
}
void plantBinary(const QString& path, const QString& name, const QByteArray& value) {
    auto store = openStore(path);
    QVERIFY(store && store->writeBinary(name, value));
}

} // namespace

class TestSettingsController : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void firstRun();
    void firstRunFolderCannotBeCreated();
    void existingFolderIsNotJournaled();
    void storedValuesReachTheControls();
    void wrongTypesAreSkipped_data();
    void wrongTypesAreSkipped();
    void keyTypeIndexSelectsExactText_data();
    void keyTypeIndexSelectsExactText();
    void saveWritesEveryValue();
    void commandLineLocationIsNotSaved();
    void loadOrder();
    void saveOrder();
    void keyThatCannotOpen();
    void negativeStoredIntervalIsRefused();
    void damagedStoreIsToldAndTheLoadGoesOn();
    void httpServerAddressIsRead();

private:
    std::unique_ptr<quilltest::StoreFolder> tmp;
    std::unique_ptr<Form> form;
};

// Each test and each data row gets its own folder and store path, so nothing saved by one reaches
// the next. The exchange folder is pointed inside it but not created, which leaves creating it to
// the load.
void TestSettingsController::init() {
    tmp = std::make_unique<quilltest::StoreFolder>();
    QVERIFY(tmp->dir.isValid());
    form = std::make_unique<Form>(tmp->store);
    form->ExchangeCatalogEdit1->setText(tmp->dir.filePath(QStringLiteral("ДанныеЭЦП")));
}

// The form goes first, since it was built on a store path inside the folder that is dropped after
// it.
void TestSettingsController::cleanup() {
    form.reset();
    tmp.reset();
}

// Nothing is planted, so the load meets an empty store. It must both fill the controls with
// defaults and write a first user back, which is checked through a second store opened on the same
// path.
void TestSettingsController::firstRun() {
    form->settings->LoadSettings();
    const QString folder = tmp->dir.filePath(QStringLiteral("ДанныеЭЦП"));
    QVERIFY(QDir(folder).exists());
    QCOMPARE(form->journal.lines,
             QStringList{QStringLiteral("Создан каталог обмена данными ") + folder});
    QCOMPARE(form->settings->ServerErrorInterval(), 60000);
    QCOMPARE(form->settings->responseTimeout(), 360000);
    QCOMPARE(form->CheckIntervalEdit->text(), QStringLiteral("5000"));
    QCOMPARE(form->settings->pollingInterval(), 5000);

    auto store = openStore(tmp->store);
    QVERIFY(store);
    QCOMPARE(store->readString(QStringLiteral("User Name 1")).value_or(QString()),
             QStringLiteral("Пользователь 1"));
    // The fallback 99 differs from the expected 0, so a missing value fails here instead of
    // passing as a stored zero.
    QCOMPARE(store->readDword(QStringLiteral("Current Device")).value_or(99), 0u);
    // The first user's cache data is written at once as 404 zero bytes, so the value exists with
    // its full length before anything has been put in it.
    QCOMPARE(store->readBinary(QStringLiteral("User Cache Data 1")).value_or(QByteArray()),
             QByteArray(404, '\0'));
    QCOMPARE(form->users->UserCount, 1);
    QCOMPARE(form->UserComboBox->currentText(), QStringLiteral("Пользователь 1"));
    QVERIFY(form->PasswordEdit->text().isEmpty());
    // The exchange folder was not saved by the load: the next start creates it again if gone.
    QVERIFY(!store->valueExists(QStringLiteral("Exchange Catalog 1")));
}

// A plain file stands where the parent folder should be, so creating the folder fails whatever
// rights the user running the test has. The load then empties the field and writes nothing to the
// journal.
void TestSettingsController::firstRunFolderCannotBeCreated() {
    QFile blocker(tmp->dir.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    form->ExchangeCatalogEdit1->setText(tmp->dir.filePath(QStringLiteral("file/ДанныеЭЦП")));
    form->settings->LoadSettings();
    QVERIFY(form->ExchangeCatalogEdit1->text().isEmpty());
    QVERIFY(form->journal.lines.isEmpty());
}

// The counterpart of firstRun: with the folder already there the same load adds no journal line,
// so the line is tied to the creation and not to the check.
void TestSettingsController::existingFolderIsNotJournaled() {
    QVERIFY(QDir().mkpath(form->ExchangeCatalogEdit1->text()));
    form->settings->LoadSettings();
    QVERIFY(form->journal.lines.isEmpty());
}

// The planted numbers differ from the defaults, so no default can pass for a loaded value: 7000
// against 5000, 30000 against 60000, 1000 against 360000.
void TestSettingsController::storedValuesReachTheControls() {
    plantString(tmp->store, QStringLiteral("Exchange Catalog 1"), QStringLiteral("/srv/обмен"));
    plantString(tmp->store, QStringLiteral("Key Type Index"), QStringLiteral("Жесткий диск"));
    plantDword(tmp->store, QStringLiteral("Check Interval"), 7000);
    plantString(tmp->store, QStringLiteral("Key File Name"), QStringLiteral("/keys/Key-6.dat"));
    plantDword(tmp->store, QStringLiteral("Server Error Interval"), 30000);
    plantDword(tmp->store, QStringLiteral("Response Timeout"), 1000);
    plantDword(tmp->store, QStringLiteral("File Exchange activated"), 2); // non-zero reads as true
    plantDword(tmp->store, QStringLiteral("Use Proxy Server"), 1);
    plantString(tmp->store, QStringLiteral("Proxy server name"), QStringLiteral("proxy.local"));
    plantString(tmp->store, QStringLiteral("Proxy server port"), QStringLiteral("3128"));
    plantDword(tmp->store, QStringLiteral("Data Exchange activated"), 1);
    form->settings->LoadSettings();
    QCOMPARE(form->ExchangeCatalogEdit1->text(), QStringLiteral("/srv/обмен"));
    // The store holds the entry's text, not its number. The load finds the entry with that text,
    // which is the third one, index 2.
    QCOMPARE(form->TypeIndexComboBox->currentIndex(), 2);
    QCOMPARE(form->CheckIntervalEdit->text(), QStringLiteral("7000"));
    // The list has exactly one element, so the load passes the polling interval on once.
    QCOMPARE(form->pollingIntervals, QList<int>{7000});
    QCOMPARE(form->KeyFileNameEdit->text(), QStringLiteral("/keys/Key-6.dat"));
    QCOMPARE(form->settings->ServerErrorInterval(), 30000);
    QCOMPARE(form->settings->responseTimeout(), 1000);
    QVERIFY(form->ActivateFileExchange->isChecked());
    QVERIFY(form->UseProxyServer->isChecked());
    QCOMPARE(form->ProxyServerNameEdit->text(), QStringLiteral("proxy.local"));
    QCOMPARE(form->ProxyServerPortEdit->text(), QStringLiteral("3128"));
    // Written, never read.
    QVERIFY(!form->ActivateDataExchange->isChecked());
    QVERIFY(form->journal.lines.isEmpty());
}

// Each row stores one value under a type other than the one the load expects for it. The names
// cover switches, numbers and texts, because each kind has its own reaction to a value that is
// skipped.
void TestSettingsController::wrongTypesAreSkipped_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("plantedType"); // 1 string, 4 dword, 3 binary

    QTest::newRow("Check Interval as text") << "Check Interval" << 1;
    QTest::newRow("Server Error Interval as text") << "Server Error Interval" << 1;
    QTest::newRow("Response Timeout as binary") << "Response Timeout" << 3;
    QTest::newRow("File Exchange activated as text") << "File Exchange activated" << 1;
    QTest::newRow("Use Proxy Server as text") << "Use Proxy Server" << 1;
    QTest::newRow("Exchange Catalog 1 as dword") << "Exchange Catalog 1" << 4;
    QTest::newRow("Key Type Index as dword") << "Key Type Index" << 4;
    QTest::newRow("Service Version as dword") << "Service Version" << 4;
    QTest::newRow("Key File Name as binary") << "Key File Name" << 3;
    QTest::newRow("Proxy server name as dword") << "Proxy server name" << 4;
    QTest::newRow("Proxy server port as dword") << "Proxy server port" << 4;
    QTest::newRow("Current Device as text") << "Current Device" << 1;
}

void TestSettingsController::wrongTypesAreSkipped() {
    QFETCH(QString, name);
    QFETCH(int, plantedType);
    // The planted contents would make sense if converted: the text "1", the number 1, or four
    // bytes. A load that converted instead of checking the type would therefore show up in the
    // controls. The byte array is given its length because the literal contains zeros, at which a
    // plain C string would end.
    if (plantedType == 1)
        plantString(tmp->store, name, QStringLiteral("1"));
    else if (plantedType == 4)
        plantDword(tmp->store, name, 1);
    else
        plantBinary(tmp->store, name, QByteArray("\x01\x00\x00\x00", 4));
    // Values read after it still arrive: the load goes on.
    plantString(tmp->store, QStringLiteral("Proxy server port"), QStringLiteral("8888"));
    // In this row the text 8888 written just above has replaced the wrongly typed value, so it is
    // planted once more. In the other rows the text stays and shows that the load got as far as
    // the port.
    if (name == QLatin1String("Proxy server port"))
        plantDword(tmp->store, name, 1);
    plantString(tmp->store, QStringLiteral("User Name 1"), QStringLiteral("Анна"));
    plantString(tmp->store, QStringLiteral("User Name 2"), QStringLiteral("Борис"));
    // Remembered before the load, since the field must keep its text both when the stored folder
    // has the wrong type and when none is stored.
    const QString catalog = form->ExchangeCatalogEdit1->text();

    form->settings->LoadSettings();

    QCOMPARE(form->CheckIntervalEdit->text(), QStringLiteral("5000"));
    // Without a readable interval nothing is passed on: the edit keeps its 5000 and the list of
    // forwarded intervals stays empty.
    QVERIFY(form->pollingIntervals.isEmpty());
    // A value of the wrong type is not treated like a missing one here. Missing gives the default
    // 60000, while a wrong type leaves 0. The response timeout below is 360000 in both cases.
    QCOMPARE(form->settings->ServerErrorInterval(),
             name == QLatin1String("Server Error Interval") ? 0 : 60000);
    QCOMPARE(form->settings->responseTimeout(), 360000);
    QVERIFY(!form->ActivateFileExchange->isChecked());
    QVERIFY(!form->UseProxyServer->isChecked());
    QCOMPARE(form->ExchangeCatalogEdit1->text(), catalog);
    QCOMPARE(form->TypeIndexComboBox->currentIndex(), 0);
    QVERIFY(form->KeyFileNameEdit->text().isEmpty());
    QVERIFY(form->ProxyServerNameEdit->text().isEmpty());
    QCOMPARE(form->ProxyServerPortEdit->text(),
             name == QLatin1String("Proxy server port") ? QString() : QStringLiteral("8888"));
    // Both planted names are counted in every row, including the one where "Current Device" is
    // text. The current user is then number 0, the first name.
    QCOMPARE(form->users->UserCount, 2);
    QCOMPARE(form->users->CurrentUser, 0);
    QCOMPARE(form->UserComboBox->currentText(), QStringLiteral("Анна"));
}

// The match is on the whole text and on case, so "usb" does not find "USB". A text without an
// entry clears the selection, which Qt reports as -1, while an empty text leaves the first entry
// selected.
void TestSettingsController::keyTypeIndexSelectsExactText_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("selected");
    QTest::newRow("exact") << "USB-флеш накопитель" << 1;
    QTest::newRow("other case") << "usb-флеш накопитель" << -1;
    QTest::newRow("entry gone") << "Дискета" << -1;
    QTest::newRow("empty changes nothing") << "" << 0;
}

void TestSettingsController::keyTypeIndexSelectsExactText() {
    QFETCH(QString, stored);
    QFETCH(int, selected);
    plantString(tmp->store, QStringLiteral("Key Type Index"), stored);
    // A combo box reports -1 at the lowest, so -2 can only mean that the callback did not run.
    int shownWith = -2;
    // The index is read inside the callback, during the load. Its equality with the final index
    // shows that the callback runs after the selection is made and not before.
    form->settings->typeIndexComboBoxChange = [&] {
        shownWith = form->TypeIndexComboBox->currentIndex();
    };
    form->settings->LoadSettings();
    QCOMPARE(form->TypeIndexComboBox->currentIndex(), selected);
    QCOMPARE(shownWith, selected);
}

// The load comes first, so the controls and the user list hold their defaults. Some are then
// changed, and the save must write both the changed ones and those left alone, such as the
// interval 5000 and the first user.
void TestSettingsController::saveWritesEveryValue() {
    form->settings->LoadSettings();
    form->ActivateDataExchange->setChecked(true);
    form->UseProxyServer->setChecked(true);
    form->ProxyServerNameEdit->setText(QStringLiteral("proxy"));
    form->ProxyServerPortEdit->setText(QStringLiteral("3128"));
    form->KeyFileNameEdit->setText(QStringLiteral("/k/Key-6.dat"));
    // The selection is saved as the entry's text. As the load looks for the text too, a change in
    // the order of the entries does not alter the saved choice.
    form->TypeIndexComboBox->setCurrentIndex(1);
    form->settings->setServerErrorInterval(45000);
    form->settings->setResponseTimeout(20000);
    form->settings->SaveSettings();

    auto store = openStore(tmp->store);
    QVERIFY(store);
    QCOMPARE(store->readString(QStringLiteral("Service Version")).value_or(QString()),
             QStringLiteral("02.05"));
    QCOMPARE(store->readString(QStringLiteral("Exchange Catalog 1")).value_or(QString()),
             form->ExchangeCatalogEdit1->text());
    // The fallback 9 is none of the numbers expected in this test, so a value that was not written
    // fails, even where 0 is expected.
    QCOMPARE(store->readDword(QStringLiteral("Data Exchange activated")).value_or(9), 1u);
    QCOMPARE(store->readDword(QStringLiteral("File Exchange activated")).value_or(9), 0u);
    QCOMPARE(store->readDword(QStringLiteral("Use Proxy Server")).value_or(9), 1u);
    QCOMPARE(store->readString(QStringLiteral("Proxy server name")).value_or(QString()),
             QStringLiteral("proxy"));
    QCOMPARE(store->readString(QStringLiteral("Proxy server port")).value_or(QString()),
             QStringLiteral("3128"));
    QCOMPARE(store->readDword(QStringLiteral("Check Interval")).value_or(9), 5000u);
    QCOMPARE(store->readString(QStringLiteral("Key Type Index")).value_or(QString()),
             QStringLiteral("USB-флеш накопитель"));
    QCOMPARE(store->readString(QStringLiteral("Key File Name")).value_or(QString()),
             QStringLiteral("/k/Key-6.dat"));
    QCOMPARE(store->readDword(QStringLiteral("Current Device")).value_or(9), 0u);
    QCOMPARE(store->readDword(QStringLiteral("Server Error Interval")).value_or(9), 45000u);
    QCOMPARE(store->readDword(QStringLiteral("Response Timeout")).value_or(9), 20000u);
    QCOMPARE(store->readString(QStringLiteral("User Name 1")).value_or(QString()),
             QStringLiteral("Пользователь 1"));
    QCOMPARE(store->valueType(QStringLiteral("User Cache Data 1")), ValueType::Binary);
}

// The callback plays the command line: it raises the flag and replaces the loaded key location in
// both controls. With the flag set the save must leave both stored values as they were, although
// the controls now show others.
void TestSettingsController::commandLineLocationIsNotSaved() {
    plantString(tmp->store, QStringLiteral("Key Type Index"), QStringLiteral("Жесткий диск"));
    plantString(tmp->store, QStringLiteral("Key File Name"), QStringLiteral("/saved/Key-6.dat"));
    form->settings->readCommandLine = [&] {
        form->settings->setKeyLocationFromCommandLine(true);
        form->TypeIndexComboBox->setCurrentIndex(0);
        form->KeyFileNameEdit->setText(QStringLiteral("/cmdline/Key-6.dat"));
    };
    form->settings->LoadSettings();
    form->settings->SaveSettings();
    auto store = openStore(tmp->store);
    QVERIFY(store);
    QCOMPARE(store->readString(QStringLiteral("Key Type Index")).value_or(QString()),
             QStringLiteral("Жесткий диск"));
    QCOMPARE(store->readString(QStringLiteral("Key File Name")).value_or(QString()),
             QStringLiteral("/saved/Key-6.dat"));
}

void TestSettingsController::loadOrder() {
    // With a name, a current number and cache data stored, the log shows the path for an existing
    // user. "User Name 2" is asked for, is absent, and no third name follows.
    plantString(tmp->store, QStringLiteral("User Name 1"), QStringLiteral("Анна"));
    plantDword(tmp->store, QStringLiteral("Current Device"), 0);
    plantBinary(tmp->store, QStringLiteral("User Cache Data 1"), QByteArray(404, '\0'));
    QStringList log;
    quill::UserWidgets uw{form->UserComboBox, form->PasswordEdit, form->AddUserButton,
                          form->RemoveUserButton};
    quill::UsersController users(uw, form->journal);
    // Only two widgets are handed over, yet the expected list names values without one here, such
    // as the proxy name. The store is asked about them all the same.
    quill::SettingsWidgets sw;
    sw.ExchangeCatalogEdit1 = form->ExchangeCatalogEdit1;
    sw.CheckIntervalEdit = form->CheckIntervalEdit;
    // The form's own controller is not used, because this one needs a factory that returns the
    // logging store. The factory captures the log by reference, so the order is kept whichever
    // store object is asked.
    quill::SettingsController settings(
        sw, users, form->journal, [&] { return std::make_unique<LoggingStore>(tmp->store, log); });
    // Both callbacks put a marker into the same log, which fixes their place among the reads.
    settings.readCommandLine = [&] { log.append(QStringLiteral("<command line>")); };
    settings.typeIndexComboBoxChange = [&] { log.append(QStringLiteral("<key location>")); };
    settings.LoadSettings();
    // The command line comes after "Key Type Index" and "Key File Name", so it can replace a saved
    // key location. The key location is shown at the very end, when both sources have had their
    // say.
    const QStringList expected = {
        "Exchange Catalog 1",   "Key Type Index",
        "Service Version",      "Check Interval",
        "Key File Name",
        "HTTP Server Address",  // not in the table: the server's address, before it starts
        "HTTP Allowed Origins", // not in the table either: the server's, before it starts
        "<command line>",       "Server Error Interval",
        "Response Timeout",     "File Exchange activated",
        "Use Proxy Server",     "Proxy server name",
        "Proxy server port",    "User Name 1",
        "Current Device",       "User Name 1",
        "User Cache Data 1",    "User Name 1",
        "User Name 2",          "<key location>"};
    QCOMPARE(log, expected);
}

void TestSettingsController::saveOrder() {
    QStringList log;
    quill::UserWidgets uw{form->UserComboBox, form->PasswordEdit, form->AddUserButton,
                          form->RemoveUserButton};
    quill::UsersController users(uw, form->journal);
    // No load runs here, so the users to save come from the combo box: two entries give the pairs
    // numbered 1 and 2.
    form->UserComboBox->addItems({QStringLiteral("Анна"), QStringLiteral("Борис")});
    quill::SettingsWidgets sw;
    sw.ExchangeCatalogEdit1 = form->ExchangeCatalogEdit1;
    quill::SettingsController settings(
        sw, users, form->journal, [&] { return std::make_unique<LoggingStore>(tmp->store, log); });
    settings.SaveSettings();
    QStringList expected = {"Service Version",         "Exchange Catalog 1",
                            "Data Exchange activated", "File Exchange activated",
                            "Use Proxy Server",        "Proxy server name",
                            "Proxy server port",       "Check Interval",
                            "Key Type Index",          "Key File Name",
                            "Current Device",          "Server Error Interval",
                            "Response Timeout",        "User Name 1",
                            "User Cache Data 1",       "User Name 2",
                            "User Cache Data 2"};
    // The numbers after the last user are deleted, so a list that has become shorter does not
    // bring old users back. Here that is 3 to 51, 49 numbers with two values each: 98 deletions
    // after the 17 writes. They are logged although nothing is stored under those names.
    for (int n = 3; n <= 51; ++n)
        expected << QStringLiteral("-User Name %1").arg(n)
                 << QStringLiteral("-User Cache Data %1").arg(n);
    QCOMPARE(log, expected);

    // In shared mode the users are neither written nor deleted, nor the current one's number.
    log.clear();
    users.SharedMode = true;
    settings.SaveSettings();
    // The first 13 names are those before the users, "Service Version" to "Response Timeout".
    // Taking out "Current Device" leaves 12.
    expected = expected.mid(0, 13);
    expected.removeOne(QStringLiteral("Current Device"));
    QCOMPARE(log, expected);
}

// A plain file stands in place of the store's parent folder, so the store cannot be opened. The
// load still has to run both callbacks, and the save must end without creating a store.
void TestSettingsController::keyThatCannotOpen() {
    QFile blocker(tmp->dir.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The form already exists at this point, so the new path takes effect only because it is
    // looked up when a store is opened.
    form->storePath = tmp->dir.filePath(QStringLiteral("file/settings.db"));
    bool commandLineRead = false;
    bool keyLocationShown = false;
    form->settings->readCommandLine = [&] { commandLineRead = true; };
    form->settings->typeIndexComboBoxChange = [&] { keyLocationShown = true; };
    form->settings->LoadSettings();
    // The command line is read all the same: HTTP-server mode must not hang on the store.
    QVERIFY(commandLineRead);
    QVERIFY(keyLocationShown);
    // The box shows the default name, but no user is counted.
    QCOMPARE(form->users->UserCount, 0);
    QCOMPARE(form->UserComboBox->currentText(), QStringLiteral("Пользователь 1"));
    // The default 60000 belongs to a store that opened without the value. With no store at all the
    // interval stays 0, and the exchange folder is not created either.
    QCOMPARE(form->settings->ServerErrorInterval(), 0);
    QVERIFY(!QDir(form->ExchangeCatalogEdit1->text()).exists());
    form->settings->SaveSettings();
    QVERIFY(!QFileInfo::exists(form->storePath));
}

void TestSettingsController::damagedStoreIsToldAndTheLoadGoesOn() {
    {
        // The inner block closes the file, so all its bytes are written before the load opens the
        // path. The repeated byte does not form the header an SQLite database begins with, so the
        // file cannot be read as one.
        QFile garbage(tmp->store);
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(5000, '\x5a'));
    }
    bool commandLineRead = false;
    QStringList red;
    form->settings->readCommandLine = [&] { commandLineRead = true; };
    form->settings->reportStoreTrouble = [&](const QString& text) { red << text; };
    form->settings->LoadSettings();
    QVERIFY(commandLineRead);
    // The trouble is told exactly once, with the name under which the damaged file was kept. The
    // journal must contain the same text; its lines are joined because other entries may stand
    // beside it.
    QCOMPARE(red.size(), 1);
    QVERIFY(red.first().contains(QStringLiteral("settings.db.damaged-")));
    QVERIFY(form->journal.lines.join(u'\n').contains(red.first()));
    // A fresh store took its place: the first run's values are in it.
    QCOMPARE(form->settings->ServerErrorInterval(), 60000);
    QVERIFY(openStore(tmp->store)->valueExists(QStringLiteral("Current Device")));
}

void TestSettingsController::httpServerAddressIsRead() {
    QString seenAtCommandLine;
    // The address is taken inside the callback, so the test sees what is known at that moment and
    // not merely after the load.
    form->settings->readCommandLine = [&] {
        seenAtCommandLine = form->settings->httpServerAddress();
    };
    form->settings->LoadSettings();
    // Without a stored address the result is an empty string, not a default address.
    QCOMPARE(seenAtCommandLine, QString());
    // The spaces around the address are planted on purpose. The load gives it out trimmed, while
    // the stored text must still have its spaces after a save, since the save does not write this
    // value.
    plantString(tmp->store, QStringLiteral("HTTP Server Address"), QStringLiteral(" 127.0.0.1 "));
    form->settings->LoadSettings();
    // Known before the command line starts the server.
    QCOMPARE(seenAtCommandLine, QStringLiteral("127.0.0.1"));
    form->settings->SaveSettings();
    QCOMPARE(openStore(tmp->store)
                 ->readString(QStringLiteral("HTTP Server Address"))
                 .value_or(QString()),
             QStringLiteral(" 127.0.0.1 "));
}

void TestSettingsController::negativeStoredIntervalIsRefused() {
    // The store keeps unsigned numbers, so -5 goes in as 4294967291. Read as a signed number it is
    // -5 again, and that is the form the journal must show.
    plantDword(tmp->store, QStringLiteral("Check Interval"), quint32(-5));
    plantString(tmp->store, QStringLiteral("Proxy server name"), QStringLiteral("after"));
    form->settings->LoadSettings();
    QCOMPARE(form->CheckIntervalEdit->text(), QStringLiteral("5000"));
    QVERIFY(form->pollingIntervals.isEmpty());
    // The proxy name is read after the interval, so its arrival shows that the refusal did not end
    // the load.
    QCOMPARE(form->ProxyServerNameEdit->text(), QStringLiteral("after"));
    QCOMPARE(form->journal.lines.size(), 2); // the folder, then the refusal
    QVERIFY(form->journal.lines[1].contains(QStringLiteral("-5")));
}

// The class is defined only in this source file, so the caller gets it as a plain QObject and owns
// it.
std::unique_ptr<QObject> makeSettingsControllerTests() {
    return std::make_unique<TestSettingsController>();
}
#include "tst_settingscontroller.moc"
