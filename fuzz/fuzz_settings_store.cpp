// Settings values as they are found in the store file: rows written by anyone (another
// process, an older version, a hand edit) with any storage class under a value type. The
// typed reads answer only for their own type, give what the row holds, and a value written
// through the store reads back unchanged. Stored password caches decode within bounds.
#include "FuzzSupport.h"
#include "SqliteSettingsStore.h"
#include "UserCache.h"

#include <QDir>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <sqlite3.h>

using namespace quill;

namespace {

// One store and a second SQLite connection to the same file. Rows go in through raw, so the store
// meets storage classes and types it did not choose itself. The folder is declared first because
// the members below depend on it: it exists before the store is made and is removed after the
// store is gone.
struct Fixture {
    QTemporaryDir dir{QDir(qEnvironmentVariable("QUILLBOX_FUZZ_TMP", QDir::tempPath()))
                          .filePath(QStringLiteral("settings-XXXXXX"))};
    std::unique_ptr<SqliteSettingsStore> store;
    sqlite3* raw = nullptr;

    Fixture() {
        const QString path = dir.filePath(QStringLiteral("settings.db"));
        store = std::make_unique<SqliteSettingsStore>(path);
        FUZZ_CHECK(store->openKey());
        // Opened without SQLITE_OPEN_CREATE, so this fails if the database file does not exist
        // yet. It has to come after the store has opened its key.
        FUZZ_CHECK(sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE,
                                   nullptr) == SQLITE_OK);
    }
};

// The static is built on the first input and shared by all later ones in the process, so whatever
// one input leaves in the table is there for the next until it is deleted.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// The fuzz entry casts a number from 0 to 4 to this type; a new enumerator needs that range
// widened as well as a case in insertRaw.
enum class Storage { Null, Integer, Real, Text, Blob };

// The integer feeds the Integer and Real storages and the bytes feed Text and Blob; Null uses
// neither.
struct Row {
    int type = 0;
    Storage storage = Storage::Null;
    qint64 integer = 0;
    QByteArray bytes;
};

