/*
 * Copies normal1 to normal3 and developer1 to developer3 into slots 1 to 3; the other slots stay
 * untouched.
 */
#include "ProgramState.h"

namespace quill {

void ProgramState::loadDeployment(const DeploymentFile& file) {
    for (int slot = 1; slot <= 3; ++slot) {
        normalServers[slot] = file.value(QStringLiteral("normal%1").arg(slot)).toString();
        developerServers[slot] = file.value(QStringLiteral("developer%1").arg(slot)).toString();
    }
}

} // namespace quill
