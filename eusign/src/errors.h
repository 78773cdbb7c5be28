// Error codes of the signature library and their descriptions.
#pragma once

#include <cstdint>
#include <string>

namespace eusign {

enum Error : uint32_t {
    kOk = 0,
    kNotInitialized = 1,
    kNoKeyFile = 2,
    kBadParameter = 3,
    kNoMemory = 4,
    kKeyFileRead = 5,
    kKeyFileFormat = 6,
    kKeyFileContent = 7,
    kNoMediaIndex = 16,
    kNoKeyOnMedia = 17,
    kBadPassword = 24,
    kPasswordTooLong = 25,
    kPinLocked = 26,
    kTokenFailed = 27,
    kNoKeyHeld = 32,
    kSignFailed = 33,
    kSignTooLarge = 34,
    kOwnCertExpired = 35,
    kOwnCertNotYetValid = 36,
    kVerifySequence = 40,
    kSignTextNotBase64 = 41,
    kNotSignedData = 42,
    kSignatureInvalid = 43,
    kSignerUntrusted = 44,
    kSignerMissing = 45,
    kNoEmbeddedData = 46,
    kEmbeddedDataInDetached = 47,
    kWeakDigest = 48,
    kSignerIsCa = 49,
    kSignerKeyUsage = 50,
    kSignatureAlgorithm = 51,
    kTimeStampFailed = 52,
    kTimeStampInvalid = 53,
    kCertRevoked = 54,
    kStatusUnavailable = 55,
    kInternal = 99,
};

// Never used as a result: stands for any code outside the table.
constexpr uint32_t kUnknownCode = 0xFFFFFFFFu;

// UTF-8 description of a code; a generic one for codes not in the table.
const char* errorDescriptionUtf8(uint32_t code);

// What the last failure with this code adds to its description (the reason a time-stamp was
// not obtained, the revocation date): UTF-8, empty for none. Set by the failing operation.
void setErrorDetail(uint32_t code, const std::string& detailUtf8);
std::string errorDetail(uint32_t code);

} // namespace eusign
