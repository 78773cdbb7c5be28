#pragma once
// The folder of the user's own data of Quillbox (trusted certificates, the demo keys), UTF-8:
// ~/.local/share/quillbox here, %LOCALAPPDATA%\Quillbox on Windows; and the environment's
// values, UTF-8 as every path here is.
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include "WinText.h"
#endif

namespace quill {

// The value of an environment variable (an ASCII name), empty when unset. On Windows the
// narrow environment is in the ANSI code page, which may not hold every character of a path.
inline std::string environmentValue(const char* name) {
#ifdef _WIN32
    const std::wstring wideName = win::wide(name);
    const wchar_t* value = _wgetenv(wideName.c_str());
    return value ? win::utf8(value) : std::string();
#else
    const char* value = std::getenv(name);
    return value ? value : std::string();
#endif
}

inline std::string userDataFolder() {
#ifdef _WIN32
    const std::string local = environmentValue("LOCALAPPDATA");
    return (local.empty() ? std::string(".") : local) + "/Quillbox";
#else
    return environmentValue("HOME") + "/.local/share/quillbox";
#endif
}

} // namespace quill
