#include "KeyFiles.h"

#include "Utf8Path.h"
#include "WinText.h"

#include <filesystem>
#include <system_error>
#include <windows.h>

namespace keytool {

std::string writeFile(const std::string& path, const std::string& bytes, unsigned /*mode*/,
                      bool overwrite) {
    const std::filesystem::path file = quill::utf8Path(path);
    std::error_code ec;
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ec);
    if (ec)
        return "cannot create folder " + quill::pathUtf8(file.parent_path()) + ": " + ec.message();
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr,
                           overwrite ? CREATE_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "cannot write " + path + ": " + quill::win::errorText(GetLastError());
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        DWORD n = 0;
        ok = WriteFile(h, bytes.data() + done, DWORD(bytes.size() - done), &n, nullptr);
        done += n;
    }
    const DWORD error = GetLastError();
    if (!CloseHandle(h) || !ok)
        return "cannot write " + path + ": " + quill::win::errorText(ok ? GetLastError() : error);
    return std::string();
}

bool fileExists(const std::string& path) {
    return GetFileAttributesW(quill::win::wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace keytool
