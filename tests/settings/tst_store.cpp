// The settings store: typed values with registry semantics in one SQLite file. The semantics
// every store shares are StoreContract.h's; here what is the SQLite file's own.
#include "StoreTools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <sqlite3.h>
#include <sys/stat.h>

using quill::SqliteSettingsStore;
using quill::ValueType;
using quilltest::openStore;

namespace {
// The mask keeps the permission bits with setuid, setgid and sticky and drops the file type:
// 0100600 becomes 0600. A path that cannot be examined gives -1, which equals no mode, so a
// missing file fails the comparison.
int modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}
} // namespace

// One temporary folder serves all the tests of this class, unlike a folder made anew in init. Each
// test, and each data row, must therefore use a file name of its own, or it would find the values
// of an earlier one.
class TestStore : public QObject {
    Q_OBJECT
private slots:
    void init() { QVERIFY(dir.isValid()); }
    void namesIgnoreCase();
    void deleteAndList();
    void keysAreSeparate();
    void rollbackLeavesNothing();
    void fileAndFolderModes();
    void defaultFolderTightenedAgain();
    void unusablePathFailsOpen();
    void secondProcessWaitsForSave();
    void unreadableStoreIsMovedAside_data();
    void unreadableStoreIsMovedAside();
    void lockedStoreGivesUpAndSaysSo();

private:
    QTemporaryDir dir;
    QString file(const QString& name) const { return dir.filePath(name); }
};

void TestStore::namesIgnoreCase() {
    auto store = openStore(file(QStringLiteral("case.db")));
    QVERIFY(store);
    QVERIFY(store->writeDword(QStringLiteral("Check Interval"), 7000));
    // The reads return an optional. With value_or a missing value turns into 0 and fails the
    // comparison, where dereferencing it would be undefined.
    QCOMPARE(store->readDword(QStringLiteral("check interval")).value_or(0), 7000u);
    // A third spelling must reach the same entry: the list below still has one value, now 8000,
    // and not a second one beside 7000.
    QVERIFY(store->writeDword(QStringLiteral("CHECK INTERVAL"), 8000));
    const auto values = store->listValues();
    QCOMPARE(values.size(), 1);
    // The name keeps the spelling it was first written with, as in the registry.
    QCOMPARE(values[0].name, QStringLiteral("Check Interval"));
    QCOMPARE(store->readDword(QStringLiteral("Check Interval")).value_or(0), 8000u);
}

void TestStore::deleteAndList() {
    auto store = openStore(file(QStringLiteral("list.db")));
    QVERIFY(store);
    QVERIFY(store->writeString(QStringLiteral("User Name 1"), QStringLiteral("Анна")));
    // A block of zero bytes and a number equal to 0 are values like others: both must be listed
    // with their types, not taken for absent.
    QVERIFY(store->writeBinary(QStringLiteral("User Cache Data 1"), QByteArray(404, '\0')));
    QVERIFY(store->writeDword(QStringLiteral("Current Device"), 0));
    QVERIFY(store->deleteValue(QStringLiteral("User Name 1")));
    // The result tells whether something was removed, so deleting the same name twice gives true
    // and then false.
    QVERIFY(!store->deleteValue(QStringLiteral("User Name 1")));
    QVERIFY(!store->valueExists(QStringLiteral("User Name 1")));
    const auto values = store->listValues();
    QCOMPARE(values.size(), 2);
    // The order expected is that of writing. Sorted by name, Current Device would come first.
    QCOMPARE(values[0].name, QStringLiteral("User Cache Data 1"));
    QCOMPARE(values[0].type, ValueType::Binary);
    QCOMPARE(values[1].name, QStringLiteral("Current Device"));
    QCOMPARE(values[1].type, ValueType::Dword);
}

void TestStore::keysAreSeparate() {
    const QString path = file(QStringLiteral("keys.db"));
    // Both stores are open on one file at the same time and differ only in the key. The first
    // takes the default key, the second names its own.
    SqliteSettingsStore ours(path);
    SqliteSettingsStore other(path, QStringLiteral("Software\\1C\\Other"));
    QVERIFY(ours.openKey() && other.openKey());
    // Written outside beginSave and commitSave, the value must be visible to the other connections
    // at once; otherSpelling reads it below while this store is still open.
    QVERIFY(other.writeString(QStringLiteral("Key File Name"), QStringLiteral("other.dat")));
    QVERIFY(!ours.valueExists(QStringLiteral("Key File Name")));
    QVERIFY(ours.listValues().isEmpty());
    // The key path compares without regard to case, like the registry's.
    SqliteSettingsStore otherSpelling(path, QStringLiteral("SOFTWARE\\1c\\other"));
    QVERIFY(otherSpelling.openKey());
    QCOMPARE(otherSpelling.readString(QStringLiteral("Key File Name")).value_or(QString()),
             QStringLiteral("other.dat"));
}

