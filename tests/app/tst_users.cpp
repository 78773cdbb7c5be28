// The users and their cached passwords, driven on real controls with the real store.
// Passwords are compared with QVERIFY so that they never appear in the output.
#include "SettingsForm.h"

#include "UserCache.h"

#include <QApplication>
#include <QTest>

using quill::ValueType;
using quilltest::Form;
using quilltest::openStore;
using quilltest::storedPassword;

namespace {

// Drives the list of users and their cached passwords through real controls and checks both the
// controllers' state and what reached the store. A test plants values in a fresh store, calls
// restart() to build a form and load them, acts on the controls, and then opens the store again or
// restarts once more to see what was kept. Names and passwords are stored under numbers from one,
// while CurrentUser, the list and the stored "Current Device" count from zero, so user 3 is index
// 2. Each test has its own store folder.
QByteArray cacheOf(const QString& password) {
    quill::UserCacheBuffer buffer{};
    quill::EncodeUserCache(buffer, password);
    return quill::UserCacheToBytes(buffer);
}

// Stores users "Сотрудник 1".."Сотрудник n" with passwords "pw1".."pwn".
void plantUsers(const QString& path, int n, quint32 current = 0) {
    auto store = openStore(path);
    // A failing QVERIFY returns only from this helper, so the calling test goes on and fails at
    // its own checks.
    QVERIFY(store && store->beginSave());
    for (int i = 1; i <= n; ++i) {
        store->writeString(QStringLiteral("User Name %1").arg(i),
                           QStringLiteral("Сотрудник %1").arg(i));
        store->writeBinary(QStringLiteral("User Cache Data %1").arg(i),
                           cacheOf(QStringLiteral("pw%1").arg(i)));
    }
    // The index counts from zero: with current 2 the selected user is "Сотрудник 3". It is not
    // checked against n, which lets a test plant an index outside the list.
    store->writeDword(QStringLiteral("Current Device"), current);
    QVERIFY(store->commitSave());
}

// Every user value of the store with its data, to see that nothing changed.
QStringList userValues(const QString& path) {
    QStringList out;
    auto store = openStore(path);
    if (!store)
        return out;
    for (const quill::ValueInfo& v : store->listValues()) {
        if (!v.name.startsWith(QLatin1String("User")) && v.name != QLatin1String("Current Device"))
            continue;
        // The typed reads that follow replace this result when they succeed, so a value is
        // compared by its content whatever its type.
        QByteArray data = store->readBinary(v.name).value_or(QByteArray());
        if (auto s = store->readString(v.name))
            data = s->toUtf8();
        if (auto d = store->readDword(v.name))
            data = QByteArray::number(*d);
        // Hex makes text and binary data comparable as plain strings: a Current Device of 1
        // becomes the digit "1" and then "31".
        out << v.name + QLatin1Char('=') + QString::fromLatin1(data.toHex());
    }
    return out;
}

} // namespace

class TestUsers : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void olderClearPasswordIsMigrated();
    void longestPasswordSurvivesRestart();
    void tooLongPasswordIsRefused();
    void maskCharacterCutsStoredPassword();
    void shortAfterLongLeavesNoTrace();
    void addUpToFifty();
    void removeLastAndFirst_data();
    void removeLastAndFirst();
    void removeAskedAndRefused();
    void fiftyOneStoredUsers();
    void currentDeviceOutsideList();
    void brokenCacheGivesEmptyPassword_data();
    void brokenCacheGivesEmptyPassword();
    void sharedModeStoresNothing();
    void typingRenamesAndSaves();
    void pickingAUserShowsPassword();
    void focusLeavingSavesPassword();
    void keyAccessLoopDoesNotSave();

private:
    // Stands for a new start of the program: a new form on the same store, then a load. Whatever
    // the old form held only in memory is lost, so a value seen afterwards came from the store.
    void restart() {
        form = std::make_unique<Form>(tmp->store);
        form->ExchangeCatalogEdit1->setText(tmp->dir.path());
        form->settings->LoadSettings();
    }
    std::unique_ptr<quilltest::StoreFolder> tmp;
    std::unique_ptr<Form> form;
};

// No form is built here, because a test has to plant its stored values before restart() loads
// them.
void TestUsers::init() {
    tmp = std::make_unique<quilltest::StoreFolder>();
    QVERIFY(tmp->dir.isValid());
}

// The form was built on a path inside the temporary folder, so it goes before the folder does.
void TestUsers::cleanup() {
    form.reset();
    tmp.reset();
}

