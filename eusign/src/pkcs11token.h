// Key media on PKCS#11 tokens: one media type whose devices are the tokens present, the
// user PIN as the key password, signatures made on the token.
#pragma once

#include "cmsbuild.h"
#include "keystore.h"
#include "pkcs11module.h"
#include "secretcheck.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace eusign {

// The media type's name, as the media listing shows it.
extern const char* const kTokenMediaTypeName;

struct TokenDevice {
    CK_SLOT_ID slot = 0;
    std::string label;  // UTF-8, the device's name
    std::string serial; // with the label, tells a token put back from another one
};

class TokenMedia {
public:
    TokenMedia();
    ~TokenMedia();
    TokenMedia(const TokenMedia&) = delete;
    TokenMedia& operator=(const TokenMedia&) = delete;

    // A module is configured and loads: the media type is listed. Follows a change of the
    // configured module.
    bool available();
    // The tokens present that hold keys: initialised and asking for a PIN, in slot order.
    // rescan: while no key is held, the module first looks at its slots afresh.
    std::vector<TokenDevice> devices(bool rescan = false);

    // readKey and holds use the module available() last loaded: the caller has just asked,
    // and the deployment file is not read again.

    // Logs in to the device'th token with the PIN (UTF-8) and finds a private key and its
    // certificate by their common ID. out gets the certificate and its public key; signer
    // signs on the token. Returns an error code; on failure nothing is held.
    uint32_t readKey(uint32_t device, const std::string& pin, KeyMaterial& out,
                     std::unique_ptr<SignerTemplate>& signer);
    // The held key came from this device with this PIN and its session is still logged in:
    // reading it again needs no login.
    bool holds(uint32_t device, const std::string& pin);
    // Logs out and closes the held key's session.
    void dropKey();

private:
    // devices() of the module already loaded; none when there is none.
    std::vector<TokenDevice> present(bool rescan);

    Pkcs11Module module_;
    std::string failedPath_;             // a module that would not load is not tried again
    std::shared_ptr<TokenSession> held_; // the held key's, shared with its signer
    TokenDevice heldDevice_;
    SecretCheck pin_;
};

} // namespace eusign
