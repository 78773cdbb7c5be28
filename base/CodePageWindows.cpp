/*
 * Translates text between UTF-8 and a named code page by way of UTF-16, and builds byte/character
 * tables for single-byte pages. Names first go through pageNumber, whose 0 means no usable page
 * and ends the call with nullopt. convert then widens and narrows the text, while ByteTable::read
 * asks Windows about each byte once and inverts the answers.
 */
#include "CodePage.h"

#include "WinText.h"

#include <windows.h>

#include <cctype>
#include <cstdlib>

// Windows converts with its own tables: MultiByteToWideChar and WideCharToMultiByte. The page
// is the system's "ANSI" page (GetACP) unless QUILLBOX_CODEPAGE names another.
namespace quill::codepage {
namespace {

// "CP1251", "WINDOWS-1251", "1251", "UTF-8": the page number; 0 when it names none.
UINT pageNumber(const std::string& name) {
    std::string upper;
    for (char c : name)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "UTF-8" || upper == "UTF8")
        return CP_UTF8;
    const std::size_t digits = upper.find_first_of("0123456789");
    if (digits == std::string::npos)
        return 0;
    const std::string prefix = upper.substr(0, digits);
    if (!prefix.empty() && prefix != "CP" && prefix != "WINDOWS-" && prefix != "WINDOWS")
        return 0;
    char* end = nullptr;
    // strtoul stops at the first non-digit, so "1251" leaves end on the terminator, while "1251A"
    // leaves it on the A and is refused.
    const unsigned long n = std::strtoul(upper.c_str() + digits, &end, 10);
    if (*end != '\0' || n == 0 || n > 65535)
        return 0;
    CPINFO info;
    return GetCPInfo(static_cast<UINT>(n), &info) ? static_cast<UINT>(n) : 0;
}

template <typename S> void wipe(S& s) {
    SecureZeroMemory(s.data(), s.size() * sizeof(typename S::value_type));
}

std::wstring toWide(std::string_view in, UINT page) {
    return win::wide(in, page);
}

// Characters the page cannot hold become '?'; no "best fit" look-alikes.
std::string fromWide(const std::wstring& in, UINT page) {
    return win::narrow(in, page);
}

std::optional<std::string> convert(std::string_view in, UINT from, UINT to) {
    // Windows takes page number 0 as the system's ANSI page (CP_ACP), so an unresolved name must
    // stop here or the text would quietly be converted with the wrong page.
    if (from == 0 || to == 0)
        return std::nullopt;
    std::wstring wide = toWide(in, from);
    std::string out = fromWide(wide, to);
    wipe(wide); // a password passes through here
    return out;
}

} // namespace

std::string configuredName() {
    const char* env = std::getenv("QUILLBOX_CODEPAGE");
    if (env && *env)
        return env;
    return "CP" + std::to_string(GetACP());
}

std::optional<std::string> fromUtf8(std::string_view utf8, const std::string& page) {
    return convert(utf8, CP_UTF8, pageNumber(page));
}

std::optional<std::string> toUtf8(std::string_view ansi, const std::string& page) {
    return convert(ansi, pageNumber(page), CP_UTF8);
}

std::optional<ByteTable> ByteTable::read(const std::string& name) {
    const UINT page = pageNumber(name);
    CPINFO info;
    if (page == 0 || page == CP_UTF8 || !GetCPInfo(page, &info) || info.MaxCharSize != 1)
        return std::nullopt;
    ByteTable t;
    for (int b = 0; b < 256; ++b) {
        const char in = static_cast<char>(b);
        wchar_t c = 0;
        // MB_ERR_INVALID_CHARS makes the call fail for an undefined byte, which then reads as '?'.
        t.toChar_[b] = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, &in, 1, &c, 1) == 1
                           ? static_cast<char16_t>(c)
                           : u'?';
    }
    t.toByte_.assign(0x10000, kUnmappable);
    for (int b = 0; b < 256; ++b) {
        // Undefined bytes also show '?' in toChar_. Only the real question mark, byte 0x3F, may
        // claim that character, or encoding '?' would yield the last undefined byte.
        if (t.toChar_[b] != u'?' || b == '?')
            t.toByte_[t.toChar_[b]] = static_cast<std::int16_t>(b);
    }
    t.toByte_[0xFEFF] = kDropped;
    return t;
}

} // namespace quill::codepage
