#include "DeploymentFile.h"

#include <QSettings>

namespace quill {

DeploymentFile DeploymentFile::read() {
    DeploymentFile d;
    const QByteArray path = qgetenv("QUILLBOX_DEPLOYMENT");
    if (path.isEmpty())
        return d;
    d.path = QString::fromLocal8Bit(path);
    QSettings file(d.path, QSettings::IniFormat);
    file.beginGroup(QStringLiteral("servers"));
    for (const QString& key : file.childKeys())
        d.servers.insert(key, file.value(key));
    return d;
}

} // namespace quill
