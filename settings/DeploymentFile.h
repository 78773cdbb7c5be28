#pragma once
// The deployment file: the exchange-server addresses, the scramble mask and the server's
// credentials here, and the signature library's [signing] section. Found where an
// administrator puts it, in order: the Deployment File policy, QUILLBOX_DEPLOYMENT, the system
// configuration folder's deployment.ini, deployment.ini beside the program. Read here only, so
// that every road sees the same values the same way, and by the grammar the signature library
// reads its own section with (IniFile).
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace quill {

// The places looked in, each empty when there is none.
struct DeploymentSearch {
    QString policyPath;      // named by a policy: the environment cannot override it
    QString environmentPath; // QUILLBOX_DEPLOYMENT
    QString systemPath;      // taken only when it exists
    QString besideProgram;   // taken only when it exists
};

struct DeploymentFile {
    QString path;        // the file in force; empty when none
    QString trouble;     // a file named by the policy or the environment that cannot be read
    QVariantMap servers; // the [servers] section, by key in lower case
    QVariantMap signing; // the [signing] section (the library's), by key in lower case

    // The [servers] value of key, whatever its case; invalid when the file has none.
    QVariant value(const QString& key) const { return servers.value(key.toLower()); }
    // The same for [signing], which the program reads too (time-outs, the expiry warning).
    QVariant signingValue(const QString& key) const { return signing.value(key.toLower()); }

    // The first place of the search that names a file, read. A named file that cannot be read
    // gives no path and the trouble, and the service runs on its defaults.
    static DeploymentFile read(const DeploymentSearch& search);
    // The search of this program: the policies, the environment, the system configuration
    // folder and the program's folder. The file in force is put into QUILLBOX_DEPLOYMENT for
    // the signature library, which reads its section from there.
    static DeploymentFile read();
};

} // namespace quill
