// RFC 3161 time-stamp tokens over a SignerInfo's signature value (CAdES-T): obtained and
// checked before they are embedded when signing, checked when a signature is verified.
#pragma once

#include "network.h"

#include <cstdint>
#include <ctime>
#include <vector>

#include <openssl/cms.h>
#include <openssl/x509_vfy.h>

namespace eusign {

// Asks the TSAs of settings in turn (askInTurn, round tells who answered) for a token over the
// signature value of the first SignerInfo of the SignedData in der (SHA-256 imprint, a random
// nonce, the TSA's certificate asked for), checks the answer (granted, nonce, imprint, the TSA's
// signature, its chain to store with the time-stamping purpose) and adds it as the unsigned
// attribute id-aa-signatureTimeStampToken. kOk with der replaced; kTimeStampFailed with the reason
// as the code's detail, der untouched.
uint32_t addTimeStamp(std::vector<uint8_t>& der, const NetworkSettings& settings, X509_STORE* store,
                      ServiceRound& round);

struct TimeStampCheck {
    bool present = false;
    time_t genTime = 0; // of a good token
};

// The token si carries, if any: its imprint over si's signature value, the TSA's signature
// and chain to store, the time-stamping purpose. kOk when there is none or it is good;
// kTimeStampInvalid otherwise.
uint32_t checkTimeStamp(CMS_SignerInfo* si, X509_STORE* store, TimeStampCheck& out);

} // namespace eusign
