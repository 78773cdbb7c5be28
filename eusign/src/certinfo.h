// The owner fields of a certificate, in the order of EU_CERT_OWNER_INFO / EU_SIGN_INFO.
#pragma once

#include <array>
#include <memory>
#include <string>

#include <openssl/x509.h>

namespace eusign {

enum OwnerField {
    kIssuer,
    kIssuerCN,
    kSerial,
    kSubject,
    kSubjCN,
    kSubjOrg,
    kSubjOrgUnit,
    kSubjTitle,
    kSubjState,
    kSubjLocality,
    kSubjFullName,
    kSubjAddress,
    kSubjPhone,
    kSubjEMail,
    kSubjDNS,
    kSubjEDRPOUCode,
    kSubjDRFOCode,
    kOwnerFieldCount
};

using OwnerFields = std::array<std::string, kOwnerFieldCount>; // UTF-8

// Dotted OIDs under which the EDRPOU and DRFO codes stand in the subject name.
extern const char* const kOidEdrpou;
extern const char* const kOidDrfo;

OwnerFields ownerFieldsOf(X509* cert);

// The seventeen texts converted to the "ANSI" code page in one allocation, so that a
// record's pointers live and die together.
class TextBlock {
public:
    explicit TextBlock(const OwnerFields& utf8);
    char* text(int field) const { return buffer_.get() + offsets_[field]; }

private:
    std::unique_ptr<char[]> buffer_;
    std::array<size_t, kOwnerFieldCount> offsets_{};
};

} // namespace eusign
