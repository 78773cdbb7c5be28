#pragma once
// The settings key kept in one SQLite file. The file is created with mode 0600, the folders
// created for it with mode 0700. Writes outside a save are committed one by one; a save is
// one transaction. Two processes may use one file: each waits a moment for the other's lock.
// A file that is no readable store (garbage, cut short, a folder) is moved aside under a
// time-stamped name and a fresh store made; a store locked for longer, or read-only, leaves
// the run to its defaults or unsaved. trouble() tells the user which.
#include "SettingsStore.h"
#include "StoreRecovery.h"

struct sqlite3;

namespace quill {

class Statement;

class SqliteSettingsStore : public SettingsStore {
public:
    // path: the store file; keyPath: the key inside it.
    explicit SqliteSettingsStore(QString path = defaultPath(),
                                 QString keyPath = QString::fromUtf16(kSettingsKeyPath));
    ~SqliteSettingsStore() override;
    SqliteSettingsStore(const SqliteSettingsStore&) = delete;
    SqliteSettingsStore& operator=(const SqliteSettingsStore&) = delete;

    // QUILLBOX_SETTINGS when set, else $XDG_CONFIG_HOME/quillbox/settings.db
    // (~/.config when XDG_CONFIG_HOME is unset or not absolute).
    static QString defaultPath();
    // A factory making stores on defaultPath() as it is at each call.
    static SettingsStoreFactory defaultFactory();

    QString path() const { return path_; }
    // The last SQLite error text (diagnostics; never holds a value's data).
    QString lastError() const { return lastError_; }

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
    bool openDatabase();
    // One open of the file, checked whole: what StoreRecovery goes on from.
    StoreRecovery::Opened tryOpen(const QByteArray& native);
    void closeDatabase();
    bool exec(const char* sql);
    bool writeValue(const QString& name, ValueType type,
                    const std::function<void(Statement&)>& bindData);
    void recordError();

    QString path_;
    QString keyPath_;
    sqlite3* db_ = nullptr;
    bool keyOpen_ = false;
    bool readOnly_ = false;
    QString lastError_;
    QString trouble_;
};

} // namespace quill
