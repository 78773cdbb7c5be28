#pragma once
// Windows only: UTF-8 to the system's UTF-16 and back, and the system's text for an error.
#include <string>
#include <string_view>

namespace quill::win {

std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view wide);
std::string errorText(unsigned long code);

} // namespace quill::win
