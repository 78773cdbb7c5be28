/*
 * Turns an administrator's raw values into a checked set of policies and lays them over the user's
 * settings. policiesFrom matches a raw value to a row of the table, reads it by the row's type,
 * tests a number against the row's range, then sorts what was accepted into the members of
 * Policies and puts a line of text in refused for what was not. applyPolicies copies the covered
 * values into a ServiceSettings, and withoutPolicies takes the same names out of a list. Both look
 * in Policies::settings, whose values fieldValue has already converted to the field's type. That
 * type comes from the settings table, so the two tables must agree on names.
 */
#include "Policy.h"

#include "IniFile.h"

#include <limits>

namespace quill {

using namespace setting;

namespace {

// The upper bound for Dwords that end in a qint32 field: 2147483648 would turn negative in
// fieldValue's cast, so the range check refuses it first.
constexpr quint32 kIntMax = quint32(std::numeric_limits<qint32>::max());

// The row order is the order of Policies::inForce. A String row leaves min and max at 0, since its
// values get no range check. A row that is not policy-only must carry the name of a row in the
// settings table, because fieldValue looks it up there.
QList<PolicyRow> makeTable() {
    const auto dword = ValueType::Dword;
    const auto text = ValueType::String;
    const QString cmd = QStringLiteral("command line");
    const QString none = QStringLiteral("(policy only)");
    return {
        {policy::HttpServerPort, dword, cmd,
         QStringLiteral("HTTP-server mode on this port, as `HTTPSERVER <port>` on the command "
                        "line"),
         1, 65535},
        {policy::SharedMode, dword, cmd,
         QStringLiteral("1: shared mode, as `SHAREDMODE` (no user list, no cached passwords); "
                        "0: never shared mode"),
         0, 1},
        {policy::DeploymentFile, text, none,
         QStringLiteral("the deployment file's path (a UNC path works); the environment cannot "
                        "override it")},
        {policy::DeveloperModeAllowed, dword, none,
         QStringLiteral("0: developer mode off and its switch locked; 1: as without the "
                        "policy"),
         0, 1},
        {ExchangeCatalog, text, ExchangeCatalog, QStringLiteral("the exchange folder")},
        {FileExchange, dword, FileExchange, QStringLiteral("the exchange folder's switch"), 0, 1},
        {CheckInterval, dword, CheckInterval,
         QStringLiteral("the exchange server's polling interval, ms (0: no polling)"), 0, kIntMax},
        {ServerErrorInterval, dword, ServerErrorInterval,
         QStringLiteral("the pause after an exchange-server error, ms"), 0, kIntMax},
        {ResponseTimeout, dword, ResponseTimeout,
         QStringLiteral("the exchange server's response time-out, ms"), 1, kIntMax},
        {UseProxy, dword, UseProxy, QStringLiteral("the proxy's switch"), 0, 1},
        {ProxyName, text, ProxyName, QStringLiteral("the proxy's host")},
        {ProxyPort, text, ProxyPort, QStringLiteral("the proxy's port")},
        {KeyTypeIndex, text, KeyTypeIndex,
         QStringLiteral("the key location, as the list shows it (`Файл`, `USB-флешка`, "
                        "`Ключ 01`, ...)")},
        {KeyFileName, text, KeyFileName, QStringLiteral("the key file's path")},
        {HttpServerAddress, text, HttpServerAddress,
         QStringLiteral("the one address the local HTTP server listens on")},
        {HttpAllowedOrigins, text, HttpAllowedOrigins,
         QStringLiteral("the web pages' origins the local HTTP server serves, blank-separated")},
    };
}

// Returns a pointer into the static table, valid for the whole run, or null for an unknown name.
// Callers go on with row->name, the table's spelling, whatever case the source used.
const PolicyRow* policyRow(const QString& name) {
    for (const PolicyRow& row : policyTable())
        if (row.name.compare(name, Qt::CaseInsensitive) == 0)
            return &row;
    return nullptr;
}

// The Dword a value holds for `row`: a REG_DWORD, or decimal digits where values are text.
std::optional<quint32> dwordOf(const RawPolicy& raw) {
    if (raw.text) {
        const QString s = raw.value.toString().trimmed();
        bool ok = false;
        // Base 10 leaves no room for prefixes: "0x10" fails, "08080" gives 8080, and 4294967296
        // fails because it does not fit in 32 bits. "+5" would convert, so the first character is
        // tested below.
        const quint32 v = s.toUInt(&ok, 10);
        // toUInt takes a sign; a policy is digits only.
        if (!ok || s.isEmpty() || !s.front().isDigit())
            return std::nullopt;
        return v;
    }
    // The type is compared exactly, with no conversion: a registry string "1" is refused for a
    // Dword row, and so is a REG_DWORD of the wrong size, which the Windows reader hands over as
    // bytes.
    if (raw.value.typeId() == QMetaType::UInt)
        return raw.value.toUInt();
    return std::nullopt;
}

// An exact type test again: QVariant would convert a number or bytes to a string, and a REG_DWORD
// would pass for a path or an address.
std::optional<QString> textOf(const RawPolicy& raw) {
    if (raw.value.typeId() == QMetaType::QString)
        return raw.value.toString();
    return std::nullopt;
}

QString refusal(const QString& name, const QString& why) {
    return QStringLiteral("Политика «%1» не принята: %2").arg(name, why);
}

// The field's value for a policy on a user's setting, of the field's type.
QVariant fieldValue(const QString& settingName, const QVariant& value) {
    QVariant out;
    // The visit is there for the member's type alone: the ServiceSettings in decltype is never
    // constructed. A qint32 cast keeps the number, as the rows cap it at kIntMax. settingRow ends
    // the process on an unknown name, so only names from the settings table may come here.
    std::visit(
        [&](auto member) {
            using T = std::remove_cvref_t<decltype(ServiceSettings().*member)>;
            if constexpr (std::is_same_v<T, bool>)
                out = value.toUInt() != 0;
            else if constexpr (std::is_same_v<T, qint32>)
                out = qint32(value.toUInt());
            else
                out = value.toString();
        },
        settingRow(settingName).field);
    return out;
}

} // namespace

const QList<PolicyRow>& policyTable() {
    // Built once at the first call and never changed, which keeps the pointers given out by
    // policyRow valid.
    static const QList<PolicyRow> table = makeTable();
    return table;
}

QString Policies::inForceLine() const {
    if (inForce.isEmpty())
        return {};
    return QStringLiteral("Заданы администратором: ") + inForce.join(QStringLiteral("; "));
}

Policies policiesFrom(const QList<RawPolicy>& raw) {
    Policies p;
    // Kept apart from the result until all values are checked, so that the second loop can fill
    // Policies in the table's order and not the source's.
    QMap<QString, QVariant> accepted; // by the table's name
    QSet<QString> seen;
    for (const RawPolicy& r : raw) {
        const QString key = r.name.toLower();
        if (seen.contains(key))
            continue;
        // Marked as seen before any check, so a refused value still blocks later ones of its name.
        // With port 70000 under HKLM and 8080 under HKCU, the first is refused as outside
        // 1..65535, the second is skipped, and no port is in force. An unknown name given twice is
        // also reported once.
        seen.insert(key);
        const PolicyRow* row = policyRow(r.name);
        if (!row) {
            p.refused << refusal(r.name, QStringLiteral("такой политики нет"));
            continue;
        }
        if (row->type == ValueType::Dword) {
            const std::optional<quint32> v = dwordOf(r);
            if (!v)
                p.refused << refusal(row->name, QStringLiteral("ожидается число (REG_DWORD)"));
            else if (*v < row->min || *v > row->max)
                p.refused << refusal(
                    row->name,
                    QStringLiteral("%1 вне диапазона %2..%3").arg(*v).arg(row->min).arg(row->max));
            else
                accepted.insert(row->name, *v);
        } else if (const std::optional<QString> v = textOf(r)) {
            accepted.insert(row->name, *v);
        } else {
            p.refused << refusal(row->name, QStringLiteral("ожидается строка (REG_SZ)"));
        }
    }
    for (const PolicyRow& row : policyTable()) {
        const auto it = accepted.constFind(row.name);
        if (it == accepted.constEnd())
            continue;
        // The value is shown as accepted, before fieldValue converts it, so a switch reads "Use=1"
        // style, as a number and not as true.
        p.inForce << row.name + QLatin1Char('=') + it->toString();
        // Policy-only values go to members of their own, and the final branch takes the rest as
        // user settings. A new policy-only row needs its own branch here, or fieldValue would look
        // for a setting of that name and end the process.
        if (row.name == policy::HttpServerPort)
            p.httpServerPort = quint16(it->toUInt());
        else if (row.name == policy::SharedMode)
            p.sharedMode = it->toUInt() != 0;
        else if (row.name == policy::DeploymentFile)
            p.deploymentFile = it->toString();
        else if (row.name == policy::DeveloperModeAllowed)
            p.developerModeLocked = it->toUInt() == 0;
        else
            p.settings.insert(row.name, fieldValue(row.name, *it));
    }
    return p;
}

QList<RawPolicy> policiesInIniFile(const QString& path) {
    QList<RawPolicy> raw;
    // The true marks the value as text, so "1" can satisfy a Dword row through dwordOf's digit
    // check, while a String row takes it unchanged.
    for (const auto& [key, value] : IniFile::read(path.toStdString()).section("policy"))
        raw.append({QString::fromUtf8(key), QString::fromUtf8(value), true});
    return raw;
}

QStringList applyPolicies(const Policies& policies, const QStringList& names,
                          ServiceSettings& into) {
    QStringList applied;
    for (const QString& name : names) {
        // The map is searched by exact spelling, though settingRow ignores case: names must be
        // spelled as in the table, or the policy is passed over without a word.
        const auto it = policies.settings.constFind(name);
        if (it == policies.settings.constEnd())
            continue;
        // value<T>() finds the very type fieldValue stored, as both take it from the same member
        // pointer, so nothing is converted here.
        std::visit(
            [&](auto member) {
                using T = std::remove_cvref_t<decltype(into.*member)>;
                into.*member = it->value<T>();
            },
            settingRow(name).field);
        applied << name;
    }
    return applied;
}

QStringList withoutPolicies(const Policies& policies, QStringList names) {
    // names is a copy, so the caller's list stays whole. The order of the names left is kept, and
    // so is the order of a save that uses them.
    names.removeIf([&](const QString& name) { return policies.sets(name); });
    return names;
}

} // namespace quill
