#pragma once
// What differs between the platforms in the service, one function a difference; each
// platform's answers are in ServicePlatformPosix.cpp and ServicePlatformWindows.cpp.
#include <QString>

namespace quill {

// The exchange folder before the settings name one.
QString defaultExchangeFolder();

// Why the system refused to let the local HTTP server listen on a port (permission denied),
// with what to do about it.
QString listenDeniedReason();

} // namespace quill
