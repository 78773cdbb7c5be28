#pragma once
// The "ANSI" code page of every text handed to or taken from the signature library, chosen
// by QUILLBOX_CODEPAGE (an iconv name), Windows-1251 by default. Standard C++ over iconv: the
// signature library and the Qt code share it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill::codepage {

// QUILLBOX_CODEPAGE, or WINDOWS-1251 when it is unset or empty; read at each call.
std::string configuredName();

// iconv between `page` and UTF-8. A character the target cannot hold, or a broken sequence,
// becomes one '?' (a broken UTF-8 sequence spans the length its lead byte announces).
// Nothing when iconv does not know the page. The result is allocated for the longest
// conversion up front, and a buffer that must grow is wiped before it goes: a password
// converted here leaves no stray copy.
std::optional<std::string> fromUtf8(std::string_view utf8, const std::string& page);
std::optional<std::string> toUtf8(std::string_view ansi, const std::string& page);

// A single-byte page (every Windows "ANSI" page of the Latin and Cyrillic alphabets) as two
// tables, read from iconv once: converting is then a look-up, shared by every thread, with
// nothing to open per thread (connection threads would pay iconv_open each).
class ByteTable {
public:
    // Nothing when iconv does not know the page or it is not a single-byte page of the
    // basic plane.
    static std::optional<ByteTable> read(const std::string& page);

    // One byte per code point: the page's byte, '?' for a character it cannot hold, nothing
    // for one it writes as nothing (U+FEFF). `out` has room for `count` bytes; returns the
    // bytes written.
    std::size_t encode(const std::uint32_t* codes, std::size_t count, char* out) const;
    // One UTF-16 unit per byte, '?' for a byte the page leaves undefined.
    void decode(const char* bytes, std::size_t count, char16_t* out) const;

private:
    ByteTable() = default;

    static constexpr std::int16_t kUnmappable = -1;
    static constexpr std::int16_t kDropped = -2;

    std::array<char16_t, 256> toChar_{};
    std::vector<std::int16_t> toByte_; // by code point below U+10000
};

} // namespace quill::codepage
