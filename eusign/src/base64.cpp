#include "base64.h"

#include "OpenSslOwned.h"

#include <algorithm>
#include <climits>

#include <openssl/evp.h>

namespace eusign {
namespace {

bool inAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

} // namespace

std::string base64Encode(const uint8_t* data, size_t length) {
    std::string out((length + 2) / 3 * 4 + 1, '\0'); // EVP_EncodeBlock ends with a NUL
    // Whole groups of three bytes per call, so that the pieces join without padding.
    constexpr size_t kPiece = size_t(INT_MAX) / 4 / 3 * 3;
    size_t written = 0;
    for (size_t done = 0; done < length;) {
        const size_t n = std::min(kPiece, length - done);
        written += static_cast<size_t>(
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written), data + done,
                            static_cast<int>(n)));
        done += n;
    }
    out.resize(written);
    return out;
}

bool base64Decode(const char* text, size_t length, std::vector<uint8_t>& out) {
    out.clear();
    // Lenient on purpose: only the alphabet counts, up to the first '='. OpenSSL's decoder
    // rejects foreign characters, so they are dropped first and the padding put back.
    std::string clean;
    clean.reserve(length + 3);
    for (size_t i = 0; i < length && text[i] != '='; ++i) {
        if (inAlphabet(text[i]))
            clean += text[i];
    }
    if (clean.size() % 4 == 1)
        return false; // a lone sextet holds no whole byte
    if (clean.size() > size_t(INT_MAX) - 3)
        return false;
    clean.append((4 - clean.size() % 4) % 4, '=');

    quill::openssl::Owned<EVP_ENCODE_CTX> ctx(EVP_ENCODE_CTX_new());
    if (!ctx)
        return false;
    out.resize(clean.size() / 4 * 3 + 3);
    EVP_DecodeInit(ctx.get());
    int n = 0, last = 0;
    if (EVP_DecodeUpdate(ctx.get(), out.data(), &n,
                         reinterpret_cast<const unsigned char*>(clean.data()),
                         static_cast<int>(clean.size())) < 0 ||
        EVP_DecodeFinal(ctx.get(), out.data() + n, &last) < 0) {
        out.clear();
        return false;
    }
    out.resize(static_cast<size_t>(n + last));
    return !out.empty();
}

} // namespace eusign
