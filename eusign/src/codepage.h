// Conversion between UTF-8 and the caller's "ANSI" code page.
#pragma once

#include <string>
#include <string_view>

namespace eusign {

// iconv name of the "ANSI" code page: QUILLBOX_CODEPAGE, default WINDOWS-1251.
std::string ansiCodePage();

// Characters the target cannot hold become '?'; the result never holds a NUL.
std::string utf8ToAnsi(const std::string& utf8);
// A view, so that a password is converted where the caller holds it, with no copy to wipe.
std::string ansiToUtf8(std::string_view ansi);

} // namespace eusign
