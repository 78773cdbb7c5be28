#include "DeploymentFile.h"

#include "IniFile.h"

namespace quill {

DeploymentFile DeploymentFile::read() {
    DeploymentFile d;
    d.path = qEnvironmentVariable("QUILLBOX_DEPLOYMENT");
    if (d.path.isEmpty())
        return d;
    // The signature library reads the same file by the same reader.
    for (const auto& [key, value] : IniFile::read(d.path.toStdString()).section("servers"))
        d.servers.insert(QString::fromUtf8(key).toLower(), QString::fromUtf8(value));
    return d;
}

} // namespace quill
