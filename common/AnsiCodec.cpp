#include "AnsiCodec.h"

#include <QList>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>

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
    static const QByteArray question("?");
    return toAnsiConverter().run(in, question, 4);
}

QString fromAnsi(QByteArrayView bytes) {
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes = bytes.first(nul);
    if (bytes.isEmpty())
        return {};
    static const QByteArray question("?");
    return QString::fromUtf8(fromAnsiConverter().run(bytes, question, 1));
}

QString AnsiTextToString(const char* text) {
    if (!text)
        return {};
    return fromAnsi(QByteArrayView(text, qstrlen(text)));
}

} // namespace quill
