/*
 * Reads and writes the settings as values of one registry key, and holds the writes of a save in
 * memory until it is committed. The typed readers go through read, which looks at the held writes
 * first and at the registry after. The typed writers and deleteValue go through write, which
 * passes a value to put at once outside a save and stores it in held_ during one. commitSave
 * replays the held writes through put, in order. openKey must succeed before anything is read or
 * written, and beginSave must come before the writes that belong together.
 */
#include "RegistrySettingsStore.h"

#include <windows.h>

namespace quill {
namespace {

HKEY hkey(void* key) {
    return static_cast<HKEY>(key);
}

// The pointer belongs to s and is good only while s lives unchanged, so it is used within the call
// it is passed to. The cast holds because wchar_t has 16 bits on Windows.
const wchar_t* wide(const QString& s) {
    return reinterpret_cast<const wchar_t*>(s.utf16());
}

// REG_EXPAND_SZ reads as a string, unexpanded; any other type the service never writes
// reads as binary, so that it shows as a value of the wrong type.
ValueType ourType(DWORD type) {
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        return ValueType::String;
    case REG_DWORD:
        return ValueType::Dword;
    default:
        return ValueType::Binary;
    }
}

// The size counts the NUL: "ab" gives (2 + 1) * 2 = 6 bytes, and an empty string gives 2. The
// bytes are copied, so the result outlives value.
QByteArray stringData(const QString& value) {
    // UTF-16 with its terminating NUL, as RegSetValueEx wants for REG_SZ.
    return QByteArray(reinterpret_cast<const char*>(value.utf16()),
                      (value.size() + 1) * qsizetype(sizeof(char16_t)));
}

} // namespace

RegistrySettingsStore::RegistrySettingsStore(QString keyPath) : keyPath_(std::move(keyPath)) {}

// Writes still held by an open save are dropped here, since only commitSave brings them to the
// registry.
RegistrySettingsStore::~RegistrySettingsStore() {
    if (key_)
        RegCloseKey(hkey(key_));
}

// May be called again: an open key is kept. When neither way of opening works, key_ stays null,
// reads find nothing and writes return false.
bool RegistrySettingsStore::openKey() {
    if (key_)
        return true;
    HKEY key = nullptr;
    LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, wide(keyPath_), 0, nullptr, 0,
                                 KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) {
        // A key that may be read but not written (a policy): the run keeps its settings
        // unsaved.
        rc = RegOpenKeyExW(HKEY_CURRENT_USER, wide(keyPath_), 0, KEY_READ, &key);
        if (rc != ERROR_SUCCESS)
            return false;
        // More than a message: put refuses to write as long as trouble_ is not empty.
        trouble_ = QStringLiteral("Раздел реестра HKEY_CURRENT_USER\\%1 открыт только для "
                                  "чтения: настройки не будут сохранены.")
                       .arg(keyPath_);
    }
    key_ = key;
    return true;
}