// A save can be abandoned in two ways, and both are tried on one store: an explicit rollback,
// after which a new save may begin, and destruction with the save still open. The store opened
// afterwards must list nothing from either.
void TestStore::rollbackLeavesNothing() {
    const QString path = file(QStringLiteral("tx.db"));
    {
        auto store = openStore(path);
        QVERIFY(store && store->beginSave());
        QVERIFY(store->writeString(QStringLiteral("Service Version"), QStringLiteral("02.05")));
        store->rollbackSave();
        QVERIFY(store->beginSave());
        QVERIFY(store->writeString(QStringLiteral("Key File Name"), QStringLiteral("a.dat")));
        // Destroyed before the commit: the save does not land.
    }
    auto store = openStore(path);
    QVERIFY(store);
    QVERIFY(store->listValues().isEmpty());
}

void TestStore::fileAndFolderModes() {
    const QString path = file(QStringLiteral("new/deeper/settings.db"));
    // Neither folder exists yet, so opening has to make both levels. The store returned is a
    // temporary and is closed by the end of this statement, before the modes are looked at.
    QVERIFY(openStore(path));
    QCOMPARE(modeOf(path), 0600);
    QCOMPARE(modeOf(file(QStringLiteral("new/deeper"))), 0700);
    QCOMPARE(modeOf(file(QStringLiteral("new"))), 0700);
    // A file loosened by somebody is tightened again when it is opened.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
    QVERIFY(openStore(path));
    QCOMPARE(modeOf(path), 0600);
}

