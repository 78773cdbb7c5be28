#pragma once
// Windows: the settings key in the registry itself, under HKEY_CURRENT_USER, with the
// registry's own types. The registry has no transactions that Windows still supports, so a
// save is held in memory and written at commitSave (rollbackSave drops it); reads during a
// save see the held writes.
#include "SettingsStore.h"

#include <map>

namespace quill {

class RegistrySettingsStore : public SettingsStore {
public:
    // keyPath: the key below HKEY_CURRENT_USER.
    explicit RegistrySettingsStore(QString keyPath = QString::fromUtf16(kSettingsKeyPath));
    ~RegistrySettingsStore() override;
    RegistrySettingsStore(const RegistrySettingsStore&) = delete;
    RegistrySettingsStore& operator=(const RegistrySettingsStore&) = delete;

    bool openKey() override;
    QString trouble() const override { return trouble_; }
    ValueType valueType(const QString& name) override;
    std::optional<QString> readString(const QString& name) override;
    std::optional<quint32> readDword(const QString& name) override;
    std::optional<QByteArray> readBinary(const QString& name) override;
    bool writeString(const QString& name, const QString& value) override;
    bool writeDword(const QString& name, quint32 value) override;
    bool writeBinary(const QString& name, const QByteArray& value) override;
    bool deleteValue(const QString& name) override;
    QList<ValueInfo> listValues() override;
    bool beginSave() override;
    bool commitSave() override;
    void rollbackSave() override;

private:
    struct Value {
        ValueType type = ValueType::None; // None: deleted in the save
        QByteArray data;                  // as the registry stores it
    };
    std::optional<Value> read(const QString& name);
    bool write(const QString& name, const Value& value);
    bool put(const QString& name, const Value& value);

    QString keyPath_;
    void* key_ = nullptr; // HKEY
    QString trouble_;
    bool saving_ = false;
    // The save's writes by lower-cased name, with the name as written and in write order.
    std::map<QString, std::pair<QString, Value>> held_;
    QList<QString> heldOrder_;
};

} // namespace quill
