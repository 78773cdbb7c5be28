#pragma once
// Settings an administrator presets and locks. A policy value has the name and type of the
// setting it overrides in the user's store; four exist only as policies. The one table below
// is what the administrative templates and the administration page list. Reading a source
// (the registry's policy keys on Windows, policy.ini elsewhere) gives raw values; policiesFrom
// checks them against the table, so that a value of the wrong type or out of range is refused
// whole and said once, never half-applied.
#include "ServiceSettings.h"

#include <QMap>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace quill {

namespace policy {
inline const QString HttpServerPort = QStringLiteral("HTTP Server Port");
inline const QString SharedMode = QStringLiteral("Shared Mode");
inline const QString DeploymentFile = QStringLiteral("Deployment File");
inline const QString DeveloperModeAllowed = QStringLiteral("Developer Mode Allowed");
} // namespace policy

// The registry key under HKLM and HKCU that holds the policies.
inline constexpr char16_t kPolicyKeyPath[] = u"Software\\Policies\\Quillbox";

struct PolicyRow {
    QString name;
    ValueType type;    // Dword or String
    QString overrides; // the user's setting of that name, or what the policy-only value acts as
    QString effect;    // for administrators
    // A Dword's accepted range.
    quint32 min = 0;
    quint32 max = 0;
};

// Every policy, the policy-only values first.
const QList<PolicyRow>& policyTable();

// One value as a source holds it: a quint32 (REG_DWORD), a QString (REG_SZ, or any value of
// policy.ini, which is text) or anything else for another registry type. `text` marks values
// written as text, whose Dwords are read as decimal numbers.
struct RawPolicy {
    QString name;
    QVariant value;
    bool text = false;
};

struct Policies {
    // Values of the user's settings, by the setting's name, of its field's type (QString,
    // qint32 or bool).
    QMap<QString, QVariant> settings;
    std::optional<quint16> httpServerPort;
    std::optional<bool> sharedMode;
    QString deploymentFile;
    bool developerModeLocked = false; // Developer Mode Allowed = 0
    // The names in force, in the table's order, with their values as text.
    QStringList inForce;
    // One line for each value refused.
    QStringList refused;

    bool sets(const QString& settingName) const { return settings.contains(settingName); }
    // The start-up journal line naming the policies in force; empty when there are none.
    QString inForceLine() const;
};

// The values checked against the table. The first value of a name (compared without regard to
// case) decides, so a source listed first wins even when its value is refused.
Policies policiesFrom(const QList<RawPolicy>& raw);

// The [policy] section of an INI file read by the deployment file's grammar; empty when the
// file cannot be read.
QList<RawPolicy> policiesInIniFile(const QString& path);

// The policies of this machine and user, read anew at each call: HKLM's then HKCU's policy
// key on Windows; elsewhere the file QUILLBOX_POLICY names, else policy.ini in the system
// configuration folder.
Policies readPolicies();

// The system configuration folder: /etc/quillbox, or the folder QUILLBOX_SYSCONFDIR names;
// %ProgramData%\Quillbox on Windows.
QString systemConfigFolder();

// Sets the fields of `names` that a policy covers; returns those names.
QStringList applyPolicies(const Policies& policies, const QStringList& names,
                          ServiceSettings& into);
// `names` without those a policy covers: a save never writes them, so that the user's own
// value stays underneath and comes back when the policy is removed.
QStringList withoutPolicies(const Policies& policies, QStringList names);

} // namespace quill
