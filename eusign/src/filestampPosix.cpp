/*
 * Fills a file's stamp from stat, following symbolic links, and returns false with stamp and
 * changed untouched when the path is empty, cannot be examined or is no regular file.
 */
#include "keystore.h"

#include <sys/stat.h>

namespace eusign {

bool stampOf(const std::string& path, FileStamp& stamp, timespec* changed) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    stamp.device = static_cast<uint64_t>(st.st_dev);
    stamp.inode = static_cast<uint64_t>(st.st_ino);
    stamp.size = static_cast<uint64_t>(st.st_size);
    stamp.mtimeSec = static_cast<int64_t>(st.st_mtim.tv_sec);
    stamp.mtimeNsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
    if (changed)
        *changed = st.st_ctim;
    return true;
}

} // namespace eusign
