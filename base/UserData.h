#pragma once
// The folder of the user's own data of Quillbox (trusted certificates, the demo keys), UTF-8:
// ~/.local/share/quillbox here, %LOCALAPPDATA%\Quillbox on Windows.
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include "WinText.h"
#endif

namespace quill {

inline std::string userDataFolder() {
#ifdef _WIN32
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    return (local && *local ? win::utf8(local) : std::string(".")) + "/Quillbox";
#else
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share/quillbox";
#endif
}

} // namespace quill