void TestUsers::olderClearPasswordIsMigrated() {
    {
        // The inner scope closes this handle before the form opens the same store.
        auto store = openStore(tmp->store);
        QVERIFY(store);
        store->writeString(QStringLiteral("User Name 1"), QStringLiteral("Анна"));
        store->writeString(QStringLiteral("User Device 1"), QStringLiteral("старый-пароль"));
    }
    restart();
    QVERIFY(form->PasswordEdit->text() == QStringLiteral("старый-пароль"));
    QVERIFY(form->users->UserPasswords[0] == QStringLiteral("старый-пароль"));
    auto store = openStore(tmp->store);
    // The test itself saves nothing, so the load alone must have moved the password: the clear
    // text is gone and the binary value has taken its place.
    QVERIFY(!store->valueExists(QStringLiteral("User Device 1")));
    QCOMPARE(store->valueType(QStringLiteral("User Cache Data 1")), ValueType::Binary);
    QVERIFY(storedPassword(tmp->store, 1) == QStringLiteral("старый-пароль"));
}

void TestUsers::longestPasswordSurvivesRestart() {
    restart();
    // Exactly 100 characters, the longest allowed. The letters lie outside Latin-1 and the last
    // character differs, so both a lossy conversion and a cut at the end would show.
    const QString password = QString(99, QChar(u'ї')) + QLatin1Char('!');
    form->PasswordEdit->setText(password);
    form->users->PasswordEditExit();
    restart();
    QVERIFY(form->PasswordEdit->text() == password);
}

void TestUsers::tooLongPasswordIsRefused() {
    plantUsers(tmp->store, 1);
    restart();
    const int savesBefore = form->saves;
    // One character over the limit. The whole change must be undone: no save, one journal line
    // naming the limit, and the old password back in memory, field and store.
    form->PasswordEdit->setText(QString(101, QChar(u'x')));
    form->users->PasswordEditExit();
    QCOMPARE(form->saves, savesBefore);
    QCOMPARE(form->journal.lines.size(), 1);
    QVERIFY(form->journal.lines[0].contains(QStringLiteral("100")));
    QVERIFY(form->users->UserPasswords[0] == QStringLiteral("pw1"));
    QVERIFY(form->PasswordEdit->text() == QStringLiteral("pw1"));
    QVERIFY(storedPassword(tmp->store, 1) == QStringLiteral("pw1"));
}

// Pins down a limit of the stored form: five characters are typed with the mask character in the
// middle, and after a restart only the two before it come back.
void TestUsers::maskCharacterCutsStoredPassword() {
    restart();
    form->PasswordEdit->setText(QStringLiteral("ab") + QChar(char16_t(quill::kUserCacheMask)) +
                                QStringLiteral("cd"));
    form->users->PasswordEditExit();
    restart();
    QVERIFY(form->PasswordEdit->text() == QStringLiteral("ab"));
}

void TestUsers::shortAfterLongLeavesNoTrace() {
    restart();
    form->PasswordEdit->setText(QString(100, QChar(u'z')));
    form->users->PasswordEditExit();
    // The second, shorter password is saved over the first without a restart, which is when
    // remains of the long one could survive.
    form->PasswordEdit->setText(QStringLiteral("ab"));
    form->users->PasswordEditExit();
    auto store = openStore(tmp->store);
    const QByteArray bytes =
        store->readBinary(QStringLiteral("User Cache Data 1")).value_or(QByteArray());
    QCOMPARE(bytes.size(), 404);
    // Of the 404 bytes the first 8 are left for "ab", and the other 396 must be zero; a single
    // leftover of the 100 letters would show here.
    QCOMPARE(bytes.mid(8), QByteArray(396, '\0'));
}

void TestUsers::addUpToFifty() {
    // Two below the limit, so the first click leaves room for one more and the second reaches
    // fifty.
    plantUsers(tmp->store, 48);
    restart();
    QVERIFY(form->AddUserButton->isEnabled());
    form->AddUserButton->click();
    QCOMPARE(form->users->UserCount, 49);
    // Index 48 is user 49: the new user is selected at once.
    QCOMPARE(form->users->CurrentUser, 48);
    QCOMPARE(form->UserComboBox->currentText(), QStringLiteral("Пользователь 49"));
    QCOMPARE(form->UserComboBox->currentIndex(), 48);
    QVERIFY(form->PasswordEdit->text().isEmpty());
    QVERIFY(form->AddUserButton->isEnabled());
    form->AddUserButton->click();
    QCOMPARE(form->users->UserCount, 50);
    QVERIFY(!form->AddUserButton->isEnabled());
    auto store = openStore(tmp->store);
    QCOMPARE(store->readString(QStringLiteral("User Name 50")).value_or(QString()),
             QStringLiteral("Пользователь 50"));
    QVERIFY(storedPassword(tmp->store, 50) == QString());
    // Closes the test's own handle before the form saves again.
    store.reset();

    // Removing one leaves the button disabled until the next start.
    form->users->confirm = [](const QString&) { return true; };
    form->RemoveUserButton->click();
    QCOMPARE(form->users->UserCount, 49);
    QVERIFY(!form->AddUserButton->isEnabled());
    restart();
    QCOMPARE(form->users->UserCount, 49);
    QVERIFY(form->AddUserButton->isEnabled());

    // Fifty stored users: disabled at start.
    form->AddUserButton->click();
    // The user added by the click was saved at once, so the new form finds fifty in the store.
    restart();
    QCOMPARE(form->users->UserCount, 50);
    QVERIFY(!form->AddUserButton->isEnabled());
}

