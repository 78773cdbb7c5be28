// The policies of this machine: the [policy] section of policy.ini in the system configuration
// folder, which only the administrator can write.
#include "Policy.h"

namespace quill {

QString systemConfigFolder() {
    const QString dir = qEnvironmentVariable("QUILLBOX_SYSCONFDIR");
    return dir.isEmpty() ? QStringLiteral("/etc/quillbox") : dir;
}

Policies readPolicies() {
    QString path = qEnvironmentVariable("QUILLBOX_POLICY");
    if (path.isEmpty())
        path = systemConfigFolder() + QStringLiteral("/policy.ini");
    return policiesFrom(policiesInIniFile(path));
}

} // namespace quill
