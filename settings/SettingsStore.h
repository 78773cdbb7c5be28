#pragma once
// One key of the current user's settings with the semantics of a registry key: named values
// of type string (REG_SZ), 32-bit integer (REG_DWORD) or binary (REG_BINARY); value names
// compare without regard to case. Small on purpose, so that a Windows registry backend can
// take the place of the SQLite one.
#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quill {

// The key the service keeps its settings in, under the current user's root.
inline constexpr char16_t kSettingsKeyPath[] = u"Software\\1C\\User_Quill_Box";

// The registry's own type numbers.
enum class ValueType { None = 0, String = 1, Binary = 3, Dword = 4 };

// "REG_SZ", "REG_DWORD", "REG_BINARY"; "REG_NONE" for None.
QString valueTypeName(ValueType type);

struct ValueInfo {
    QString name;
    ValueType type = ValueType::None;
};

class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    // Opens the key, creating it when missing. False when it can be neither opened nor
    // created; every other call then fails.
    virtual bool openKey() = 0;
    // What went wrong with the store itself at openKey, said to the user (moved aside and
    // made anew, locked by another process, read-only); empty when nothing did.
    virtual QString trouble() const { return {}; }

    // The type of a value; None when it does not exist.
    virtual ValueType valueType(const QString& name) = 0;
    bool valueExists(const QString& name) { return valueType(name) != ValueType::None; }

    // A value of the asked type; nothing when it is missing or of another type.
    virtual std::optional<QString> readString(const QString& name) = 0;
    virtual std::optional<quint32> readDword(const QString& name) = 0;
    virtual std::optional<QByteArray> readBinary(const QString& name) = 0;

    // Writing replaces the value whatever its type was.
    virtual bool writeString(const QString& name, const QString& value) = 0;
    virtual bool writeDword(const QString& name, quint32 value) = 0;
    virtual bool writeBinary(const QString& name, const QByteArray& value) = 0;

    // True when the value existed and is gone.
    virtual bool deleteValue(const QString& name) = 0;

    // All values of the key with their types, in the order they were first written.
    virtual QList<ValueInfo> listValues() = 0;

    // A save: the writes between these two land together or not at all.
    virtual bool beginSave() = 0;
    virtual bool commitSave() = 0;
    virtual void rollbackSave() = 0;
};

using SettingsStoreFactory = std::function<std::unique_ptr<SettingsStore>()>;

} // namespace quill
