// A password remembered only as a keyed digest, so that reading the same key again with the
// same password can skip the slow unlock without the password itself being kept.
#pragma once

#include "OpenSslOwned.h"

#include <cstddef>

namespace eusign {

class SecretCheck {
public:
    SecretCheck() = default;
    ~SecretCheck() { clear(); }
    SecretCheck(const SecretCheck&) = delete;
    SecretCheck& operator=(const SecretCheck&) = delete;

    // Keeps an HMAC-SHA256 of the secret under a new random key; nothing is kept when there
    // is no random key or digest: the next check then simply fails.
    void remember(const char* secret, size_t length);
    // The secret is the remembered one; false when none is remembered.
    bool matches(const char* secret, size_t length) const;
    void clear();

private:
    // The keyed context is made once per remembered secret and copied for each digest: the
    // one-shot HMAC looks up its algorithms on every call.
    quill::openssl::Owned<EVP_MAC_CTX> keyed_;
    unsigned char digest_[32] = {};
};

} // namespace eusign
