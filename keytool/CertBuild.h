// The pieces every certificate the key tool makes is built from (its files are KeyFiles.h's):
// the centre's key and certificate, extensions from OpenSSL's configuration
// syntax, serial numbers and times.
#pragma once

#include "KeyFiles.h"
#include "OpenSslOwned.h"

#include <ctime>
#include <string>

#include <openssl/x509.h>

namespace keytool::build {

using quill::openssl::Owned;

// what, followed by OpenSSL's first queued error when there is one; clears the queue.
std::string opensslError(const std::string& what);

std::string certPem(X509* cert);
std::string keyPem(EVP_PKEY* key); // unencrypted PKCS#8 PEM; the caller cleanses it

// value in OpenSSL's extension syntax ("critical,CA:FALSE"), issuer and subject as context.
bool addExtension(X509* cert, X509* issuer, int nid, const std::string& value);

EVP_PKEY* newKey();
// Fills version, serial, validity, subject and public key of a new certificate. Valid from an
// hour ago for days, unless notBefore or notAfter (non-zero) say otherwise.
bool prepareCert(X509* cert, const std::string& serialHex, int days, X509_NAME* subject,
                 EVP_PKEY* key, time_t notBefore = 0, time_t notAfter = 0);
std::string randomSerialHex();
// 1 to 38 hexadecimal digits, not all zero.
bool validSerial(const std::string& hex);
// The serial's canonical form, as OpenSSL's index files write it (upper case, whole bytes).
std::string canonicalSerial(const std::string& hex);

bool loadCa(const std::string& dir, Owned<X509>& cert, Owned<EVP_PKEY>& key);

// A time given as YYYYMMDDHHMMSSZ, YYMMDDHHMMSSZ or YYYY-MM-DD[THH:MM[:SS]][Z] (UTC).
bool parseTime(const std::string& text, time_t& out);

// The authorityInfoAccess OCSP address and the CRL distribution point, each when not empty.
std::string addStatusPointers(X509* cert, X509* issuer, const std::string& ocspUrl,
                              const std::string& crlUrl);

} // namespace keytool::build
