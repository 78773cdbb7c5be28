/*
 * Describes the service's settings in one table and moves them between a ServiceSettings and a
 * SettingsStore. A row joins the stored name and type to a member pointer, the stage at which it
 * is read and a fallback value. Loading, saving and defaults all visit that member pointer, so the
 * field's C++ type (QString, bool or qint32) picks the conversion. The constructor fills in the
 * start defaults, loadServiceSettings then reads the names of one stage, and saveServiceSettings
 * writes the names it is given.
 */
#include "ServiceSettings.h"

#include "QuillVersion.h"

namespace quill {

using namespace setting;

namespace {

using S = ServiceSettings;

// The fallback must be of the field's own type, as setFromVariant asks for exactly that: 5000 for
// a qint32, false for a bool, an empty QString for text. The order of rows is also the order in
// which a stage's names are read. Rows marked WhenMissing get their fallback from
// loadServiceSettings, not from the constructor.
QList<SettingRow> makeTable() {
    const auto text = ValueType::String;
    const auto dword = ValueType::Dword;
    const auto before = SettingRow::BeforeCommandLine;
    const auto after = SettingRow::AfterCommandLine;
    // Data Exchange activated is written and never read; Current Device belongs to the users.
    const auto never = SettingRow::NeverRead;
    return {
        {ExchangeCatalog, text, &S::exchangeCatalog, before, QString()},
        {KeyTypeIndex, text, &S::keyTypeIndex, before, QString()},
        {ServiceVersion, text, &S::serviceVersion, before, QString()},
        {CheckInterval, dword, &S::checkInterval, before, 5000},
        {KeyFileName, text, &S::keyFileName, before, QString()},
        {HttpServerAddress, text, &S::httpServerAddress, before, QString(),
         SettingRow::WhenMissing},
        {HttpAllowedOrigins, text, &S::httpAllowedOrigins, before, QString(),
         SettingRow::WhenMissing},
        {ServerErrorInterval, dword, &S::serverErrorInterval, after, 60000,
         SettingRow::WhenMissing},
        {ResponseTimeout, dword, &S::responseTimeout, after, 360000},
        {FileExchange, dword, &S::fileExchange, after, false},
        {DataExchange, dword, &S::dataExchange, never, false},
        {UseProxy, dword, &S::useProxy, after, false},
        {ProxyName, text, &S::proxyName, after, QString()},
        {ProxyPort, text, &S::proxyPort, after, QString()},
        {CurrentDevice, dword, &S::currentDevice, never, 0},
    };
}

// Rows marked NeverRead appear in neither of the two lists made from this.
QStringList namesReadAt(SettingRow::ReadAt at) {
    QStringList names;
    for (const SettingRow& row : serviceSettingsTable())
        if (row.readAt == at)
            names << row.name;
    return names;
}

// The store's value into the field; the row's type decides how it is read. False, the field
// unchanged, when the store holds no value of that type under the name.
bool readInto(SettingsStore& store, const SettingRow& row, ServiceSettings& into) {
    return std::visit(
        [&](auto member) {
            using T = std::remove_cvref_t<decltype(into.*member)>;
            // if constexpr is needed here: the lambda is compiled for each field type, and
            // assigning a QString to a bool field, or the reverse, would not build.
            if constexpr (std::is_same_v<T, QString>) {
                if (auto v = store.readString(row.name)) {
                    into.*member = *v;
                    return true;
                }
            } else if (auto v = store.readDword(row.name)) {
                // Any number but 0 is true for a switch, so a stored 2 reads as on and is saved
                // back as 1.
                if constexpr (std::is_same_v<T, bool>)
                    into.*member = *v != 0;
                else
                    into.*member = qint32(*v);
                return true;
            }
            return false;
        },
        row.field);
}

void setFromVariant(const SettingRow& row, ServiceSettings& into) {
    std::visit(
        [&](auto member) {
            using T = std::remove_cvref_t<decltype(into.*member)>;
            into.*member = row.fallback.value<T>();
        },
        row.field);
}

} // namespace

const QList<SettingRow>& serviceSettingsTable() {
    // Made at the first call and kept for the whole run; settingRow hands out references into it.
    static const QList<SettingRow> table = makeTable();
    return table;
}

// The name must exist: an unknown one is a mistake in the program, not in the data, and qFatal
// ends the process. As qFatal does not return, no value is needed after it.
const SettingRow& settingRow(const QString& name) {
    for (const SettingRow& row : serviceSettingsTable())
        if (row.name.compare(name, Qt::CaseInsensitive) == 0)
            return row;
    qFatal("no setting named %s", qPrintable(name));
}

ServiceSettings::ServiceSettings() {
    for (const SettingRow& row : serviceSettingsTable())
        if (row.when == SettingRow::AtStart)
            setFromVariant(row, *this);
}

const QStringList& settingsReadBeforeCommandLine() {
    static const QStringList names = namesReadAt(SettingRow::BeforeCommandLine);
    return names;
}

const QStringList& settingsReadAfterCommandLine() {
    static const QStringList names = namesReadAt(SettingRow::AfterCommandLine);
    return names;
}

// Written out by hand, in the order of the save. HttpServerAddress and HttpAllowedOrigins are in
// the table but not here, so a save with this list leaves their stored values alone. DataExchange
// and CurrentDevice are saved although no stage reads them.
const QStringList& settingsSaved() {
    static const QStringList names = {
        ServiceVersion, ExchangeCatalog,     DataExchange,   FileExchange, UseProxy,
        ProxyName,      ProxyPort,           CheckInterval,  KeyTypeIndex, KeyFileName,
        CurrentDevice,  ServerErrorInterval, ResponseTimeout};
    return names;
}

// A name ends in one of three ways: in read, in missing, or in neither when the value is there
// with another type. In that last case the field keeps what it had, even for a WhenMissing row: a
// Server Error Interval stored as text does not bring in the 60000, while an absent one does.
LoadedSettings loadServiceSettings(SettingsStore& store, const QStringList& names,
                                   ServiceSettings& into) {
    LoadedSettings loaded;
    for (const QString& name : names) {
        const SettingRow& row = settingRow(name);
        // Most values are there and of their type: one query. Only a failed read asks whether
        // the value is missing or of another type.
        if (readInto(store, row, into)) {
            loaded.read.insert(row.name);
        } else if (store.valueType(row.name) == ValueType::None) {
            loaded.missing.insert(row.name);
            if (row.when == SettingRow::WhenMissing)
                setFromVariant(row, into);
        }
    }
    return loaded;
}

// Opens and commits nothing itself: to have the values written together, the caller puts beginSave
// and commitSave around it. The results of the single writes are not passed on; in a
// RegistrySettingsStore save, commitSave reports a value that could not be written.
void saveServiceSettings(SettingsStore& store, const QStringList& names,
                         const ServiceSettings& value) {
    for (const QString& name : names) {
        const SettingRow& row = settingRow(name);
        // The version written is the running program's. The serviceVersion field is not used here,
        // as it holds what an earlier load found.
        if (row.name == ServiceVersion) {
            store.writeString(row.name, version::paddedText());
            continue;
        }
        // The reverse of readInto. A negative qint32 survives the round trip: -1 is stored as
        // 4294967295 and read back as -1.
        std::visit(
            [&](auto member) {
                using T = std::remove_cvref_t<decltype(value.*member)>;
                if constexpr (std::is_same_v<T, QString>)
                    store.writeString(row.name, value.*member);
                else if constexpr (std::is_same_v<T, bool>)
                    store.writeDword(row.name, value.*member ? 1u : 0u);
                else
                    store.writeDword(row.name, quint32(value.*member));
            },
            row.field);
    }
}

} // namespace quill
