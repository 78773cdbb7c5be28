// A certificate's revocation status: its OCSP responder (the deployment's, else the one the
// certificate names), else a current revocation list of its issuer in the trust folder.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <openssl/x509_vfy.h>

namespace eusign {

// kOk when the certificate is good, or when no source of status is known for it;
// kCertRevoked (the revocation date as the code's detail) when it was revoked, unless
// tokenTime (non-zero: a good time-stamp's time) comes before the revocation;
// kStatusUnavailable (the reason as detail) when a source is known but gave no usable answer.
// Good OCSP answers are kept until their nextUpdate (10 minutes without one).
uint32_t checkCertStatus(X509* cert, X509_STORE* store, STACK_OF(X509) * untrusted,
                         time_t tokenTime = 0);

// "dd.mm.yyyy hh:mm:ss UTC", as revocation dates are told.
std::string utcDateTimeText(time_t when);

// The DER OCSPResponse of the kept good answer for cert; empty when none holds now.
std::vector<uint8_t> keptGoodResponse(X509* cert);

// Forgets every kept answer (EUFinalize).
void forgetStatusAnswers();

} // namespace eusign
