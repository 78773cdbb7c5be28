#pragma once
// The service's own state, held by the service controller: the reply line list, the two
// exchange-server address tables, the server number in use and the counter that pauses the
// polling after network errors.
#include "DeploymentFile.h"

#include <QString>
#include <QStringList>
#include <array>

namespace quill {

struct ProgramState {
    static constexpr int kServerSlots = 10; // numbered 1 to 10; 1 to 3 are used

    QStringList replyLines;
    std::array<QString, kServerSlots + 1> normalServers;    // index 0 unused
    std::array<QString, kServerSlots + 1> developerServers; // index 0 unused
    int serverNumber = 1;
    int SkipTimerEventOnNetworkErrorCounter = 0;

    // Fills the tables from the deployment file; no address is compiled in. A missing file
    // leaves the slots empty.
    void loadDeployment(const DeploymentFile& file);
};

} // namespace quill
