// What a certification centre offers besides user keys: revocation lists, an OCSP responder
// certificate and a time-stamp authority, each for the openssl commands to serve.
#pragma once

#include <ctime>
#include <string>

namespace keytool {

struct CrlRequest {
    std::string caDir;
    std::string outFile;
    bool pem = false;  // PEM instead of DER
    time_t lastUpdate; // this update
    time_t nextUpdate; // may lie in the past, for a list that has gone stale
};

// A CRL of every serial the index marks revoked, signed by the centre (SHA-256), with the
// authority key identifier and a CRL number counted on in DIR/crlnumber.
std::string makeCrl(const CrlRequest& request);

// A certificate of the centre for a service, with its key: OUT/<name>.pem, OUT/<name>-key.pem.
struct ServiceRequest {
    std::string caDir;
    std::string outDir; // empty: the centre's own folder
    std::string commonName;
    std::string serialHex; // empty: random
    std::string ocspUrl, crlUrl;
    int days = 1825;
    bool overwrite = false; // replace an existing certificate and key
};

// An OCSP responder certificate: extendedKeyUsage OCSPSigning and id-pkix-ocsp-nocheck, as
// `openssl ocsp -rsigner` signs with. Writes OUT/ocsp.pem and OUT/ocsp-key.pem.
std::string issueOcspSigner(const ServiceRequest& request);

// A TLS server certificate (extendedKeyUsage serverAuth) for hosts, comma-separated names
// or addresses, as its subjectAltName: OUT/server.pem and OUT/server-key.pem.
std::string issueServerCert(const ServiceRequest& request, const std::string& hosts);

// A code-signing certificate (extendedKeyUsage codeSigning), as Authenticode signers such as
// osslsigncode take it: OUT/codesign.pem and OUT/codesign-key.pem.
std::string issueCodeSigner(const ServiceRequest& request);

// A time-stamp authority: OUT/tsa.pem (extendedKeyUsage timeStamping, critical),
// OUT/tsa-key.pem, OUT/tsa-chain.pem (the centre) and OUT/tsa.cnf, the configuration
// `openssl ts -reply -config OUT/tsa.cnf` answers with (its serial counter OUT/tsaserial).
std::string issueTsa(const ServiceRequest& request, const std::string& policyOid);

} // namespace keytool