// Writes a row past the store. A row that conflicts on the table's unique key is replaced, which
// the visible map in the fuzz entry mirrors by overwriting its own entry.
void insertRaw(sqlite3* db, const QByteArray& keyPath, const QByteArray& name, const Row& row) {
    sqlite3_stmt* st = nullptr;
    FUZZ_CHECK(sqlite3_prepare_v2(db,
                                  "INSERT OR REPLACE INTO registry_values(key_path, name, type, "
                                  "data) VALUES (?1, ?2, ?3, ?4)",
                                  -1, &st, nullptr) == SQLITE_OK);
    sqlite3_bind_text(st, 1, keyPath.constData(), int(keyPath.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 3, row.type);
    switch (row.storage) {
    case Storage::Null:
        sqlite3_bind_null(st, 4);
        break;
    case Storage::Integer:
        sqlite3_bind_int64(st, 4, row.integer);
        break;
    case Storage::Real:
        // Gives mostly fractional values: 10 becomes about 1.43. For this storage checkRow tests
        // which reads answer, not what they return.
        sqlite3_bind_double(st, 4, double(row.integer) / 7.0);
        break;
    case Storage::Text:
        // The bytes need not be valid UTF-8 and may hold NULs, since the length is passed. An
        // empty QByteArray still has a non-null pointer, so it is bound as empty text and not as
        // SQL NULL.
        sqlite3_bind_text(st, 4, row.bytes.constData(), int(row.bytes.size()), SQLITE_TRANSIENT);
        break;
    case Storage::Blob:
        sqlite3_bind_blob(st, 4, row.bytes.constData(), int(row.bytes.size()), SQLITE_TRANSIENT);
        break;
    }
    FUZZ_CHECK(sqlite3_step(st) == SQLITE_DONE);
    sqlite3_finalize(st);
}

// Which read answers depends on the row's type alone, whatever its storage. Content is compared
// just for the pairs with a defined result; for the others, such as a string type over an integer,
// having an answer is enough.
void checkRow(SettingsStore& store, const QString& name, const Row& row) {
    const auto type = static_cast<ValueType>(row.type);
    FUZZ_CHECK(store.valueType(name) == type);
    const auto text = store.readString(name);
    const auto dword = store.readDword(name);
    const auto binary = store.readBinary(name);
    FUZZ_CHECK(text.has_value() == (type == ValueType::String));
    FUZZ_CHECK(dword.has_value() == (type == ValueType::Dword));
    FUZZ_CHECK(binary.has_value() == (type == ValueType::Binary));
    const bool bytesKept = row.storage == Storage::Text || row.storage == Storage::Blob;
    if (text && bytesKept)
        FUZZ_CHECK(*text == QString::fromUtf8(row.bytes));
    if (text && row.storage == Storage::Null)
        FUZZ_CHECK(text->isEmpty());
    // The low 32 bits are kept: a stored -1 reads as 4294967295, and 4294967298 reads as 2.
    if (dword && row.storage == Storage::Integer)
        FUZZ_CHECK(*dword == quint32(quint64(row.integer) & 0xFFFFFFFFu));
    if (binary && bytesKept)
        FUZZ_CHECK(*binary == row.bytes);
    if (binary && row.storage == Storage::Null)
        FUZZ_CHECK(binary->isEmpty());

    // A binary value read as a user's password cache.
    if (binary) {
        UserCacheBuffer buffer;
        const bool read = UserCacheFromBytes(buffer, *binary);
        FUZZ_CHECK(read == (binary->size() == kUserCacheBytes));
        // Decoding runs even when the read was refused, so the length bound must hold for that
        // buffer too.
        FUZZ_CHECK(DecodeUserCache(buffer).size() <= kUserCacheMaxChars);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fixture& f = fixture();
    SqliteSettingsStore& store = *f.store;
    // Clears what the previous input left, since the fixture outlives it.
    FUZZ_CHECK(sqlite3_exec(f.raw, "DELETE FROM registry_values", nullptr, nullptr, nullptr) ==
               SQLITE_OK);

    FuzzedDataProvider in(data, size);
    const QByteArray keyPath = QString::fromUtf16(kSettingsKeyPath).toUtf8();
    // What the store should show, keyed by the folded name. QByteArray::toLower folds ASCII
    // letters alone, as SQLite's NOCASE does, so two names that differ in the case of an accented
    // letter stay two entries.
    std::map<QByteArray, std::pair<QString, Row>> visible;
    const int rows = in.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < rows; ++i) {
        // Names are valid UTF-8 so that the store can be asked for them by text, and hold no
        // NUL: the program's names never do, and SQLite's NOCASE stops comparing at one.
        const QString name = fuzz::utf8Of(in.ConsumeRandomLengthString(24)).remove(QChar(0));
        // Choices 0 and 1 must reach the same key, as key paths are matched without regard to
        // case; choice 2 puts the row under another key, where the store must not see it.
        const int keyChoice = in.ConsumeIntegralInRange(0, 2);
        const QByteArray key = keyChoice == 0   ? keyPath
                               : keyChoice == 1 ? keyPath.toUpper()
                                                : QByteArray("Software\\Other");
        Row row;
        const int types[] = {1, 3, 4};
        row.type = types[in.ConsumeIntegralInRange(0, 2)];
        row.storage = static_cast<Storage>(in.ConsumeIntegralInRange(0, 4));
        row.integer = in.ConsumeIntegral<qint64>();
        row.bytes = fuzz::bytesOf(in.ConsumeRandomLengthString(500));
        insertRaw(f.raw, key, name.toUtf8(), row);
        if (keyChoice != 2)
            visible[name.toUtf8().toLower()] = {name, row};
    }

    for (const auto& [folded, entry] : visible)
        checkRow(store, entry.first, entry.second);
    const QList<ValueInfo> listed = store.listValues();
    // The count reveals a row missing from the list or one leaking in from the other key.
    FUZZ_CHECK(listed.size() == qsizetype(visible.size()));
    for (const ValueInfo& info : listed) {
        const auto found = visible.find(info.name.toUtf8().toLower());
        FUZZ_CHECK(found != visible.end() && int(info.type) == found->second.second.type);
    }

    // Written through the store, a value reads back as written, whatever was there.
    const QString name = fuzz::utf8Of(in.ConsumeRandomLengthString(24)).remove(QChar(0));
    const quint32 number = in.ConsumeIntegral<quint32>();
    const std::string rest = in.ConsumeRemainingBytesAsString();
    const QString text = fuzz::utf8Of(rest);
    FUZZ_CHECK(store.writeString(name, text) && store.readString(name) == text);
    FUZZ_CHECK(store.writeDword(name, number) && store.readDword(name) == number);
    // The number has replaced the string under the same name, type included, so the old text must
    // not be readable any more.
    FUZZ_CHECK(!store.readString(name));
    FUZZ_CHECK(store.writeBinary(name, fuzz::bytesOf(rest)) &&
               store.readBinary(name) == fuzz::bytesOf(rest));
    FUZZ_CHECK(store.deleteValue(name) && store.valueType(name) == ValueType::None);
    return 0;
}
