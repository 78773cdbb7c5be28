/*
 * Builds a FileStamp for a path on Windows from a handle opened for attributes only, and gives the
 * file's change time when asked. The caller's stamp is written only after both queries have
 * succeeded and the path has proved not to be a directory, so a failure leaves it as it was.
 */
#include "keystore.h"

#include "WinText.h"

#include <windows.h>

namespace eusign {
namespace {

// 100-ns ticks since 1601 as seconds and nanoseconds since 1970.
timespec unixTime(LONGLONG ticks) {
    // Ticks of 116444736015000000 leave 15000000 here, which gives 1 s and 500000000 ns.
    const LONGLONG since1970 = ticks - 116444736000000000LL;
    timespec t{};
    t.tv_sec = static_cast<time_t>(since1970 / 10000000);
    t.tv_nsec = static_cast<long>((since1970 % 10000000) * 100);
    return t;
}

} // namespace

// The volume's serial number and the file index stand for the device and inode numbers.
bool stampOf(const std::string& path, FileStamp& stamp, timespec* changed) {
    if (path.empty())
        return false;
    HANDLE h = CreateFileW(quill::win::wide(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    // Two queries are needed: the first gives the volume, index and size, while ChangeTime comes
    // only with FILE_BASIC_INFO.
    const bool ok = GetFileInformationByHandle(h, &info) &&
                    GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
                    !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(h);
    if (!ok)
        return false;
    stamp.device = info.dwVolumeSerialNumber;
    stamp.inode = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const timespec modified = unixTime(basic.LastWriteTime.QuadPart);
    stamp.mtimeSec = modified.tv_sec;
    stamp.mtimeNsec = modified.tv_nsec;
    if (changed)
        *changed = unixTime(basic.ChangeTime.QuadPart);
    return true;
}

} // namespace eusign
