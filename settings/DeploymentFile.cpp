#include "DeploymentFile.h"

#include "IniFile.h"

#include <QFile>

namespace quill {

DeploymentFile DeploymentFile::read() {
    DeploymentFile d;
    const QByteArray path = qgetenv("QUILLBOX_DEPLOYMENT");
    if (path.isEmpty())
        return d;
    d.path = QString::fromLocal8Bit(path);
    QFile file(d.path);
    if (!file.open(QIODevice::ReadOnly))
        return d;
    // The signature library reads the same file by the same grammar (IniFile).
    const QByteArray text = file.readAll();
    for (const auto& [key, value] :
         IniFile::parse(std::string_view(text.constData(), size_t(text.size()))).section("servers"))
        d.servers.insert(QString::fromUtf8(key).toLower(), QString::fromUtf8(value));
    return d;
}

} // namespace quill
