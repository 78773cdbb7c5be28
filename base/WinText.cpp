/*
 * Converts between code pages and UTF-16 with paired Windows calls, the first measuring and the
 * second filling a string of that size. Empty input returns early, because Windows rejects a zero
 * length; a failed measurement also gives an empty string.
 */
#include "WinText.h"

#include <windows.h>

namespace quill::win {

static_assert(kUtf8Page == CP_UTF8);

std::wstring wide(std::string_view text, unsigned page) {
    if (text.empty())
        return std::wstring();
    const int n = MultiByteToWideChar(page, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(std::size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(page, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view wide, unsigned page) {
    if (wide.empty())
        return std::string();
    // For UTF-8, Windows refuses both the best-fit flag and a replacement character, so neither is
    // passed.
    const DWORD flags = page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const char* fallback = page == CP_UTF8 ? nullptr : "?";
    const int n = WideCharToMultiByte(page, flags, wide.data(), int(wide.size()), nullptr, 0,
                                      fallback, nullptr);
    std::string out(std::size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(page, flags, wide.data(), int(wide.size()), out.data(), n, fallback,
                            nullptr);
    return out;
}

std::string errorText(unsigned long code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // pointer; LocalFree releases it below, once copied.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n ? utf8(std::wstring_view(text, n)) : std::string();
    LocalFree(text);
    // System messages usually end in a line break, trimmed so the text fits inside a sentence.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    return out.empty() ? "error " + std::to_string(code) : out;
}

} // namespace quill::win
