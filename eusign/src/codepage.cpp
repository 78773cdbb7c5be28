#include "codepage.h"

#include <cerrno>
#include <cstdlib>
#include <iconv.h>
#include <map>
#include <mutex>
#include <string>

#include <openssl/crypto.h>

namespace eusign {
namespace {

// Length of the UTF-8 sequence starting with lead byte c; 1 for stray bytes so that a
// broken sequence costs one '?' per byte.
size_t utf8SequenceLength(unsigned char c) {
    if (c >= 0xF0 && c < 0xF8)
        return 4;
    if (c >= 0xE0)
        return c < 0xF0 ? 3 : 1;
    if (c >= 0xC0)
        return 2;
    return 1;
}

// Opened descriptors by direction and code page, kept: opening one costs more than most
// conversions. Each is used under the lock (a descriptor carries state).
class Descriptors {
public:
    ~Descriptors() {
        for (auto& [key, cd] : open_)
            if (cd != kNone)
                iconv_close(cd);
    }
    std::mutex& lock() { return mutex_; }
    // mutex held
    iconv_t get(const char* to, const char* from) {
        const std::string key = std::string(to) + '\n' + from;
        auto it = open_.find(key);
        if (it == open_.end())
            it = open_.emplace(key, iconv_open(to, from)).first;
        iconv(it->second, nullptr, nullptr, nullptr, nullptr); // the initial state
        return it->second;
    }
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

private:
    std::mutex mutex_;
    std::map<std::string, iconv_t> open_;
};

Descriptors& descriptors() {
    static Descriptors d;
    return d;
}

std::string convert(const std::string& in, const char* from, const char* to, bool fromUtf8) {
    std::lock_guard<std::mutex> lock(descriptors().lock());
    iconv_t cd = descriptors().get(to, from);
    if (cd == Descriptors::kNone) {
        // An unknown code page name: pass ASCII through and mark everything else.
        std::string out;
        for (unsigned char c : in)
            out += (c < 0x80 && c != 0) ? static_cast<char>(c) : '?';
        return out;
    }
    std::string out;
    // Room for the longest conversion up front: a password converted here leaves no stray
    // copy in a reallocated buffer.
    out.reserve(in.size() * 4 + 8);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buf[512];
    while (srcLeft > 0) {
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf, sizeof buf - dstLeft);
        if (rc != static_cast<size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL: one character the target cannot hold, or a broken sequence.
        size_t skip = fromUtf8 ? utf8SequenceLength(static_cast<unsigned char>(*src)) : 1;
        if (skip > srcLeft)
            skip = srcLeft;
        src += skip;
        srcLeft -= skip;
        out += '?';
    }
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buf, sizeof buf - dstLeft);
    OPENSSL_cleanse(buf, sizeof buf);
    // Texts are handed out NUL-terminated; an embedded NUL would cut them silently.
    for (char& c : out) {
        if (c == '\0')
            c = '?';
    }
    return out;
}

} // namespace

std::string ansiCodePage() {
    const char* cp = std::getenv("QUILLBOX_CODEPAGE");
    return (cp && *cp) ? std::string(cp) : std::string("WINDOWS-1251");
}

std::string utf8ToAnsi(const std::string& utf8) {
    return convert(utf8, "UTF-8", ansiCodePage().c_str(), true);
}

std::string ansiToUtf8(const std::string& ansi) {
    return convert(ansi, ansiCodePage().c_str(), "UTF-8", false);
}

} // namespace eusign
