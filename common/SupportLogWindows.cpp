/*
 * Windows side of SupportLog: the default log path and the full-disk test.
 */
#include "SupportLog.h"

#include <QDir>
#include <QStandardPaths>

#include <windows.h>

namespace quill {

QString SupportLog::platformPath() {
    QString local = qEnvironmentVariable("LOCALAPPDATA");
    if (local.isEmpty())
        local = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(local).filePath(QStringLiteral("Quillbox/journal.log"));
}

bool SupportLog::lastWriteNoSpace() {
    // Later system calls can overwrite this per-thread code, so writeBytes asks before it resizes
    // or closes the file.
    const DWORD error = GetLastError();
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

} // namespace quill