void TestUsers::removeLastAndFirst_data() {
    QTest::addColumn<int>("current");
    QTest::addColumn<QStringList>("namesAfter");
    QTest::addColumn<int>("currentAfter");
    QTest::addColumn<QString>("passwordAfter");
    QTest::newRow("last: the one before")
        << 2 << QStringList{"Сотрудник 1", "Сотрудник 2"} << 1 << "pw2";
    QTest::newRow("first: the new first")
        << 0 << QStringList{"Сотрудник 2", "Сотрудник 3"} << 0 << "pw2";
    // The index stays and the user behind it changes: removing index 1 of three leaves users 1 and
    // 3, and index 1 now means user 3 with pw3. Only removing the last user moves the index, from
    // 2 to 1.
    QTest::newRow("middle: the next moves up")
        << 1 << QStringList{"Сотрудник 1", "Сотрудник 3"} << 1 << "pw3";
}

void TestUsers::removeLastAndFirst() {
    QFETCH(int, current);
    QFETCH(QStringList, namesAfter);
    QFETCH(int, currentAfter);
    QFETCH(QString, passwordAfter);
    plantUsers(tmp->store, 3, quint32(current));
    restart();
    QString asked;
    form->users->confirm = [&](const QString& question) {
        asked = question;
        return true;
    };
    form->RemoveUserButton->click();
    // The question names the user, whose number is one more than the index.
    QCOMPARE(asked,
             QStringLiteral("Удалить информацию о Сотрудник %1 и его пароль?").arg(current + 1));
    QCOMPARE(form->users->UserCount, 2);
    QCOMPARE(form->users->CurrentUser, currentAfter);
    QCOMPARE(form->UserComboBox->currentText(), namesAfter[currentAfter]);
    QVERIFY(form->PasswordEdit->text() == passwordAfter);
    // The place behind the last user is emptied, so no password of a removed or moved user stays
    // in memory.
    QVERIFY(form->users->UserPasswords[2].isEmpty());

    // Saved at once; the number no longer used is gone.
    auto store = openStore(tmp->store);
    QVERIFY(!store->valueExists(QStringLiteral("User Name 3")));
    QVERIFY(!store->valueExists(QStringLiteral("User Cache Data 3")));
    // The fallback 9 can never be a right answer here, so a missing value fails the check instead
    // of passing as index 0.
    QCOMPARE(store->readDword(QStringLiteral("Current Device")).value_or(9), quint32(currentAfter));
    store.reset();
    // Loads again to show that the names and passwords moved up together in the store and not only
    // on the screen.
    restart();
    QStringList names;
    for (int i = 0; i < form->UserComboBox->count(); ++i)
        names << form->UserComboBox->itemText(i);
    QCOMPARE(names, namesAfter);
    QVERIFY(form->PasswordEdit->text() == passwordAfter);
}

void TestUsers::removeAskedAndRefused() {
    plantUsers(tmp->store, 2);
    restart();
    int asked = 0;
    form->users->confirm = [&](const QString&) {
        ++asked;
        return false;
    };
    // Taken after the restart, so that saves made while loading do not count.
    const int savesBefore = form->saves;
    form->RemoveUserButton->click();
    QCOMPARE(asked, 1);
    QCOMPARE(form->users->UserCount, 2);
    QCOMPARE(form->UserComboBox->count(), 2);
    QCOMPARE(form->saves, savesBefore);

    // With one user left the button does nothing, and asks nothing.
    form->users->confirm = [&](const QString&) {
        ++asked;
        return true;
    };
    form->RemoveUserButton->click();
    QCOMPARE(form->users->UserCount, 1);
    form->RemoveUserButton->click();
    // The count went from one to two with the confirmed removal; the last click, with a single
    // user left, did not ask again.
    QCOMPARE(asked, 2);
    QCOMPARE(form->users->UserCount, 1);
    QCOMPARE(form->UserComboBox->count(), 1);
}

