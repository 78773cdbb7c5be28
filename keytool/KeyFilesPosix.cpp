/*
 * Implements the key tool's file operations with POSIX calls. Both writeFile and replaceFile end
 * in placeWhole, which fills a temporary file through writeAll and then gives it the final name;
 * writeFile also creates the parent folders first. FileLock is separate: the writers here do not
 * take it, so callers that read, change and rewrite a file must hold one themselves.
 */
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

// "a/b.pem" gives "a"; both "b.pem" and "/b.pem" give an empty string, meaning there is no folder
// to create.
std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Writes bytes to fd, syncs and closes it; every step is checked, and a full disk is an error.
std::string writeAll(int fd, const std::string& path, const std::string& bytes) {
    size_t done = 0;
    // write may accept only part of the data, so done advances by what was taken and the loop
    // resumes from there; a signal interruption just retries.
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
    // The sync comes before the caller's rename or link, so the final name is not given to data
    // still waiting to be written. close is checked too, as some file systems report a write error
    // only then.
    if (fsync(fd) != 0) {
        std::string err = "cannot write " + path + ": " + std::strerror(errno);
        close(fd);
        return err;
    }
    if (close(fd) != 0)
        return "cannot write " + path + ": " + std::strerror(errno);
    return std::string();
}

// The bytes go to a temporary file beside `path`, synced, then take its name: a reader (or a
// full disk) never leaves a cut file under it. Without `replace` an existing file stays.
std::string placeWhole(const std::string& path, const std::string& bytes, unsigned mode,
                       bool replace) {
    // Being in the same folder keeps the temporary on the target's file system, which both rename
    // and link require. mkstemp replaces the X's in place.
    std::string temporary = path + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0)
        return "cannot write " + path + ": " + std::strerror(errno);
    // mkstemp creates the file for its owner only; the requested mode is set explicitly, so the
    // umask does not alter it.
    fchmod(fd, static_cast<mode_t>(mode));
    std::string err = writeAll(fd, path, bytes);
    if (err.empty()) {
        // link() refuses an existing name, as O_EXCL would; a file system without links
        // (FAT key media) is asked first whether the name is free.
        int placed = replace ? rename(temporary.c_str(), path.c_str())
                             : link(temporary.c_str(), path.c_str());
        if (placed != 0 && !replace && (errno == EPERM || errno == EOPNOTSUPP)) {
            struct stat st;
            // Setting errno by hand makes the message below report that the file exists, since a
            // successful stat leaves no error of its own.
            placed = stat(path.c_str(), &st) == 0 ? (errno = EEXIST, -1)
                                                  : rename(temporary.c_str(), path.c_str());
        }
        if (placed != 0)
            err = "cannot write " + path + ": " + std::strerror(errno);
    }
    // After link this removes the second name of the same file, and after a failure the unfinished
    // copy. After rename the name is already gone and the failed unlink is ignored.
    unlink(temporary.c_str());
    return err;
}

} // namespace

std::string makeDirs(const std::string& path) {
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips a leading slash: "/a/b" creates "/a", then "/a/b". The last
        // round, with pos at npos, takes the whole path.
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
    return placeWhole(path, bytes, mode, overwrite);
}

std::string replaceFile(const std::string& path, const std::string& bytes, unsigned mode) {
    return placeWhole(path, bytes, mode, true);
}

bool readFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // An empty file reads successfully as empty bytes, so callers that need content must test for
    // that themselves.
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
        // close may change errno, so the reason flock failed is kept for the message.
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

// Closing the descriptor releases the lock. The lock file stays, because removing it could let two
// processes lock different files under one name.
FileLock::~FileLock() {
    if (held())
        close(static_cast<int>(reinterpret_cast<std::intptr_t>(handle_)));
}

} // namespace keytool
