#include "KeyFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace keytool {

namespace {

std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string makeDirs(const std::string& path) {
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty())
            continue;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return "cannot create folder " + partial + ": " + std::strerror(errno);
    }
    return std::string();
}

} // namespace

// Writes a whole file with the given mode; refuses an existing file unless overwrite.
std::string writeFile(const std::string& path, const std::string& bytes, unsigned mode,
                      bool overwrite) {
    std::string parent = parentOf(path);
    if (!parent.empty()) {
        if (std::string err = makeDirs(parent); !err.empty())
            return err;
    }
    int flags = O_WRONLY | O_CREAT | (overwrite ? O_TRUNC : O_EXCL);
    int fd = open(path.c_str(), flags, static_cast<mode_t>(mode));
    if (fd < 0)
        return "cannot write " + path + ": " + std::strerror(errno);
    fchmod(fd, static_cast<mode_t>(mode));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::string err = "cannot write " + path + ": " + std::strerror(errno);
            close(fd);
            return err;
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0)
        return "cannot write " + path + ": " + std::strerror(errno);
    return std::string();
}

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

} // namespace keytool
