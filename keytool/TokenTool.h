// Puts a user key on a PKCS#11 token: the key pair is made on the token, the certificate is
// issued by a certification centre of ours and stored beside it under the same ID.
#pragma once

#include "KeyTool.h"

#include <string>

namespace keytool {

struct TokenRequest {
    std::string module; // empty: the one the signature library would use
    std::string label;  // the token's label
    bool init = false;  // first initialise a blank token (a free slot) with that label
    bool rsa = false;   // RSA 2048 instead of EC P-256
    KeyRequest key;     // centre, registration number and subject; outFile unused
};

// pin: the user PIN; soPin: the security officer's PIN, used only with init. Returns an
// empty string on success or a message.
std::string putKeyOnToken(const TokenRequest& request, const std::string& pin,
                          const std::string& soPin);

} // namespace keytool
