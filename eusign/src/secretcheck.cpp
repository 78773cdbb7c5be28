/*
 * Tells whether a secret equals an earlier one by comparing HMACs made under the same random key.
 * remember() sets up a MAC context with a fresh key and stores the secret's digest; matches()
 * digests its argument from a copy of that context and compares. A null keyed_ means that nothing
 * is remembered.
 */
#include "secretcheck.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/params.h>
#include <openssl/rand.h>

namespace eusign {
namespace {

using quill::openssl::Owned;

constexpr size_t kDigestSize = 32;

Owned<EVP_MAC_CTX> keyedMac(const unsigned char* key, size_t length) {
    // Fetched once per process; a failed fetch stays null, and remember() then keeps nothing.
    static EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!hmac)
        return nullptr;
    Owned<EVP_MAC_CTX> ctx(EVP_MAC_CTX_new(hmac));
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (ctx && EVP_MAC_init(ctx.get(), key, length, params) == 1)
        return ctx;
    ERR_clear_error();
    return nullptr;
}

bool digestOf(const EVP_MAC_CTX* keyed, const char* secret, size_t length,
              unsigned char out[kDigestSize]) {
    // Computing a MAC uses up its context, so each digest spends a copy and leaves the keyed
    // original ready.
    const Owned<EVP_MAC_CTX> ctx(keyed ? EVP_MAC_CTX_dup(keyed) : nullptr);
    size_t n = 0;
    return ctx &&
           EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(secret), length) == 1 &&
           EVP_MAC_final(ctx.get(), out, &n, kDigestSize) == 1 && n == kDigestSize;
}

} // namespace

void SecretCheck::remember(const char* secret, size_t length) {
    clear();
    unsigned char key[kDigestSize];
    if (RAND_bytes(key, sizeof key) == 1)
        keyed_ = keyedMac(key, sizeof key);
    OPENSSL_cleanse(key, sizeof key);
    if (!keyed_ || !digestOf(keyed_.get(), secret, length, digest_))
        clear();
}

bool SecretCheck::matches(const char* secret, size_t length) const {
    if (!keyed_)
        return false;
    unsigned char digest[kDigestSize];
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    const bool same = digestOf(keyed_.get(), secret, length, digest) &&
                      CRYPTO_memcmp(digest, digest_, sizeof digest) == 0;
    OPENSSL_cleanse(digest, sizeof digest);
    return same;
}

void SecretCheck::clear() {
    keyed_.reset();
    OPENSSL_cleanse(digest_, sizeof digest_);
}

} // namespace eusign