// The one way to a value's bytes, for held and stored values alike. No value means missing,
// deleted in the open save, or unreadable.
std::optional<RegistrySettingsStore::Value> RegistrySettingsStore::read(const QString& name) {
    if (saving_) {
        if (auto it = held_.find(name.toLower()); it != held_.end()) {
            // A held deletion hides the value the registry still has until the commit.
            if (it->second.second.type == ValueType::None)
                return std::nullopt;
            return it->second.second;
        }
    }
    if (!key_)
        return std::nullopt;
    DWORD type = 0;
    DWORD size = 0;
    // The first query gives only the size, for the buffer. If the value grows before the second
    // query, that one fails and the value counts as missing.
    if (RegQueryValueExW(hkey(key_), wide(name), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    Value v;
    v.type = ourType(type);
    v.data.resize(size);
    if (RegQueryValueExW(hkey(key_), wide(name), nullptr, &type,
                         reinterpret_cast<BYTE*>(v.data.data()), &size) != ERROR_SUCCESS)
        return std::nullopt;
    // size now holds the bytes really copied, which may be fewer than were asked for. The type is
    // taken again too, as the value may have been replaced between the queries.
    v.data.truncate(size);
    v.type = ourType(type);
    return v;
}

ValueType RegistrySettingsStore::valueType(const QString& name) {
    const auto v = read(name);
    return v ? v->type : ValueType::None;
}

std::optional<QString> RegistrySettingsStore::readString(const QString& name) {
    const auto v = read(name);
    if (!v || v->type != ValueType::String)
        return std::nullopt;
    // The length is in 16-bit units, so an odd last byte is dropped. Six bytes holding "ab" and
    // its NUL make three units, and the cut at index 2 leaves "ab".
    QString s(reinterpret_cast<const QChar*>(v->data.constData()),
              v->data.size() / qsizetype(sizeof(char16_t)));
    // Stored with its NUL, maybe more than one; what follows a NUL is no part of the text.
    const qsizetype nul = s.indexOf(QChar(u'\0'));
    return nul < 0 ? s : s.left(nul);
}

std::optional<quint32> RegistrySettingsStore::readDword(const QString& name) {
    const auto v = read(name);
    // The size is checked because the registry does not tie REG_DWORD to four bytes, and the copy
    // below takes exactly four.
    if (!v || v->type != ValueType::Dword || v->data.size() != 4)
        return std::nullopt;
    quint32 n = 0;
    memcpy(&n, v->data.constData(), 4);
    return n;
}

std::optional<QByteArray> RegistrySettingsStore::readBinary(const QString& name) {
    const auto v = read(name);
    if (!v || v->type != ValueType::Binary)
        return std::nullopt;
    return v->data;
}

// Writes straight to the registry, whatever saving_ says; both the unsaved path of write and
// commitSave end here. A Value of type None is a deletion.
bool RegistrySettingsStore::put(const QString& name, const Value& value) {
    if (!key_ || !trouble_.isEmpty())
        return false;
    if (value.type == ValueType::None)
        return RegDeleteValueW(hkey(key_), wide(name)) == ERROR_SUCCESS;
    const DWORD type = value.type == ValueType::String  ? REG_SZ
                       : value.type == ValueType::Dword ? REG_DWORD
                                                        : REG_BINARY;
    return RegSetValueExW(hkey(key_), wide(name), 0, type,
                          reinterpret_cast<const BYTE*>(value.data.constData()),
                          DWORD(value.data.size())) == ERROR_SUCCESS;
}

// During a save, true means only that the write is held: a failure to store it shows in
// commitSave's result.
bool RegistrySettingsStore::write(const QString& name, const Value& value) {
    if (!key_)
        return false;
    if (!saving_)
        return put(name, value);
    const QString lower = name.toLower();
    // A name written twice keeps its first place but takes the last value and spelling: after A=1,
    // B=2, a=3 the order is a, b, and "a" holds 3.
    if (!held_.count(lower))
        heldOrder_.append(lower);
    held_[lower] = {name, value};
    return true;
}

bool RegistrySettingsStore::writeString(const QString& name, const QString& value) {
    return write(name, {ValueType::String, stringData(value)});
}

bool RegistrySettingsStore::writeDword(const QString& name, quint32 value) {
    return write(
        name, {ValueType::Dword, QByteArray(reinterpret_cast<const char*>(&value), sizeof value)});
}

bool RegistrySettingsStore::writeBinary(const QString& name, const QByteArray& value) {
    return write(name, {ValueType::Binary, value});
}

// In a save the deletion is held as a Value of type None, which read reports as missing and put
// later turns into a real delete.
bool RegistrySettingsStore::deleteValue(const QString& name) {
    if (!valueExists(name))
        return false;
    return write(name, {ValueType::None, {}});
}

// The registry's values merged with the open save. With A and B stored, A deleted and C written in
// the save, the first loop gives B and the second adds C.
QList<ValueInfo> RegistrySettingsStore::listValues() {
    QList<ValueInfo> values;
    if (!key_)
        return values;
    // Longest value name the registry allows, with its NUL.
    std::wstring name(16384, L'\0');
    for (DWORD i = 0;; ++i) {
        // Set anew in each round, because the call replaces it with the length of the name found,
        // without the NUL.
        DWORD length = DWORD(name.size());
        DWORD type = 0;
        if (RegEnumValueW(hkey(key_), i, name.data(), &length, nullptr, &type, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        const QString n = QString::fromWCharArray(name.data(), int(length));
        if (saving_ && held_.count(n.toLower()))
            continue; // listed below as the save has it
        values.append({n, ourType(type)});
    }
    if (saving_) {
        for (const QString& lower : heldOrder_) {
            const auto& [written, value] = held_.at(lower);
            if (value.type != ValueType::None)
                values.append({written, value.type});
        }
    }
    return values;
}

// Saves do not nest: a second call returns false and leaves the writes already held as they are.
bool RegistrySettingsStore::beginSave() {
    if (!key_ || saving_)
        return false;
    saving_ = true;
    held_.clear();
    heldOrder_.clear();
    return true;
}

bool RegistrySettingsStore::commitSave() {
    if (!saving_)
        return false;
    // Cleared first, so the save is over whatever the result, and a new beginSave is possible
    // after a failure.
    saving_ = false;
    bool ok = true;
    // A failed write does not stop the loop: the values after it are still tried and those before
    // it stay written.
    for (const QString& lower : heldOrder_) {
        const auto& [written, value] = held_.at(lower);
        // Deleting a value that is already gone is no failure.
        if (!put(written, value) && value.type != ValueType::None)
            ok = false;
    }
    held_.clear();
    heldOrder_.clear();
    // Asks for the changes to be put on disk now, where the registry would otherwise do it in its
    // own time.
    if (ok)
        RegFlushKey(hkey(key_));
    return ok;
}

// Nothing to undo in the registry, as held writes never got there. Harmless when no save is open.
void RegistrySettingsStore::rollbackSave() {
    saving_ = false;
    held_.clear();
    heldOrder_.clear();
}

} // namespace quill