void TestUsers::fiftyOneStoredUsers() {
    // One user more than is ever read, with the last readable one, index 50, selected.
    plantUsers(tmp->store, 52, 50);
    restart();
    QCOMPARE(form->users->UserCount, 51);
    QCOMPARE(form->UserComboBox->count(), 51);
    QCOMPARE(form->users->CurrentUser, 50);
    QVERIFY(form->PasswordEdit->text() == QStringLiteral("pw51"));
    // At exactly fifty the button is disabled, but at 51 it is enabled; the click then changes
    // neither the count nor the list.
    QVERIFY(form->AddUserButton->isEnabled());
    form->AddUserButton->click();
    QCOMPARE(form->users->UserCount, 51);
    QCOMPARE(form->UserComboBox->count(), 51);
    // A save keeps all 51 (nothing is deleted when the list holds more than 50).
    form->settings->SaveSettings();
    auto store = openStore(tmp->store);
    QVERIFY(store->valueExists(QStringLiteral("User Name 51")));
    QVERIFY(store->valueExists(QStringLiteral("User Name 52"))); // never read, never touched
}

void TestUsers::currentDeviceOutsideList() {
    // Index 7 does not exist in a list of two, so the load falls back to the first user.
    plantUsers(tmp->store, 2, 7);
    restart();
    QCOMPARE(form->users->CurrentUser, 0);
    QCOMPARE(form->UserComboBox->currentText(), QStringLiteral("Сотрудник 1"));
    QVERIFY(form->PasswordEdit->text() == QStringLiteral("pw1"));
}

void TestUsers::brokenCacheGivesEmptyPassword_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("text") << 1;
    QTest::newRow("403 bytes") << 2;
    QTest::newRow("405 bytes") << 3;
}

// A damaged cache costs only its own password: the user stays in the list and the next user's
// password is still read.
void TestUsers::brokenCacheGivesEmptyPassword() {
    QFETCH(int, kind);
    plantUsers(tmp->store, 2, 0);
    {
        auto store = openStore(tmp->store);
        const QString name = QStringLiteral("User Cache Data 1");
        // Kind 1 stores text where binary data is expected. Kind 2 cuts the 404 bytes to 403, and
        // kind 3 adds two zero bytes to that cut, giving 405, one too many.
        if (kind == 1)
            store->writeString(name, QStringLiteral("pw1"));
        else
            store->writeBinary(name, cacheOf(QStringLiteral("pw1")).left(403) +
                                         (kind == 3 ? QByteArray(2, '\0') : QByteArray()));
    }
    restart();
    QCOMPARE(form->users->UserCount, 2);
    QVERIFY(form->PasswordEdit->text().isEmpty());
    QVERIFY(form->users->UserPasswords[1] == QStringLiteral("pw2"));
}

void TestUsers::sharedModeStoresNothing() {
    plantUsers(tmp->store, 2, 1);
    const QStringList before = userValues(tmp->store);
    // Does by hand what restart() does, because the command line hook has to be set before the
    // load that calls it.
    form = std::make_unique<Form>(tmp->store);
    form->ExchangeCatalogEdit1->setText(tmp->dir.path());
    form->settings->readCommandLine = [&] { form->settings->setSharedMode(true); };
    form->settings->LoadSettings();
    QCOMPARE(form->UserComboBox->currentText(), QStringLiteral("Общественный режим работы"));
    QCOMPARE(form->UserComboBox->count(), 1);
    QVERIFY(!form->UserComboBox->isEnabled());
    QVERIFY(!form->AddUserButton->isEnabled());
    QVERIFY(!form->RemoveUserButton->isEnabled());
    // The store holds two users with the second selected, yet the form shows one entry at index 0:
    // the stored list is not used in this mode.
    QCOMPARE(form->users->UserCount, 1);
    QCOMPARE(form->users->CurrentUser, 0);

    // A typed password is kept for the key reading, not saved, and gone after the next save.
    const int savesBefore = form->saves;
    form->PasswordEdit->setText(QStringLiteral("typed"));
    form->users->PasswordEditExit();
    QCOMPARE(form->saves, savesBefore);
    QVERIFY(form->users->UserPasswords[0] == QStringLiteral("typed"));
    // An explicit save empties the password field and the memory, and the comparison below shows
    // that it left the stored users as they were.
    form->settings->SaveSettings();
    QVERIFY(form->PasswordEdit->text().isEmpty());
    QVERIFY(form->users->UserPasswords[0].isEmpty());
    QCOMPARE(userValues(tmp->store), before);
}

