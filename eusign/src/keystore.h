// Key files (password-protected PKCS#12) and key media folders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace eusign {

// A private key with its certificate and the certification-centre chain of the file.
struct KeyMaterial {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509) * chain = nullptr;

    KeyMaterial() = default;
    KeyMaterial(const KeyMaterial&) = delete;
    KeyMaterial& operator=(const KeyMaterial&) = delete;
    ~KeyMaterial() { reset(); }
    void reset();
    void swap(KeyMaterial& other);
};

// Reads a PKCS#12 key file; password is UTF-8. Returns an error code.
uint32_t loadKeyFile(const std::string& path, const std::string& password, KeyMaterial& out);

struct MediaDevice {
    std::string name; // UTF-8
    std::string path;
};

struct MediaType {
    std::string name; // UTF-8
    std::vector<MediaDevice> devices;
};

// The key media as they are now: QUILLBOX_KEY_MEDIA's folders when it is set, otherwise
// the current user's mounted removable volumes as one type.
std::vector<MediaType> listKeyMedia();

// The key file of a device folder, or an empty string. The rule: "Key-6.dat" first, then
// *.pfx, *.p12, *.jsk, *.dat (extension case ignored), by name within each kind.
std::string keyFileInDevice(const std::string& folder);

} // namespace eusign
