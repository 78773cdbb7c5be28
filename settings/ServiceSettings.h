#pragma once
// The service's settings as one value, and the one table that says under which name and of
// which type each lives in the settings key and what it is when never saved. Loading and
// saving go between a store and the value and touch nothing else; the window binds the value
// to its controls. The users (names and cached passwords) keep their own codec.
#include "SettingsStore.h"

#include <QSet>
#include <QString>
#include <QVariant>

#include <variant>

namespace quill {

struct ServiceSettings {
    QString exchangeCatalog;  // "Exchange Catalog 1"
    QString keyTypeIndex;     // the key location list's text
    QString serviceVersion;   // written by every save, read and not used
    qint32 checkInterval = 0; // the polling interval, ms
    QString keyFileName;
    QString httpServerAddress;  // the one address the local HTTP server listens on
    QString httpAllowedOrigins; // web pages' origins the local HTTP server serves
    qint32 serverErrorInterval = 0;
    qint32 responseTimeout = 0; // the exchange-server client's, ms
    bool fileExchange = false;
    bool dataExchange = false;
    bool useProxy = false;
    QString proxyName;
    QString proxyPort;
    qint32 currentDevice = 0; // the selected user's number

    // Every field at its default from the table.
    ServiceSettings();
};

// One row of the table: the value's name in the key, its store type, the field, when a load
// reads it and the default. A default AtStart is the field's value before any load, and a missing
// value (or one of another type) leaves the field as it was; a default WhenMissing is taken by a
// load that finds no value, while one of another type leaves the field as it was (zero at first).
struct SettingRow {
    using Field = std::variant<QString ServiceSettings::*, qint32 ServiceSettings::*,
                               bool ServiceSettings::*>;
    enum Fallback { AtStart, WhenMissing };
    enum ReadAt { BeforeCommandLine, AfterCommandLine, NeverRead };
    QString name;
    ValueType type;
    Field field;
    ReadAt readAt;
    QVariant fallback;
    Fallback when = AtStart;
};

// In the order a load reads them.
const QList<SettingRow>& serviceSettingsTable();
// The row of that name (compared as the store compares, without regard to case).
const SettingRow& settingRow(const QString& name);
template <typename T> T settingDefault(const QString& name) {
    return settingRow(name).fallback.value<T>();
}

namespace setting {
inline const QString ExchangeCatalog = QStringLiteral("Exchange Catalog 1");
inline const QString KeyTypeIndex = QStringLiteral("Key Type Index");
inline const QString ServiceVersion = QStringLiteral("Service Version");
inline const QString CheckInterval = QStringLiteral("Check Interval");
inline const QString KeyFileName = QStringLiteral("Key File Name");
inline const QString HttpServerAddress = QStringLiteral("HTTP Server Address");
inline const QString HttpAllowedOrigins = QStringLiteral("HTTP Allowed Origins");
inline const QString ServerErrorInterval = QStringLiteral("Server Error Interval");
inline const QString ResponseTimeout = QStringLiteral("Response Timeout");
inline const QString FileExchange = QStringLiteral("File Exchange activated");
inline const QString DataExchange = QStringLiteral("Data Exchange activated");
inline const QString UseProxy = QStringLiteral("Use Proxy Server");
inline const QString ProxyName = QStringLiteral("Proxy server name");
inline const QString ProxyPort = QStringLiteral("Proxy server port");
inline const QString CurrentDevice = QStringLiteral("Current Device");
} // namespace setting

// What a load found, by name: read into the value, or missing from the store. A name in
// neither was of another type and left alone.
struct LoadedSettings {
    QSet<QString> read;
    QSet<QString> missing;
};

// The rows a load reads before the command line (which may start the HTTP server), those it
// reads after it, and those a save writes, each in its order.
const QStringList& settingsReadBeforeCommandLine();
const QStringList& settingsReadAfterCommandLine();
const QStringList& settingsSaved();

// Reads the rows named, in the order named, into `into`.
LoadedSettings loadServiceSettings(SettingsStore& store, const QStringList& names,
                                   ServiceSettings& into);
// Writes the rows named, in the order named, and nothing else. Service Version is written
// as this build's version, whatever the value holds.
void saveServiceSettings(SettingsStore& store, const QStringList& names,
                         const ServiceSettings& value);

} // namespace quill
