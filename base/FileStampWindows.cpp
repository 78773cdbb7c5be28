#include "FileStamp.h"

#include "WinText.h"

#include <windows.h>

namespace quill {

namespace {

// 100-ns ticks since 1601 as nanoseconds since 1970.
int64_t nanoseconds(const LARGE_INTEGER& ticks) {
    return (int64_t(ticks.QuadPart) - 116444736000000000LL) * 100;
}

} // namespace

FileStamp stampOfPath(const std::string& path, bool* regular) {
    if (regular)
        *regular = false;
    // Only the attributes are asked for, with every sharing allowed: a writer is never kept
    // out. Folders need the backup flag to be opened at all.
    HANDLE h = CreateFileW(win::wide(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    const FileStamp stamp = stampOfOpenFile(h, regular);
    const DWORD error = GetLastError();
    CloseHandle(h);
    SetLastError(error);
    return stamp;
}

FileStamp stampOfOpenFile(OpenFile file, bool* regular) {
    if (regular)
        *regular = false;
    const HANDLE h = static_cast<HANDLE>(file);
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandle(h, &info) ||
        !GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
        return {};
    FileStamp s;
    s.device = info.dwVolumeSerialNumber;
    s.inode = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    s.size = int64_t((uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    s.modifiedNs = nanoseconds(basic.LastWriteTime);
    s.changedNs = nanoseconds(basic.ChangeTime);
    if (regular)
        *regular =
            !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && GetFileType(h) == FILE_TYPE_DISK;
    return s;
}

} // namespace quill
