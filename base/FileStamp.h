#pragma once
// Which file stands under a name and whether it changed, for the signature library's fast
// re-reads and the exchange folder alike (FileStamp{Posix,Windows}.cpp). Paths are UTF-8.
#include <cstdint>
#include <string>

namespace quill {

// A file put in place of another has another inode or change time even when its size and
// modification time were copied. On Windows the volume's serial number and the file index
// stand for the device and inode numbers.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1; // -1: no file
    int64_t modifiedNs = 0;
    int64_t changedNs = 0; // status change (Windows: the change time)
    bool operator==(const FileStamp&) const = default;
    bool valid() const { return size >= 0; }
    // The same file with the same size and modification time: a change of its owner or
    // permissions alone (the change time) does not count.
    bool sameContent(const FileStamp& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modifiedNs == other.modifiedNs;
    }
};

#ifdef _WIN32
using OpenFile = void*; // a HANDLE
#else
using OpenFile = int; // a descriptor
#endif

// What stands under `path` now, symbolic links followed: anything counts, a folder or a FIFO
// too, and nothing is opened for reading. Invalid when nothing can be looked at there; errno
// (GetLastError() on Windows) then tells why. `regular`, when given, tells whether it is a
// regular file.
FileStamp stampOfPath(const std::string& path, bool* regular = nullptr);

// The same for a file open in this process.
FileStamp stampOfOpenFile(OpenFile file, bool* regular = nullptr);

// Invalid unless a regular file stands under `path` (a folder counts as no file).
inline FileStamp regularFileStamp(const std::string& path) {
    bool regular = false;
    const FileStamp stamp = stampOfPath(path, &regular);
    return regular ? stamp : FileStamp();
}

} // namespace quill
