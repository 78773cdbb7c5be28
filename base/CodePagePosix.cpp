#include "CodePage.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <map>
#include <mutex>
#include <string.h>

namespace quill::codepage {
namespace {

const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

// Opened descriptors by direction and page, kept: opening one costs more than most
// conversions. Each is used under the lock (a descriptor carries state).
class Descriptors {
public:
    ~Descriptors() {
        for (auto& [key, cd] : open_)
            if (cd != kNone)
                iconv_close(cd);
    }
    std::mutex& lock() { return mutex_; }
    // mutex held; the descriptor in its initial state
    iconv_t get(const std::string& to, const std::string& from) {
        const std::string key = to + '\n' + from;
        auto it = open_.find(key);
        if (it == open_.end())
            it = open_.emplace(key, iconv_open(to.c_str(), from.c_str())).first;
        if (it->second != kNone)
            iconv(it->second, nullptr, nullptr, nullptr, nullptr);
        return it->second;
    }

private:
    std::mutex mutex_;
    std::map<std::string, iconv_t> open_;
};

Descriptors& descriptors() {
    static Descriptors d;
    return d;
}

// Length of the UTF-8 sequence starting with lead byte c; 1 for stray bytes so that a broken
// sequence costs one '?' per byte.
std::size_t utf8SequenceLength(unsigned char c) {
    if (c >= 0xF0 && c < 0xF8)
        return 4;
    if (c >= 0xE0)
        return c < 0xF0 ? 3 : 1;
    if (c >= 0xC0)
        return 2;
    return 1;
}

void wipe(std::string& s) {
    explicit_bzero(s.data(), s.size());
}

std::optional<std::string> convert(std::string_view in, const std::string& from,
                                   const std::string& to, bool utf8Input) {
    std::lock_guard<std::mutex> lock(descriptors().lock());
    iconv_t cd = descriptors().get(to, from);
    if (cd == kNone)
        return std::nullopt;
    std::string out(in.size() * 4 + 8, '\0');
    std::size_t used = 0;
    const auto grow = [&] {
        std::string bigger(out.size() * 2, '\0');
        std::memcpy(bigger.data(), out.data(), used);
        wipe(out);
        out.swap(bigger);
    };
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    for (;;) {
        // The input, then the return of a stateful page to its initial shift state.
        const bool flushing = srcLeft == 0;
        char* dst = out.data() + used;
        std::size_t dstLeft = out.size() - used;
        const std::size_t rc = flushing ? iconv(cd, nullptr, nullptr, &dst, &dstLeft)
                                        : iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        used = static_cast<std::size_t>(dst - out.data());
        if (rc != static_cast<std::size_t>(-1)) {
            if (flushing)
                break;
            continue;
        }
        if (errno == E2BIG) {
            grow();
            continue;
        }
        if (flushing)
            break;
        // EILSEQ or EINVAL: one character the target cannot hold, or a broken sequence.
        const std::size_t skip =
            std::min(srcLeft, utf8Input ? utf8SequenceLength(static_cast<unsigned char>(*src)) : 1);
        src += skip;
        srcLeft -= skip;
        if (used == out.size())
            grow();
        out[used++] = '?';
    }
    out.resize(used);
    return out;
}

// One conversion of `size` bytes with a descriptor of its own; the bytes written, or -1 when
// iconv refused.
long convertOnce(iconv_t cd, const void* in, std::size_t size, void* out, std::size_t room) {
    char* src = static_cast<char*>(const_cast<void*>(in));
    char* dst = static_cast<char*>(out);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &src, &size, &dst, &room) == static_cast<std::size_t>(-1) || size != 0)
        return -1;
    return static_cast<long>(dst - static_cast<char*>(out));
}

} // namespace

std::string configuredName() {
    const char* env = std::getenv("QUILLBOX_CODEPAGE");
    return (env && *env) ? std::string(env) : std::string("WINDOWS-1251");
}

std::optional<std::string> fromUtf8(std::string_view utf8, const std::string& page) {
    return convert(utf8, "UTF-8", page, true);
}

std::optional<std::string> toUtf8(std::string_view ansi, const std::string& page) {
    return convert(ansi, page, "UTF-8", false);
}

std::optional<ByteTable> ByteTable::read(const std::string& page) {
    iconv_t decode = iconv_open("UTF-32LE", page.c_str());
    iconv_t encode = iconv_open(page.c_str(), "UTF-32LE");
    const auto close = [&] {
        for (iconv_t cd : {decode, encode})
            if (cd != kNone)
                iconv_close(cd);
    };
    if (decode == kNone || encode == kNone) {
        close();
        return std::nullopt;
    }
    ByteTable t;
    bool usable = true;
    for (int b = 0; b < 256 && usable; ++b) {
        const char in = static_cast<char>(b);
        char32_t code = 0;
        const long n = convertOnce(decode, &in, 1, &code, sizeof code);
        if (n < 0 && errno == EINVAL)
            usable = false; // a byte that starts a longer sequence: a multi-byte page
        else if (n >= 0 && (n != 4 || code > 0xFFFF))
            usable = false; // nothing, or more than one 16-bit character: left to iconv
        else
            t.toChar_[b] = n < 0 ? u'?' : static_cast<char16_t>(code);
    }
    if (usable)
        t.toByte_.assign(0x10000, kUnmappable);
    for (char32_t c = 0; c < 0x10000 && usable; ++c) {
        if (c >= 0xD800 && c < 0xE000)
            continue; // surrogates are no characters
        char out[8];
        const long n = convertOnce(encode, &c, sizeof c, out, sizeof out);
        if (n == 0)
            t.toByte_[c] = kDropped;
        else if (n == 1)
            t.toByte_[c] = static_cast<unsigned char>(out[0]);
        else if (n > 1)
            usable = false;
    }
    close();
    if (!usable)
        return std::nullopt;
    return t;
}

} // namespace quill::codepage
