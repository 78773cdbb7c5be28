// CMS SignedData assembled from DER pieces. Everything a signature by one key repeats (the
// certificate, the signer's identifier, the signing-certificate attribute, the algorithms,
// a signing context) is encoded once when the key is first used, so that a signature costs
// a digest of the data, one of the attributes and the EC signature.
#pragma once

#include "OpenSslOwned.h"
#include "keystore.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

namespace eusign {

// SHA-256 of data, through a digest fetched once.
bool digestOf(const uint8_t* data, size_t length, std::array<uint8_t, 32>& out);
// The AlgorithmIdentifier of ecdsa-with-SHA256 (no parameters), DER.
const std::vector<uint8_t>& ecdsaSha256Algorithm();
// The AlgorithmIdentifier of rsaEncryption with NULL parameters, as OpenSSL writes it, DER.
const std::vector<uint8_t>& rsaEncryptionAlgorithm();

// A signature made outside OpenSSL (on a token): the signature value over the DER of the
// signed attributes, and the signature algorithm it stands for.
class RawSigner {
public:
    virtual ~RawSigner() = default;
    virtual const std::vector<uint8_t>& algorithm() const = 0; // AlgorithmIdentifier, DER
    virtual uint32_t sign(const std::vector<uint8_t>& signedAttributes,
                          std::vector<uint8_t>& signature) = 0;
};

class SignerTemplate {
public:
    // The template for an EC key with its certificate; null for other keys (they are signed
    // through OpenSSL's CMS functions) or when something cannot be encoded.
    static std::unique_ptr<SignerTemplate> forKey(const KeyMaterial& km);
    // The template for a certificate whose key signs through `raw`.
    static std::unique_ptr<SignerTemplate> forRawSigner(X509* cert, std::unique_ptr<RawSigner> raw);
    SignerTemplate(const SignerTemplate&) = delete;
    SignerTemplate& operator=(const SignerTemplate&) = delete;

    // The same SignedData as signCms: SHA-256, signed attributes content type, signing time,
    // message digest and ESS signing-certificate-v2, the certificate when asked for.
    uint32_t sign(const uint8_t* data, size_t length, bool detached, bool withCert,
                  time_t signingTime, std::vector<uint8_t>& der) const;

private:
    SignerTemplate() = default;
    bool encodeCertificate(X509* cert);

    std::vector<uint8_t> certificate_;            // the certificate's DER
    std::vector<uint8_t> signerId_;               // IssuerAndSerialNumber
    std::vector<uint8_t> signingCertAttr_;        // the whole attribute
    quill::openssl::Owned<EVP_PKEY_CTX> signing_; // initialised for ECDSA with SHA-256
    std::unique_ptr<RawSigner> raw_;              // instead of signing_
};

} // namespace eusign
