// The values of the settings key in one SQLite file. What becomes of a file that cannot be
// used as it is (damaged, locked, read-only) is StoreRecovery's; the SQLite side of it (the
// check, the busy wait) is here.

#include "SqliteSettingsStore.h"

#include "ConfigFolder.h"
#include "StoreRecovery.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <cerrno>
#include <sys/stat.h>

namespace quill {

// One prepared statement, finalised when it goes out of scope.
class Statement {
public:
    // A failed prepare leaves stmt_ null, and so does a null db. Callers may still bind and step:
    // binding to a null statement only returns an error, and step answers SQLITE_MISUSE. Only the
    // first statement of the text is compiled; a string of several goes through exec.
    Statement(sqlite3* db, const char* sql) {
        if (db)
            sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    }
    // Finalising a null statement does nothing, so a failed prepare needs no special case.
    ~Statement() { sqlite3_finalize(stmt_); }
    // A copy would finalise the same statement twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }

    void bindText(int index, const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy, needed because utf8 is gone when this
        // method returns, before the statement is stepped.
        sqlite3_bind_text(stmt_, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    void bindBlob(int index, const QByteArray& bytes) {
        // An empty blob must stay a blob, not NULL.
        if (bytes.isEmpty())
            sqlite3_bind_zeroblob(stmt_, index, 0);
        else
            sqlite3_bind_blob(stmt_, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
    }
    void bindInt64(int index, qint64 value) { sqlite3_bind_int64(stmt_, index, value); }
    int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

namespace {

// How long a store locked by another process is waited for.
constexpr int kBusyTimeoutMs = 2000;

QString ownFolderDefaultPath() {
    return configFolder() + QStringLiteral("/quillbox/settings.db");
}

// Creates every missing folder of `dir` with mode 0700.
bool makeFolders(const QString& dir) {
    // Works from the deepest folder up to the first that exists, then creates on the way back.
    // With only /a present, /a/b/c makes /a/b and then /a/b/c. At the root the parent equals the
    // folder itself, which ends the recursion.
    const QString clean = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = QFileInfo(clean).path();
    if (parent != clean && !makeFolders(parent))
        return false;
    const QByteArray native = QFile::encodeName(clean);
    // EEXIST is accepted because another process may have made the folder since the test above.
    // The last check still refuses a plain file of that name.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return QFileInfo(clean).isDir();
}

// A result code that means another connection holds the store.
bool isBusy(int rc) {
    // Extended result codes keep the primary code in the low byte: 517 (SQLITE_BUSY_SNAPSHOT) &
    // 0xFF is 5, SQLITE_BUSY.
    const int code = rc & 0xFF;
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

} // namespace

SqliteSettingsStore::SqliteSettingsStore(QString path, QString keyPath)
    : path_(std::move(path)), keyPath_(std::move(keyPath)) {}

SqliteSettingsStore::~SqliteSettingsStore() {
    // Closing rolls back a transaction still open, so a save dropped before its commit leaves
    // nothing behind.
    if (db_)
        sqlite3_close_v2(db_);
}

QString SqliteSettingsStore::defaultPath() {
    // A variable that is set but empty counts as unset.
    const QString fromEnv = qEnvironmentVariable("QUILLBOX_SETTINGS");
    return fromEnv.isEmpty() ? ownFolderDefaultPath() : fromEnv;
}

SettingsStoreFactory SqliteSettingsStore::defaultFactory() {
    // The constructor's default argument is evaluated at each call of the lambda, so a changed
    // environment takes effect with the next store.
    return [] { return std::make_unique<SqliteSettingsStore>(); };
}

void SqliteSettingsStore::recordError() {
    // SQLite's message belongs to the connection's latest call, so this has to run before another
    // call or a close replaces it.
    lastError_ = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("not open");
}

bool SqliteSettingsStore::exec(const char* sql) {
    if (!db_)
        return false;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        recordError();
        return false;
    }
    return true;
}

bool SqliteSettingsStore::openDatabase() {
    // An open connection is reused, so openKey can be tried again after its insert failed without
    // repeating the file check.
    if (db_)
        return true;
    if (path_.isEmpty()) {
        lastError_ = QStringLiteral("no store path");
        return false;
    }
    const QString folder = QFileInfo(path_).absolutePath();
    if (!makeFolders(folder)) {
        lastError_ = QStringLiteral("cannot create the store folder");
        return false;
    }
    // The folder under the configuration home is ours alone: keep it closed to others.
    // A folder named through QUILLBOX_SETTINGS may be shared, so only the file is tightened.
    if (QFileInfo(path_).absoluteFilePath() == QFileInfo(ownFolderDefaultPath()).absoluteFilePath())
        tightenMode(folder, 0700);

    const QByteArray native = QFile::encodeName(path_);
    const StoreRecovery::Outcome outcome = StoreRecovery(path_).open([&](bool readOnly) {
        // Set before each attempt, since tryOpen picks its flags from it. After the last attempt
        // it tells openKey which mode the connection has.
        readOnly_ = readOnly;
        return tryOpen(native);
    });
    trouble_ = outcome.trouble;
    // An empty outcome error leaves in place whatever tryOpen recorded.
    if (!outcome.error.isEmpty())
        lastError_ = outcome.error;
    return outcome.opened;
}

StoreRecovery::Opened SqliteSettingsStore::tryOpen(const QByteArray& native) {
    using Opened = StoreRecovery::Opened;
    // There is no SQLITE_OPEN_CREATE here, so SQLite fails on a missing file instead of creating
    // it with a mode of its own choosing.
    const int flags =
        (readOnly_ ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(native.constData(), &db_, flags, nullptr) != SQLITE_OK) {
        recordError();
        // SQLite usually hands back a connection even when the open fails, and it has to be closed
        // too.
        closeDatabase();
        return Opened::Failed;
    }
    // Set before the check, so that the check already waits for another process's lock.
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // The whole file is checked once: a store cut short can have a sound first page.
    Statement check(db_, "PRAGMA quick_check");
    int rc = check.step();
    // A sound file gives a first row reading exactly ok; any other text describes a fault.
    const bool sound =
        rc == SQLITE_ROW &&
        QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0))) == "ok";
    // When the prepare failed, step returned only SQLITE_MISUSE. The connection's own code tells a
    // locked file from a damaged one, which decides between waiting for its owner and treating it
    // as unusable.
    if (!check.ok())
        rc = sqlite3_errcode(db_);
    if (!sound) {
        recordError();
        closeDatabase();
        return isBusy(rc) ? Opened::Locked : Opened::Damaged;
    }
    // Rollback journal (the default): the journal file takes the database file's mode.
    if (readOnly_ || exec("CREATE TABLE IF NOT EXISTS registry_keys("
                          " path TEXT NOT NULL PRIMARY KEY COLLATE NOCASE);"
                          "CREATE TABLE IF NOT EXISTS registry_values("
                          " key_path TEXT NOT NULL COLLATE NOCASE,"
                          " name TEXT NOT NULL COLLATE NOCASE,"
                          " type INTEGER NOT NULL CHECK (type IN (1, 3, 4)),"
                          " data,"
                          " PRIMARY KEY (key_path, name));"))
        return Opened::Ok;
    // Read before the close, which drops the connection that holds the code.
    const bool busy = isBusy(sqlite3_errcode(db_));
    closeDatabase();
    return busy ? Opened::Locked : Opened::Failed;
}

void SqliteSettingsStore::closeDatabase() {
    // The v2 form matters: in tryOpen the check statement is still alive at this point, and SQLite
    // puts off the real release until it is finalised. A null connection is accepted.
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

bool SqliteSettingsStore::openKey() {
    if (keyOpen_)
        return true;
    if (!openDatabase())
        return false;
    if (readOnly_) {
        keyOpen_ = true; // read what is there; every write fails
        return true;
    }
    // The key's row may already be there; the insert then changes nothing and still ends with
    // SQLITE_DONE.
    Statement st(db_, "INSERT OR IGNORE INTO registry_keys(path) VALUES (?1)");
    if (!st.ok()) {
        recordError();
        return false;
    }
    st.bindText(1, keyPath_);
    // A lock met only at this first write gets its message here, since the open itself had already
    // succeeded.
    if (const int rc = st.step(); rc != SQLITE_DONE) {
        recordError();
        if (isBusy(rc))
            trouble_ = lockedStoreTrouble(path_);
        return false;
    }
    keyOpen_ = true;
    return true;
}

ValueType SqliteSettingsStore::valueType(const QString& name) {
    if (!keyOpen_)
        return ValueType::None;
    Statement st(db_, "SELECT type FROM registry_values WHERE key_path = ?1 AND name = ?2");
    st.bindText(1, keyPath_);
    st.bindText(2, name);
    // A failed statement lands here as well, so a read-only file without the table reads as having
    // no values.
    if (st.step() != SQLITE_ROW)
        return ValueType::None;
    switch (sqlite3_column_int(st.get(), 0)) {
    case int(ValueType::String):
        return ValueType::String;
    case int(ValueType::Binary):
        return ValueType::Binary;
    case int(ValueType::Dword):
        return ValueType::Dword;
    default:
        return ValueType::None;
    }
}

namespace {

// The row of one value of the given type, or nothing.
std::unique_ptr<Statement> selectValue(sqlite3* db, const QString& keyPath, const QString& name,
                                       ValueType type) {
    // The type is part of the condition, so a value of another type looks the same as a missing
    // one. The statement is returned on its row because the column pointers stay valid only while
    // it lives.
    auto st = std::make_unique<Statement>(db, "SELECT data FROM registry_values"
                                              " WHERE key_path = ?1 AND name = ?2 AND type = ?3");
    st->bindText(1, keyPath);
    st->bindText(2, name);
    st->bindInt64(3, int(type));
    if (st->step() != SQLITE_ROW)
        return nullptr;
    return st;
}

} // namespace

std::optional<QString> SqliteSettingsStore::readString(const QString& name) {
    const auto st = keyOpen_ ? selectValue(db_, keyPath_, name, ValueType::String) : nullptr;
    if (!st)
        return std::nullopt;
    // The text is fetched before its length: asking for text may convert the data, and the byte
    // count then refers to the converted form.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st->get(), 0));
    const int bytes = sqlite3_column_bytes(st->get(), 0);
    return text ? QString::fromUtf8(text, bytes) : QString();
}

std::optional<quint32> SqliteSettingsStore::readDword(const QString& name) {
    const auto st = keyOpen_ ? selectValue(db_, keyPath_, name, ValueType::Dword) : nullptr;
    if (!st)
        return std::nullopt;
    // Keeps the low 32 bits of SQLite's 64-bit integer, so a stored -1 reads as 4294967295.
    return quint32(quint64(sqlite3_column_int64(st->get(), 0)) & 0xFFFFFFFFu);
}

std::optional<QByteArray> SqliteSettingsStore::readBinary(const QString& name) {
    const auto st = keyOpen_ ? selectValue(db_, keyPath_, name, ValueType::Binary) : nullptr;
    if (!st)
        return std::nullopt;
    const void* blob = sqlite3_column_blob(st->get(), 0);
    const int bytes = sqlite3_column_bytes(st->get(), 0);
    // SQLite gives a null pointer for an empty blob, which becomes an empty array and not a
    // missing value.
    return blob ? QByteArray(static_cast<const char*>(blob), bytes) : QByteArray();
}

bool SqliteSettingsStore::writeValue(const QString& name, ValueType type,
                                     const std::function<void(Statement&)>& bindData) {
    if (!keyOpen_)
        return false;
    // A name that differs only in the case of ASCII letters meets the existing row. Its type and
    // data are replaced, while the first spelling and the rowid stay, so the value keeps its place
    // in listValues.
    Statement st(db_, "INSERT INTO registry_values(key_path, name, type, data)"
                      " VALUES (?1, ?2, ?3, ?4) ON CONFLICT(key_path, name)"
                      " DO UPDATE SET type = excluded.type, data = excluded.data");
    st.bindText(1, keyPath_);
    st.bindText(2, name);
    st.bindInt64(3, int(type));
    // The callback has to bind parameter 4, the data; the other three are already set.
    bindData(st);
    if (st.step() != SQLITE_DONE) {
        recordError();
        return false;
    }
    return true;
}

bool SqliteSettingsStore::writeString(const QString& name, const QString& value) {
    return writeValue(name, ValueType::String, [&](Statement& st) { st.bindText(4, value); });
}

bool SqliteSettingsStore::writeDword(const QString& name, quint32 value) {
    return writeValue(name, ValueType::Dword, [&](Statement& st) { st.bindInt64(4, value); });
}

bool SqliteSettingsStore::writeBinary(const QString& name, const QByteArray& value) {
    return writeValue(name, ValueType::Binary, [&](Statement& st) { st.bindBlob(4, value); });
}

bool SqliteSettingsStore::deleteValue(const QString& name) {
    if (!keyOpen_)
        return false;
    Statement st(db_, "DELETE FROM registry_values WHERE key_path = ?1 AND name = ?2");
    st.bindText(1, keyPath_);
    st.bindText(2, name);
    if (st.step() != SQLITE_DONE) {
        recordError();
        return false;
    }
    // Deleting a name that is not there also ends with SQLITE_DONE, so the count of removed rows
    // decides.
    return sqlite3_changes(db_) > 0;
}

QList<ValueInfo> SqliteSettingsStore::listValues() {
    QList<ValueInfo> values;
    if (!keyOpen_)
        return values;
    Statement st(db_, "SELECT name, type FROM registry_values WHERE key_path = ?1 ORDER BY rowid");
    st.bindText(1, keyPath_);
    while (st.step() == SQLITE_ROW) {
        ValueInfo info;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
        info.name = QString::fromUtf8(text, sqlite3_column_bytes(st.get(), 0));
        const int type = sqlite3_column_int(st.get(), 1);
        info.type = type == 1   ? ValueType::String
                    : type == 3 ? ValueType::Binary
                    : type == 4 ? ValueType::Dword
                                : ValueType::None;
        values.append(info);
    }
    return values;
}

bool SqliteSettingsStore::beginSave() {
    // IMMEDIATE takes the write lock now, so that two savers queue instead of deadlocking.
    return keyOpen_ && exec("BEGIN IMMEDIATE");
}

bool SqliteSettingsStore::commitSave() {
    if (!keyOpen_)
        return false;
    if (exec("COMMIT"))
        return true;
    // A commit refused because of a lock leaves the transaction open, so it is ended here. A
    // successful rollback does not overwrite the commit's error text.
    rollbackSave();
    return false;
}

void SqliteSettingsStore::rollbackSave() {
    // Autocommit is off only inside a transaction. SQLite ends some failed transactions itself,
    // and a ROLLBACK after that would fail and replace the recorded error.
    if (db_ && !sqlite3_get_autocommit(db_))
        exec("ROLLBACK");
}

} // namespace quill
