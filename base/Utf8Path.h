#pragma once
// A UTF-8 text as a file system path: the bytes as they are on POSIX, UTF-16 on Windows
// (where a narrow path would go through the ANSI code page and lose characters).
#include <filesystem>
#include <string>

namespace quill {

inline std::filesystem::path utf8Path(const std::string& s) {
#ifdef _WIN32
    return std::filesystem::path(std::u8string(s.begin(), s.end()));
#else
    return std::filesystem::path(s);
#endif
}

inline std::string pathUtf8(const std::filesystem::path& p) {
#ifdef _WIN32
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
#else
    return p.string();
#endif
}

} // namespace quill
