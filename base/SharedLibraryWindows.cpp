#include "SharedLibrary.h"

#include "WinText.h"

#include <windows.h>

namespace quill::sharedlib {

void* open(const std::string& path, std::string* why) {
    // The library's own folder is searched for the DLLs it needs (OpenSSL beside it).
    HMODULE module =
        LoadLibraryExW(win::wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module && why)
        *why = path + ": " + win::errorText(GetLastError());
    return reinterpret_cast<void*>(module);
}

void* symbol(void* handle, const char* name) {
    if (!handle)
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void close(void* handle) {
    if (handle)
        FreeLibrary(static_cast<HMODULE>(handle));
}

} // namespace quill::sharedlib
