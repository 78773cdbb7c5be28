// Operations of quillbox-keytool: a certification centre, user keys in PKCS#12 files, key
// media folders and the trust folder. Each returns an empty string on success or a message.
#pragma once

#include "KeyFiles.h"
#include "OpenSslOwned.h"

#include <ctime>
#include <string>
#include <vector>

#include <openssl/evp.h>

namespace keytool {

struct CaRequest {
    std::string dir;
    std::string commonName;
    std::string organization;
    std::string country;
    int days = 3650;
};

// The subject of a user key; empty fields are left out of the certificate.
struct KeyRequest {
    std::string caDir;
    std::string outFile;
    std::string certOutFile; // optional PEM copy of the certificate
    std::string serialHex;   // the key's registration number
    std::string commonName, organization, orgUnit, title, state, locality, email;
    std::string edrpou, drfo, street, phone, surname, givenName, country;
    std::vector<std::string> dnsNames;
    std::string ocspUrl; // authorityInfoAccess: where the certificate's status is asked
    std::string crlUrl;  // the CRL distribution point
    int days = 730;
    time_t notBefore = 0, notAfter = 0; // when set, the validity instead of days from now
};

// File names inside a certification-centre folder.
std::string caCertPath(const std::string& caDir);
std::string caKeyPath(const std::string& caDir);

// The centre's key and certificate, and its empty certificate index (CentreIndex.h).
std::string createCa(const CaRequest& request, bool overwrite);
// password is UTF-8; it protects the PKCS#12 file (AES-256-CBC, PBKDF2, SHA-256 MAC).
// Each certificate issued is recorded in the centre's index.
std::string issueKey(const KeyRequest& request, const std::string& password, bool overwrite);
// The certificate for a key made elsewhere, such as on a token: the subject of r, issued by
// the centre in r.caDir; r.certOutFile, when set, gets a PEM copy.
std::string issueCertificate(const KeyRequest& r, EVP_PKEY* publicKey,
                             quill::openssl::Owned<X509>& cert);
// Copies a key file to <mediaRoot>/<type>/<device>/<name>; placed gets the path.
std::string placeKey(const std::string& keyFile, const std::string& mediaRoot,
                     const std::string& type, const std::string& device, const std::string& name,
                     std::string& placed);
// Copies the certification centre's certificate into the trust folder.
std::string trustCa(const std::string& caDir, const std::string& trustDir, std::string& placed);

// Checks a password against what the service accepts (1..65 characters).
std::string checkPassword(const std::string& password);

} // namespace keytool
