#include "Base64Mime.h"

#include <array>

namespace quill {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kLine = 76;

constexpr std::array<signed char, 256> decodeTable() {
    std::array<signed char, 256> t{};
    for (auto& v : t)
        v = -1;
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    return t;
}
constexpr auto kDecode = decodeTable();

} // namespace

QByteArray base64MimeEncode(QByteArrayView bytes) {
    const qsizetype n = bytes.size();
    const qsizetype chars = (n + 2) / 3 * 4;
    // CR LF after every full line, the last one included.
    QByteArray out(chars + chars / kLine * 2, Qt::Uninitialized);
    char* dst = out.data();
    int column = 0;
    const auto put = [&](char c) {
        *dst++ = c;
        if (++column == kLine) {
            *dst++ = '\r';
            *dst++ = '\n';
            column = 0;
        }
    };
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    qsizetype i = 0;
    for (; i + 2 < n; i += 3) {
        const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put(kAlphabet[v & 63]);
    }
    if (n - i == 1) {
        const unsigned v = p[i] << 16;
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put('=');
        put('=');
    } else if (n - i == 2) {
        const unsigned v = (p[i] << 16) | (p[i + 1] << 8);
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put('=');
    }
    return out;
}

QByteArray base64LenientDecode(QByteArrayView text) {
    QByteArray out(text.size() * 3 / 4 + 3, Qt::Uninitialized);
    char* dst = out.data();
    unsigned acc = 0;
    int bits = 0;
    for (const char ch : text) {
        const int v = kDecode[static_cast<unsigned char>(ch)];
        if (v < 0)
            continue; // line breaks, padding and anything else outside the alphabet
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *dst++ = static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    out.truncate(dst - out.constData());
    return out;
}

QString base64MimeEncodeText(const QString& text) {
    return QString::fromLatin1(base64MimeEncode(text.toUtf8()));
}

QString base64LenientDecodeText(const QString& text) {
    return QString::fromUtf8(base64LenientDecode(text.toLatin1()));
}

} // namespace quill