// The default path depends on the environment, so the test changes two variables of the whole
// process. Results are gathered in locals and the variables put back before the first check,
// because a failing check leaves the function immediately.
void TestStore::defaultFolderTightenedAgain() {
    const QByteArray savedSettings = qgetenv("QUILLBOX_SETTINGS");
    const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
    qunsetenv("QUILLBOX_SETTINGS");
    // With this in place the default path falls inside the test's own folder, and the user's real
    // settings are not touched.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(file(QStringLiteral("config"))));
    const QString path = SqliteSettingsStore::defaultPath();
    const QString folder = file(QStringLiteral("config/quillbox"));
    const bool opened = openStore(path) != nullptr;
    const int createdMode = modeOf(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    // Between the two opens the folder was set to 0755, so a mode of 0700 afterwards can only come
    // from this second open of a folder that already existed.
    openStore(path);
    const int reopenedMode = modeOf(folder);
    qputenv("QUILLBOX_SETTINGS", savedSettings);
    qputenv("XDG_CONFIG_HOME", savedXdg);
    // qgetenv returns an empty array both for an unset variable and for an empty one. Here empty
    // is taken as unset, since qputenv alone would leave the variable defined.
    if (savedXdg.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(path, file(QStringLiteral("config/quillbox/settings.db")));
    QVERIFY(opened);
    QCOMPARE(createdMode, 0700);
    QCOMPARE(reopenedMode, 0700);
    QCOMPARE(modeOf(path), 0600);
}

void TestStore::unusablePathFailsOpen() {
    // A folder that cannot exist: its parent is a regular file.
    const QString blocker = file(QStringLiteral("blocker"));
    QFile f(blocker);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    // A regular file in the middle of a path stops even root, which permission bits would not, so
    // the test gives the same result under any user.
    SqliteSettingsStore store(blocker + QStringLiteral("/settings.db"));
    QVERIFY(!store.openKey());
    // After a failed openKey the object may still be called: a write reports failure and the type
    // of a value is None.
    QVERIFY(!store.writeString(QStringLiteral("Service Version"), QStringLiteral("02.05")));
    QCOMPARE(store.valueType(QStringLiteral("Service Version")), ValueType::None);
}

void TestStore::secondProcessWaitsForSave() {
    const QString tool = qEnvironmentVariable("QUILLBOX_BIN_DIR") + QStringLiteral("/quillbox-reg");
    if (!QFileInfo(tool).isExecutable())
        QFAIL("quillbox-reg is not built beside the tests");
    const QString path = file(QStringLiteral("shared.db"));
    auto store = openStore(path);
    // The save stays open until commitSave further down, and the other process is started in
    // between.
    QVERIFY(store && store->beginSave());
    QVERIFY(store->writeString(QStringLiteral("Exchange Catalog 1"), QStringLiteral("/srv/эцп")));

    // The other process writes while this one holds its save open: it waits, then lands.
    QProcess other;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The path goes into the child's copy of the environment only; this process keeps its own.
    env.insert(QStringLiteral("QUILLBOX_SETTINGS"), path);
    other.setProcessEnvironment(env);
    other.start(tool, {QStringLiteral("add"), QStringLiteral("/v"),
                       QStringLiteral("Check Interval"), QStringLiteral("/t"),
                       QStringLiteral("REG_DWORD"), QStringLiteral("/d"), QStringLiteral("7000")});
    QVERIFY(other.waitForStarted());
    // waitForFinished returns false when the time runs out, so half a second without an exit is
    // the sign that the tool is waiting. Had it failed at once on the busy file, this check would
    // catch it.
    QVERIFY(!other.waitForFinished(500));
    QVERIFY(store->commitSave());
    // Once the commit lets go of the file, the tool has ten seconds to write and exit. Exit code 0
    // means that its wait ended in a write and not in an error.
    QVERIFY(other.waitForFinished(10000));
    QCOMPARE(other.exitCode(), 0);

    // Both values must be there: the one saved here and the one the tool wrote after it.
    auto reader = openStore(path);
    QVERIFY(reader);
    QCOMPARE(reader->readString(QStringLiteral("Exchange Catalog 1")).value_or(QString()),
             QStringLiteral("/srv/эцп"));
    QCOMPARE(reader->readDword(QStringLiteral("Check Interval")).value_or(0), 7000u);
}

// The text of a row selects the kind of damage and also names the file, which keeps the rows apart
// in the shared folder.
void TestStore::unreadableStoreIsMovedAside_data() {
    QTest::addColumn<QString>("damage");
    QTest::newRow("garbage") << QStringLiteral("garbage");
    QTest::newRow("truncated") << QStringLiteral("truncated");
    QTest::newRow("a folder") << QStringLiteral("folder");
}

void TestStore::unreadableStoreIsMovedAside() {
    QFETCH(QString, damage);
    const QString name = damage + QStringLiteral(".db");
    const QString path = file(name);
    QByteArray before;
    if (damage == u"folder") {
        QVERIFY(QDir().mkpath(path));
    } else if (damage == u"garbage") {
        // Twenty bytes repeated 300 times make 6000 bytes of plain text, with no SQLite header at
        // the start.
        before = QByteArray("not a store at all, ").repeated(300);
    } else {
        // A sound store of several pages, cut in the middle.
        {
            auto store = openStore(path);
            QVERIFY(store);
            // 200 strings of 100 characters are at least 20000 bytes, well over one SQLite page,
            // so half of the file still has a proper header but lacks pages it refers to.
            for (int i = 0; i < 200; ++i)
                QVERIFY(store->writeString(QStringLiteral("v%1").arg(i), QString(100, u'x')));
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        before = f.readAll().left(f.size() / 2);
    }
    // For the folder nothing was put into before, so this rewrite and the later comparison of the
    // bytes are both skipped.
    if (!before.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(before);
    }
    SqliteSettingsStore store(path);
    // Opening must succeed in spite of the damage, and the write and read that follow show that
    // the replacement really works as a store.
    QVERIFY(store.openKey());
    QVERIFY(store.writeString(QStringLiteral("Service Version"), QStringLiteral("02.05")));
    QCOMPARE(store.readString(QStringLiteral("Service Version")).value_or(QString()),
             QStringLiteral("02.05"));
    // The old one is kept beside, under a time-stamped name the user is told.
    const QStringList aside = QDir(dir.path())
                                  .entryList({name + QStringLiteral(".damaged-*")},
                                             QDir::AllEntries | QDir::NoDotAndDotDot);
    // Exactly one entry may match. AllEntries is in the filter so that a folder moved aside is
    // found as well as a file.
    QCOMPARE(aside.size(), 1);
    QVERIFY2(store.trouble().contains(aside.first()), qPrintable(store.trouble()));
    if (!before.isEmpty()) {
        QFile kept(dir.filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), before);
    }
    // In the folder case too, the path must now hold a regular file.
    QVERIFY(QFileInfo(path).isFile());
}

void TestStore::lockedStoreGivesUpAndSaysSo() {
    const QString path = file(QStringLiteral("locked.db"));
    // This store creates a sound file with one value in it. It stays open but has no save in
    // progress, so it does not stand in the way of the exclusive lock.
    auto holder = openStore(path);
    QVERIFY(holder);
    QVERIFY(holder->writeString(QStringLiteral("Check Interval"), QStringLiteral("x")));
    // Another user of the file holds it exclusively and does not let go.
    sqlite3* other = nullptr;
    // The lock is taken through SQLite directly, on a connection of its own, so that it can be
    // held for as long as the test likes.
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &other), SQLITE_OK);
    QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    QElapsedTimer waited;
    waited.start();
    SqliteSettingsStore store(path);
    QVERIFY(!store.openKey());
    // The open may wait for the lock for a while but must give up by itself. Thirty seconds is
    // only an upper bound, not the expected time.
    QVERIFY(waited.elapsed() < 30000);
    QVERIFY2(store.trouble().contains(QStringLiteral("занят другим процессом")),
             qPrintable(store.trouble()));
    // Nothing was moved aside: the file is sound, only busy.
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("locked.db.damaged-*")}).size(), 0);
    // The transaction is ended first, which releases the lock, and then the connection is closed.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}

// Ownership of the test object passes to the caller.
std::unique_ptr<QObject> makeStoreTests() {
    return std::make_unique<TestStore>();
}
#include "tst_store.moc"
