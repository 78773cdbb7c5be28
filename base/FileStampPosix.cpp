/*
 * Turns what stat or fstat reports into a FileStamp, through one shared conversion, so stamps
 * taken by path and by descriptor compare equal for the same unchanged file.
 */
#include "FileStamp.h"

#include <sys/stat.h>

namespace quill {

namespace {

int64_t nanoseconds(const timespec& t) {
    // Widened before multiplying, so the product is 64-bit: 2 s and 5 ns give 2000000005.
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

FileStamp stampOf(const struct stat& st, bool* regular) {
    FileStamp s;
    s.device = uint64_t(st.st_dev);
    s.inode = uint64_t(st.st_ino);
    s.size = int64_t(st.st_size);
    s.modifiedNs = nanoseconds(st.st_mtim);
    s.changedNs = nanoseconds(st.st_ctim);
    if (regular)
        *regular = S_ISREG(st.st_mode);
    return s;
}

} // namespace

FileStamp stampOfPath(const std::string& path, bool* regular) {
    // Cleared first, so a failed stat leaves it false.
    if (regular)
        *regular = false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return stampOf(st, regular);
}

FileStamp stampOfOpenFile(OpenFile file, bool* regular) {
    if (regular)
        *regular = false;
    struct stat st {};
    if (::fstat(file, &st) != 0)
        return {};
    return stampOf(st, regular);
}

} // namespace quill