void TestUsers::typingRenamesAndSaves() {
    plantUsers(tmp->store, 2, 1);
    restart();
    QLineEdit* edit = form->UserComboBox->lineEdit();
    QVERIFY(edit);
    // With the whole name selected, the first key replaces it instead of adding to it.
    edit->selectAll();
    const int savesBefore = form->saves;
    QTest::keyClicks(edit, QStringLiteral("Ira"));
    QCOMPARE(form->saves, savesBefore + 3); // a save with every keystroke
    QCOMPARE(form->UserComboBox->count(), 2);
    QCOMPARE(form->UserComboBox->itemText(1), QStringLiteral("Ira"));
    QCOMPARE(form->UserComboBox->itemText(0), QStringLiteral("Сотрудник 1"));
    // The list entry is rewritten with each key; the cursor must still stand after the third
    // letter, or the next one would land in the wrong place.
    QCOMPARE(edit->cursorPosition(), 3);
    // Enter adds no entry of its own.
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(form->UserComboBox->count(), 2);
    auto store = openStore(tmp->store);
    QCOMPARE(store->readString(QStringLiteral("User Name 2")).value_or(QString()),
             QStringLiteral("Ira"));
    // Renaming must keep the password that belongs to the user's number.
    QVERIFY(storedPassword(tmp->store, 2) == QStringLiteral("pw2"));
}

void TestUsers::pickingAUserShowsPassword() {
    plantUsers(tmp->store, 3, 0);
    restart();
    // What the user's pick in the list sends.
    emit form->UserComboBox->activated(2);
    QCOMPARE(form->users->CurrentUser, 2);
    QVERIFY(form->PasswordEdit->text() == QStringLiteral("pw3"));
    auto store = openStore(tmp->store);
    QCOMPARE(store->readDword(QStringLiteral("Current Device")).value_or(9), 2u);
}

void TestUsers::focusLeavingSavesPassword() {
    plantUsers(tmp->store, 1);
    restart();
    form->window.show();
    // The password is saved when its field loses the focus, and a field only gets the focus in an
    // active window, so the window must really be shown and active.
    QApplication::setActiveWindow(&form->window);
    QVERIFY(QTest::qWaitForWindowActive(&form->window));
    form->PasswordEdit->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(form->PasswordEdit->hasFocus());
    form->PasswordEdit->selectAll();
    QTest::keyClicks(form->PasswordEdit, QStringLiteral("new-secret"));
    // Typing alone must not save: until the focus moves, the store still holds the old password.
    QVERIFY(storedPassword(tmp->store, 1) == QStringLiteral("pw1"));
    form->ProxyServerNameEdit->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(!form->PasswordEdit->hasFocus());
    QVERIFY(form->users->UserPasswords[0] == QStringLiteral("new-secret"));
    QVERIFY(storedPassword(tmp->store, 1) == QStringLiteral("new-secret"));
}

void TestUsers::keyAccessLoopDoesNotSave() {
    // The key access walks the users the way its password loop does: current user, password
    // field, list selection. None of it is a change by the user.
    plantUsers(tmp->store, 3, 0);
    restart();
    const int savesBefore = form->saves;
    for (int i = 0; i < form->users->UserCount; ++i) {
        form->users->CurrentUser = i;
        form->PasswordEdit->setText(form->users->userPassword(i));
        // setCurrentIndex emits currentIndexChanged but not activated, so a save or a change of
        // user tied to the wrong signal would show in the checks below.
        form->UserComboBox->setCurrentIndex(i);
        form->UserComboBox->setEditText(form->UserComboBox->itemText(i));
    }
    QCOMPARE(form->saves, savesBefore);
    QCOMPARE(form->users->CurrentUser, 2);
    // Each password went through the field while another user was selected just before; none may
    // have been written to a neighbour.
    QVERIFY(form->users->UserPasswords[0] == QStringLiteral("pw1"));
    QVERIFY(form->users->UserPasswords[2] == QStringLiteral("pw3"));
    QCOMPARE(form->UserComboBox->itemText(0), QStringLiteral("Сотрудник 1"));
    QCOMPARE(form->UserComboBox->currentText(), QStringLiteral("Сотрудник 3"));
}

// The class is defined only in this source file, so main receives it as a plain QObject and runs
// its slots through the meta-object.
std::unique_ptr<QObject> makeUsersTests() {
    return std::make_unique<TestUsers>();
}
#include "tst_users.moc"
