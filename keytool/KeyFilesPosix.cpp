#include "KeyFiles.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace keytool {

namespace {

std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Writes bytes to fd and closes it.
std::string writeAll(int fd, const std::string& path, const std::string& bytes) {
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

} // namespace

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
    return writeAll(fd, path, bytes);
}

std::string replaceFile(const std::string& path, const std::string& bytes, unsigned mode) {
    std::string temporary = path + ".new";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, static_cast<mode_t>(mode));
    if (fd < 0)
        return "cannot write " + temporary + ": " + std::strerror(errno);
    fchmod(fd, static_cast<mode_t>(mode));
    if (std::string err = writeAll(fd, temporary, bytes); !err.empty())
        return err;
    if (rename(temporary.c_str(), path.c_str()) != 0)
        return "cannot replace " + path + ": " + std::strerror(errno);
    return std::string();
}

bool readFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string absolutePath(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    const std::string out = resolved ? resolved : "";
    std::free(resolved);
    return out;
}

FileLock::FileLock(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && flock(fd, LOCK_EX) != 0) {
        const int error = errno;
        close(fd);
        fd = -1;
        errno = error;
    }
    if (fd < 0)
        error_ = std::strerror(errno);
    else
        handle_ = reinterpret_cast<void*>(static_cast<std::intptr_t>(fd));
}

FileLock::~FileLock() {
    if (held())
        close(static_cast<int>(reinterpret_cast<std::intptr_t>(handle_)));
}

} // namespace keytool
