#include "AnsiCodec.h"

#include <QList>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <vector>

namespace quill {
namespace {

QByteArray configuredName() {
    const char* env = std::getenv("QUILLBOX_CODEPAGE");
    return (env && *env) ? QByteArray(env) : QByteArray("WINDOWS-1251");
}

// One converter per thread and direction: iconv descriptors carry shift state and must not
// be shared between threads.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (valid())
            iconv_close(cd_);
    }
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts in; an input sequence the target cannot hold is replaced by `replacement`
    // and `skip` input bytes are passed over.
    QByteArray run(QByteArrayView in, const QByteArray& replacement, int skip) {
        QByteArray out;
        if (!valid())
            return out;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        out.resize(in.size() * 4 + 16);
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = static_cast<size_t>(in.size());
        char* dst = out.data();
        size_t dstLeft = static_cast<size_t>(out.size());
        while (srcLeft > 0) {
            if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1))
                break;
            if (errno == E2BIG) {
                const qsizetype used = dst - out.data();
                out.resize(out.size() * 2);
                dst = out.data() + used;
                dstLeft = static_cast<size_t>(out.size() - used);
                continue;
            }
            // EILSEQ or EINVAL: one unconvertible or cut sequence.
            const size_t n = std::min<size_t>(srcLeft, static_cast<size_t>(skip));
            src += n;
            srcLeft -= n;
            if (dstLeft < static_cast<size_t>(replacement.size()) + 1) {
                const qsizetype used = dst - out.data();
                out.resize(out.size() * 2 + replacement.size());
                dst = out.data() + used;
                dstLeft = static_cast<size_t>(out.size() - used);
            }
            std::memcpy(dst, replacement.constData(), static_cast<size_t>(replacement.size()));
            dst += replacement.size();
            dstLeft -= static_cast<size_t>(replacement.size());
        }
        out.resize(dst - out.data());
        return out;
    }

private:
    iconv_t cd_;
};

Converter& toAnsiConverter() {
    // UTF-32 input lets one unmappable character be skipped as exactly four bytes.
    thread_local Converter c(configuredName().constData(), "UTF-32LE");
    return c;
}

Converter& fromAnsiConverter() {
    thread_local Converter c("UTF-8", configuredName().constData());
    return c;
}

// A single-byte code page (every Windows "ANSI" page of the Latin and Cyrillic alphabets) as
// two tables, read from iconv once: converting is then a look-up, shared by every thread,
// with nothing to open per thread (connection threads would pay iconv_open each).
class ByteTable {
public:
    static const ByteTable* instance() {
        static const ByteTable table;
        return table.usable_ ? &table : nullptr;
    }

    QByteArray toAnsi(const QList<uint>& ucs4) const {
        QByteArray out(ucs4.size(), Qt::Uninitialized);
        char* dst = out.data();
        for (const uint c : ucs4) {
            const std::int16_t b = c < toByte_.size() ? toByte_[c] : kUnmappable;
            if (b >= 0)
                *dst++ = static_cast<char>(b);
            else if (b == kUnmappable)
                *dst++ = '?';
        }
        out.truncate(dst - out.constData());
        return out;
    }

    QString fromAnsi(QByteArrayView bytes) const {
        QString out(bytes.size(), Qt::Uninitialized);
        QChar* dst = out.data();
        for (const char b : bytes)
            *dst++ = QChar(toChar_[static_cast<uchar>(b)]);
        return out;
    }

private:
    static constexpr std::int16_t kUnmappable = -1;
    static constexpr std::int16_t kDropped = -2; // the page writes nothing for it (U+FEFF)

    // One conversion of `size` bytes; the bytes written, or -1 when iconv refused.
    static qsizetype convert(iconv_t cd, const void* in, size_t size, void* out, size_t room) {
        char* src = static_cast<char*>(const_cast<void*>(in));
        char* dst = static_cast<char*>(out);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &src, &size, &dst, &room) == static_cast<size_t>(-1) || size != 0)
            return -1;
        return dst - static_cast<char*>(out);
    }

    ByteTable() {
        const QByteArray page = configuredName();
        iconv_t decode = iconv_open("UTF-32LE", page.constData());
        iconv_t encode = iconv_open(page.constData(), "UTF-32LE");
        if (decode != reinterpret_cast<iconv_t>(-1) && encode != reinterpret_cast<iconv_t>(-1))
            usable_ = build(decode, encode);
        for (iconv_t cd : {decode, encode})
            if (cd != reinterpret_cast<iconv_t>(-1))
                iconv_close(cd);
    }

    bool build(iconv_t decode, iconv_t encode) {
        for (int b = 0; b < 256; ++b) {
            const char in = static_cast<char>(b);
            char32_t code = 0;
            const qsizetype n = convert(decode, &in, 1, &code, sizeof code);
            if (n < 0 && errno == EINVAL)
                return false; // a byte that starts a longer sequence: a multi-byte page
            if (n >= 0 && (n != 4 || code > 0xFFFF))
                return false; // nothing, or more than one 16-bit character: left to iconv
            toChar_[b] = n < 0 ? u'?' : static_cast<char16_t>(code);
        }
        toByte_.assign(0x10000, kUnmappable);
        for (char32_t c = 0; c < 0x10000; ++c) {
            if (c >= 0xD800 && c < 0xE000)
                continue; // surrogates are no characters
            char out[8];
            const qsizetype n = convert(encode, &c, sizeof c, out, sizeof out);
            if (n == 0)
                toByte_[c] = kDropped;
            else if (n == 1)
                toByte_[c] = static_cast<uchar>(out[0]);
            else if (n > 1)
                return false;
        }
        return true;
    }

    bool usable_ = false;
    std::array<char16_t, 256> toChar_{};
    std::vector<std::int16_t> toByte_;
};

} // namespace

QByteArray ansiCodePageName() {
    return configuredName();
}

QByteArray toAnsi(const QString& text) {
    if (text.isEmpty())
        return {};
    const QList<uint> ucs4 = text.toUcs4();
    const QByteArrayView in(reinterpret_cast<const char*>(ucs4.constData()),
                            ucs4.size() * qsizetype(sizeof(uint)));
    if (const ByteTable* table = ByteTable::instance())
        return table->toAnsi(ucs4);
    static const QByteArray question("?");
    return toAnsiConverter().run(in, question, 4);
}

QString fromAnsi(QByteArrayView bytes) {
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes = bytes.first(nul);
    if (bytes.isEmpty())
        return {};
    if (const ByteTable* table = ByteTable::instance())
        return table->fromAnsi(bytes);
    static const QByteArray question("?");
    return QString::fromUtf8(fromAnsiConverter().run(bytes, question, 1));
}

QString AnsiTextToString(const char* text) {
    if (!text)
        return {};
    return fromAnsi(QByteArrayView(text, qstrlen(text)));
}

} // namespace quill
