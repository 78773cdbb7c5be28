#pragma once
// The deployment file an installation ships beside the program (named by QUILLBOX_DEPLOYMENT):
// the exchange-server addresses, the scramble mask and the server's credentials. Read here
// only, so that every road sees the same values the same way, and by the grammar the
// signature library reads its own section with (IniFile).
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace quill {

struct DeploymentFile {
    QString path;        // empty when none is named
    QVariantMap servers; // the [servers] section, by key in lower case

    // The [servers] value of key, whatever its case; invalid when the file has none.
    QVariant value(const QString& key) const { return servers.value(key.toLower()); }

    // The file QUILLBOX_DEPLOYMENT names; empty without one (a missing file reads empty too).
    static DeploymentFile read();
};

} // namespace quill
