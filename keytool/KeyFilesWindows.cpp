/*
 * Implements the key tool's file operations with the Windows API and std::filesystem, converting
 * the UTF-8 paths to wide ones at each call. Both writeFile and replaceFile go through placeWhole,
 * where createWhole fills a temporary file that is then moved to its final name. The mode
 * arguments are ignored. FileLock is not taken by the writers, so callers that read, change and
 * rewrite a file must hold one themselves.
 */
#include "KeyFiles.h"

#include "Utf8Path.h"
#include "WinText.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <windows.h>

namespace keytool {

namespace {

// file is the one opened, while path serves only for messages, so errors name the target rather
// than the temporary. Share mode 0 keeps others from opening the file while it is being written.
std::string createWhole(const std::filesystem::path& file, const std::string& path,
                        const std::string& bytes, DWORD disposition) {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "cannot write " + path + ": " + quill::win::errorText(GetLastError());
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        DWORD n = 0;
        ok = WriteFile(h, bytes.data() + done, DWORD(bytes.size() - done), &n, nullptr);
        done += n;
    }
    // The data on the disk before the file takes its name.
    if (ok)
        ok = FlushFileBuffers(h);
    // Saved before CloseHandle, which may replace the thread's last error.
    const DWORD error = GetLastError();
    // CloseHandle stands first in the condition so that the handle is closed even when writing
    // failed. With ok still true the failure is the close itself, so its own error is reported.
    if (!CloseHandle(h) || !ok)
        return "cannot write " + path + ": " + quill::win::errorText(ok ? GetLastError() : error);
    return std::string();
}

// The bytes go to a temporary file beside `path`, then take its name: a full disk never
// leaves a cut file under it. Without `replace` an existing file stays.
std::string placeWhole(const std::string& path, const std::string& bytes, bool replace) {
    // The name is fixed, so CREATE_ALWAYS is needed to overwrite a temporary left by an
    // interrupted run.
    const std::string temporary = path + ".new";
    std::string err = createWhole(quill::utf8Path(temporary), path, bytes, CREATE_ALWAYS);
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists, which is how
    // writeFile refuses to overwrite. Write-through makes the call wait until the move has reached
    // the disk.
    if (err.empty() &&
        !MoveFileExW(quill::win::wide(temporary).c_str(), quill::win::wide(path).c_str(),
                     (replace ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_WRITE_THROUGH))
        err = "cannot write " + path + ": " + quill::win::errorText(GetLastError());
    // After a successful move the name no longer exists and this fails without effect; otherwise
    // it removes the unfinished copy.
    DeleteFileW(quill::win::wide(temporary).c_str());
    return err;
}

} // namespace

std::string makeDirs(const std::string& path) {
    const std::filesystem::path folder = quill::utf8Path(path);
    std::error_code ec;
    // Folders that already exist are not an error here.
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return "cannot create folder " + path + ": " + ec.message();
    return std::string();
}

std::string writeFile(const std::string& path, const std::string& bytes, unsigned /*mode*/,
                      bool overwrite) {
    const std::filesystem::path file = quill::utf8Path(path);
    if (file.has_parent_path()) {
        if (std::string err = makeDirs(quill::pathUtf8(file.parent_path())); !err.empty())
            return err;
    }
    return placeWhole(path, bytes, overwrite);
}

std::string replaceFile(const std::string& path, const std::string& bytes, unsigned /*mode*/) {
    return placeWhole(path, bytes, true);
}

bool readFile(const std::string& path, std::string& bytes) {
    std::ifstream in(quill::utf8Path(path), std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Folders count as existing too, and a path whose attributes cannot be read counts as absent.
bool fileExists(const std::string& path) {
    return GetFileAttributesW(quill::win::wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string absolutePath(const std::string& path) {
    std::error_code ec;
    // canonical fails for a path that does not exist, which becomes the empty result.
    const std::filesystem::path resolved = std::filesystem::canonical(quill::utf8Path(path), ec);
    if (ec)
        return std::string();
    // The system's form uses backslashes: "C:\keys\ca" is returned as "C:/keys/ca".
    std::string out = quill::pathUtf8(resolved);
    for (char& c : out) {
        if (c == '\\')
            c = '/';
    }
    return out;
}

FileLock::FileLock(const std::string& path) {
    // Others may open the file too; the byte-range lock is what excludes them.
    HANDLE h = CreateFileW(quill::win::wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error_ = quill::win::errorText(GetLastError());
        return;
    }
    OVERLAPPED at = {};
    // The range starts at offset 0 and has the greatest length; Windows allows locking past the
    // end of a file, so an empty lock file works. Without LOCKFILE_FAIL_IMMEDIATELY the call waits
    // for the present holder.
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at)) {
        error_ = quill::win::errorText(GetLastError());
        CloseHandle(h);
        return;
    }
    handle_ = h;
}

FileLock::~FileLock() {
    if (!held())
        return;
    OVERLAPPED at = {};
    // Unlocking must name the same range that was locked. It is done explicitly so that the
    // release does not wait for the system to clean up after the closed handle.
    UnlockFileEx(handle_, 0, MAXDWORD, MAXDWORD, &at);
    CloseHandle(handle_);
}

} // namespace keytool
