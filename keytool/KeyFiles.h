#pragma once
// The key tool's files: written whole, private keys readable by their owner only (mode 0600
// and folders 0700 on POSIX; on Windows the user's own folders carry that by their ACLs).
// Paths are UTF-8 with '/' between folders. Each function gives the error text, or empty.
#include <string>

namespace keytool {

// Makes the folder and the folders above it.
std::string makeDirs(const std::string& path);
// Writes a whole file, making its folders; refuses an existing file unless overwrite.
std::string writeFile(const std::string& path, const std::string& bytes, unsigned mode,
                      bool overwrite);
// Replaces a file by renaming a complete new one over it, so that a reader never sees half
// of it and a watcher sees a new file.
std::string replaceFile(const std::string& path, const std::string& bytes, unsigned mode);
bool readFile(const std::string& path, std::string& bytes);
bool fileExists(const std::string& path);
// The absolute path of an existing file or folder, links resolved, with '/' between folders;
// empty when it cannot be resolved.
std::string absolutePath(const std::string& path);

// Holds a lock file exclusively while it lives, waiting for another holder to let go.
class FileLock {
public:
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return error_.empty(); }
    // The system's reason the lock is not held; empty while it is.
    const std::string& error() const { return error_; }

private:
    void* handle_ = nullptr; // the open file: a descriptor on POSIX, a HANDLE on Windows
    std::string error_;
};

} // namespace keytool
