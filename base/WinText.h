#pragma once
// Windows only: text of a code page to the system's UTF-16 and back, and the system's text
// for an error.
#include <string>
#include <string_view>

namespace quill::win {

constexpr unsigned kUtf8Page = 65001; // CP_UTF8

// Text in code page `page` as UTF-16.
std::wstring wide(std::string_view text, unsigned page);
// UTF-16 in code page `page`; characters the page cannot hold become '?', never a "best
// fit" look-alike.
std::string narrow(std::wstring_view wide, unsigned page);

inline std::wstring wide(std::string_view utf8) {
    return wide(utf8, kUtf8Page);
}
inline std::string utf8(std::wstring_view wide) {
    return narrow(wide, kUtf8Page);
}
std::string errorText(unsigned long code);

} // namespace quill::win
