/*
 * Fills server slots 1 to 3 from an INI file named by an environment variable. Without the
 * variable the slots keep their values; a key absent from the file empties its slot.
 */
#include "ProgramState.h"

#include <QSettings>

namespace quill {

void ProgramState::loadDeployment() {
    const QByteArray path = qgetenv("QUILLBOX_DEPLOYMENT");
    if (path.isEmpty())
        return;
    QSettings file(QString::fromLocal8Bit(path), QSettings::IniFormat);
    for (int slot = 1; slot <= 3; ++slot) {
        normalServers[slot] = file.value(QStringLiteral("servers/normal%1").arg(slot)).toString();
        developerServers[slot] =
            file.value(QStringLiteral("servers/developer%1").arg(slot)).toString();
    }
}

} // namespace quill
