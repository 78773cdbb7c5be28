// The centre's certificate database, kept as OpenSSL's text index (DIR/index.txt, the file
// `openssl ca` keeps and `openssl ocsp -index` serves): one line per certificate, with the
// fields separated by tabs: status (V valid, R revoked), expiry, revocation date[,reason],
// serial in hexadecimal, file name ("unknown") and subject.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include <openssl/x509.h>

namespace keytool {

struct IndexEntry {
    char status = 'V';
    std::string expiry;     // YYMMDDHHMMSSZ (or the four-digit year form from 2050 on)
    std::string revocation; // YYMMDDHHMMSSZ[,reason]; empty while valid
    std::string serial;     // canonical: upper case, whole bytes
    std::string file = "unknown";
    std::string subject; // OpenSSL's one-line form
};

std::string indexPath(const std::string& caDir);

// The empty index and its attribute file (several valid certificates may share a subject).
std::string createIndex(const std::string& caDir);
std::string readIndex(const std::string& caDir, std::vector<IndexEntry>& entries);
// Records a certificate the centre issued. A serial issued before is replaced by the new
// certificate while it is valid; a revoked serial is refused, so that issuing never takes a
// revocation back.
std::string recordIssued(const std::string& caDir, X509* cert);
// Marks the serial revoked at `when`; reason is one of the CRL reason names, or empty.
std::string revokeSerial(const std::string& caDir, const std::string& serialHex, time_t when,
                         const std::string& reason);
// True when reason is empty or a name revokeSerial takes.
bool knownReason(const std::string& reason);
// The CRL reason code of such a name; -1 for any other text.
int reasonCode(const std::string& reason);

} // namespace keytool
