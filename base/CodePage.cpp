#include "CodePage.h"

// The look-ups of a byte table; reading the table is the platform's (iconv or Windows).
namespace quill::codepage {

std::size_t ByteTable::encode(const std::uint32_t* codes, std::size_t count, char* out) const {
    char* dst = out;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t c = codes[i];
        const std::int16_t b = c < toByte_.size() ? toByte_[c] : kUnmappable;
        if (b >= 0)
            *dst++ = static_cast<char>(b);
        else if (b == kUnmappable)
            *dst++ = '?';
    }
    return static_cast<std::size_t>(dst - out);
}

void ByteTable::decode(const char* bytes, std::size_t count, char16_t* out) const {
    for (std::size_t i = 0; i < count; ++i)
        out[i] = toChar_[static_cast<unsigned char>(bytes[i])];
}

} // namespace quill::codepage
