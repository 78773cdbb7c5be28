/*
 * Creates a certification centre, issues user keys and certificates from it, and copies the
 * results to where other programs look for them. createCa must have succeeded in a folder before
 * anything can be issued from it. issueKey generates a key and issueCertificate takes the
 * caller's, but both build the certificate with makeUserCertificate and record it in the centre's
 * index before writing files. placeKey and trustCa only copy existing files. Each operation
 * returns error text, empty on success.
 */
#include "KeyTool.h"

#include "CentreIndex.h"
#include "CertBuild.h"

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace keytool {
namespace {

// The subject attributes the signature library reads the EDRPOU and DRFO codes from.
const char* const kOidEdrpou = "1.2.804.2.1.1.1.11.1.4.2.1";
const char* const kOidDrfo = "1.2.804.2.1.1.1.11.1.4.1.1";

using namespace build;

// An empty value counts as success and adds nothing, so optional fields need no test at the call.
// OpenSSL picks the string type and enforces the attribute's length limits, so a country that is
// not two characters long fails here. The final -1 and 0 append the value as a separate component
// of the name.
bool addEntry(X509_NAME* name, int nid, const std::string& value) {
    if (value.empty())
        return true;
    return X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(value.c_str()),
                                      static_cast<int>(value.size()), -1, 0) == 1;
}

bool addEntryOid(X509_NAME* name, const char* oid, const std::string& value) {
    if (value.empty())
        return true;
    // The 1 accepts only the dotted numeric form. The name keeps its own copy of the object, so
    // obj can be freed on return.
    Owned<ASN1_OBJECT> obj(OBJ_txt2obj(oid, 1));
    return obj && X509_NAME_add_entry_by_OBJ(name, obj.get(), MBSTRING_UTF8,
                                             reinterpret_cast<const unsigned char*>(value.c_str()),
                                             static_cast<int>(value.size()), -1, 0) == 1;
}

// The user certificate for key (only its public half is used), issued by the centre in
// r.caDir; caCert gets the centre's certificate.
std::string makeUserCertificate(const KeyRequest& r, EVP_PKEY* key, Owned<X509>& caCert,
                                Owned<X509>& cert) {
    // These checks are what guards issueCertificate, which makes none of its own; issueKey repeats
    // them earlier to fail before generating a key.
    if (r.commonName.empty())
        return "a common name is needed";
    if (!validSerial(r.serialHex))
        return "the registration number must be 1 to 38 hexadecimal digits, not all zero";
    Owned<EVP_PKEY> caKey;
    if (!loadCa(r.caDir, caCert, caKey))
        return "no certification centre in " + r.caDir;
    cert.reset(X509_new());
    Owned<X509_NAME> name(X509_NAME_new());
    if (!cert || !name)
        return opensslError("cannot create the certificate");
    X509_NAME* n = name.get();
    // The order of the calls is the order of the attributes in the encoded subject, so rearranging
    // them yields a different name.
    if (!addEntry(n, NID_countryName, r.country) ||
        !addEntry(n, NID_stateOrProvinceName, r.state) ||
        !addEntry(n, NID_localityName, r.locality) ||
        !addEntry(n, NID_organizationName, r.organization) ||
        !addEntry(n, NID_organizationalUnitName, r.orgUnit) || !addEntry(n, NID_title, r.title) ||
        !addEntry(n, NID_commonName, r.commonName) || !addEntry(n, NID_surname, r.surname) ||
        !addEntry(n, NID_givenName, r.givenName) || !addEntry(n, NID_streetAddress, r.street) ||
        !addEntry(n, NID_telephoneNumber, r.phone) ||
        !addEntry(n, NID_pkcs9_emailAddress, r.email) || !addEntryOid(n, kOidEdrpou, r.edrpou) ||
        !addEntryOid(n, kOidDrfo, r.drfo))
        return opensslError("bad subject");

    // Builds one comma-separated list for the extension syntax: an e-mail E with hosts h1 and h2
    // gives "email:E,DNS:h1,DNS:h2", and without the e-mail the list starts at "DNS:h1". An empty
    // list means no subjectAltName at all.
    std::string altNames;
    if (!r.email.empty())
        altNames = "email:" + r.email;
    for (const std::string& dns : r.dnsNames)
        altNames += (altNames.empty() ? "DNS:" : ",DNS:") + dns;
    X509* c = cert.get();
    // The order is checked only when both ends are given; a single given end is combined with
    // prepareCert's default for the other.
    if (r.notBefore && r.notAfter && r.notAfter <= r.notBefore)
        return "the certificate must end after it begins";
    // prepareCert comes first because the subject key identifier is a hash of the public key it
    // sets. "keyid:always" fails if the centre's certificate has no subject key identifier, which
    // is why createCa adds one. CA:FALSE keeps the user's key from issuing certificates.
    if (!prepareCert(c, r.serialHex, r.days, n, key, r.notBefore, r.notAfter) ||
        !X509_set_issuer_name(c, X509_get_subject_name(caCert.get())) ||
        !addExtension(c, caCert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !addExtension(c, caCert.get(), NID_key_usage, "critical,digitalSignature,nonRepudiation") ||
        !addExtension(c, caCert.get(), NID_subject_key_identifier, "hash") ||
        !addExtension(c, caCert.get(), NID_authority_key_identifier, "keyid:always") ||
        (!altNames.empty() && !addExtension(c, caCert.get(), NID_subject_alt_name, altNames)))
        return opensslError("cannot make the certificate");
    if (std::string err = addStatusPointers(c, caCert.get(), r.ocspUrl, r.crlUrl); !err.empty())
        return err;
    // Signing comes last, as the signature covers every field and extension set above.
    if (!X509_sign(c, caKey.get(), EVP_sha256()))
        return opensslError("cannot sign the certificate");

    return std::string();
}

} // namespace

std::string caCertPath(const std::string& caDir) {
    return caDir + "/ca.pem";
}
std::string caKeyPath(const std::string& caDir) {
    return caDir + "/ca-key.pem";
}

std::string checkPassword(const std::string& password) {
    if (password.empty())
        return "the password is empty";
    size_t characters = 0;
    // Counts characters rather than bytes by skipping UTF-8 continuation bytes, which have the
    // form 10xxxxxx. A two-byte letter such as C3 A9 counts once, so 65 characters may take more
    // than 65 bytes.
    for (unsigned char c : password)
        characters += (c & 0xC0) != 0x80;
    if (characters > 65)
        return "the password is longer than 65 characters";
    return std::string();
}

std::string createCa(const CaRequest& r, bool overwrite) {
    if (r.dir.empty() || r.commonName.empty())
        return "a folder and a common name are needed";
    // Either file alone is enough to refuse, so a leftover key is not replaced without overwrite.
    if (!overwrite && (fileExists(caCertPath(r.dir)) || fileExists(caKeyPath(r.dir))))
        return "a certification centre already exists in " + r.dir;
    Owned<EVP_PKEY> key(newKey());
    Owned<X509> cert(X509_new());
    Owned<X509_NAME> name(X509_NAME_new());
    if (!key || !cert || !name)
        return opensslError("cannot create the key");
    if (!addEntry(name.get(), NID_countryName, r.country) ||
        !addEntry(name.get(), NID_organizationName, r.organization) ||
        !addEntry(name.get(), NID_commonName, r.commonName))
        return opensslError("bad subject");
    // The certificate is self-signed: its issuer is its own subject name, and it serves as its own
    // issuer in the extension context. Its key usage allows signing certificates and revocation
    // lists only. If no random serial could be drawn, prepareCert fails on the empty text.
    if (!prepareCert(cert.get(), randomSerialHex(), r.days, name.get(), key.get()) ||
        !X509_set_issuer_name(cert.get(), name.get()) ||
        !addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
        !addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash") ||
        !X509_sign(cert.get(), key.get(), EVP_sha256()))
        return opensslError("cannot make the certificate");

    std::string pem = keyPem(key.get());
    // The key is written first, then the index, and the certificate last. loadCa needs both PEM
    // files, so creation cut short in a new folder does not leave something that passes for a
    // working centre.
    std::string err = pem.empty() ? opensslError("cannot write the key")
                                  : writeFile(caKeyPath(r.dir), pem, 0600, overwrite);
    // Wiped before the error test, so the plain key text is cleared from this buffer on failure as
    // well.
    OPENSSL_cleanse(pem.data(), pem.size());
    if (!err.empty())
        return err;
    if (std::string err = createIndex(r.dir); !err.empty())
        return err;
    return writeFile(caCertPath(r.dir), certPem(cert.get()), 0644, overwrite);
}

std::string issueKey(const KeyRequest& r, const std::string& password, bool overwrite) {
    if (std::string err = checkPassword(password); !err.empty())
        return err;
    if (r.outFile.empty() || r.commonName.empty())
        return "an output file and a common name are needed";
    if (!validSerial(r.serialHex))
        return "the registration number must be 1 to 38 hexadecimal digits, not all zero";
    // Checked before recordIssued, so that an output name already in use does not enter a serial
    // in the index. writeFile applies the same rule again when the file is placed.
    if (!overwrite && fileExists(r.outFile))
        return r.outFile + " already exists";
    Owned<EVP_PKEY> key(newKey());
    if (!key)
        return opensslError("cannot create the key");
    Owned<X509> caCert, cert;
    if (std::string err = makeUserCertificate(r, key.get(), caCert, cert); !err.empty())
        return err;
    X509* c = cert.get();
    // The stack borrows caCert without taking a reference, so it is released with sk_X509_free,
    // which frees the stack alone. Freeing its elements too would release the certificate a second
    // time when caCert goes out of scope.
    STACK_OF(X509)* chain = sk_X509_new_null();
    if (!chain || !sk_X509_push(chain, caCert.get())) {
        sk_X509_free(chain);
        return opensslError("cannot build the chain");
    }
    // Standard PKCS#12 that the openssl command reads too: PBES2 (PBKDF2, AES-256-CBC) for
    // key and certificates, and a SHA-256 MAC instead of the legacy SHA-1 default.
    Owned<PKCS12> p12(PKCS12_create(password.c_str(), r.commonName.c_str(), key.get(), c, chain,
                                    NID_aes_256_cbc, NID_aes_256_cbc, PKCS12_DEFAULT_ITER, -1, 0));
    sk_X509_free(chain);
    // The -1 passed to PKCS12_create as the MAC iteration count left the MAC out, so this call
    // adds the only one. The null salt with length 0 asks OpenSSL for a random salt.
    if (!p12 || !PKCS12_set_mac(p12.get(), password.c_str(), -1, nullptr, 0, PKCS12_DEFAULT_ITER,
                                EVP_sha256()))
        return opensslError("cannot write the key file");
    std::string bytes;
    if (!quill::openssl::derOf(p12.get(), i2d_PKCS12, bytes))
        return opensslError("cannot write the key file");
    // Recorded first: a serial the index refuses (revoked) leaves no key file behind.
    if (std::string err = recordIssued(r.caDir, c); !err.empty())
        return err;
    if (std::string err = writeFile(r.outFile, bytes, 0600, overwrite); !err.empty())
        return err;
    // The separate certificate file is replaced even when overwrite is false; that flag protects
    // only the key file.
    if (!r.certOutFile.empty())
        return writeFile(r.certOutFile, certPem(c), 0644, true);
    return std::string();
}

std::string placeKey(const std::string& keyFile, const std::string& mediaRoot,
                     const std::string& type, const std::string& device, const std::string& name,
                     std::string& placed) {
    // Each part must add exactly one level under mediaRoot. An empty part, a slash, "." or ".."
    // would put the file at another depth or outside that folder.
    for (const std::string* part : {&type, &device, &name}) {
        if (part->empty() || part->find('/') != std::string::npos || *part == "." || *part == "..")
            return "type, device and file name must be plain folder and file names";
    }
    std::string bytes;
    // An empty source is refused because the write below replaces whatever is there, and would
    // otherwise swap a key for nothing.
    if (!readFile(keyFile, bytes) || bytes.empty())
        return "cannot read " + keyFile;
    // Set before the write, so placed holds the intended path even when an error is returned.
    placed = mediaRoot + "/" + type + "/" + device + "/" + name;
    return writeFile(placed, bytes, 0600, true);
}

// publicKey stays the caller's. cert may already be filled when a later step fails, so success
// must be judged by the returned text and not by cert.
std::string issueCertificate(const KeyRequest& r, EVP_PKEY* publicKey, Owned<X509>& cert) {
    Owned<X509> caCert;
    if (std::string err = makeUserCertificate(r, publicKey, caCert, cert); !err.empty())
        return err;
    if (std::string err = recordIssued(r.caDir, cert.get()); !err.empty())
        return err;
    if (!r.certOutFile.empty())
        return writeFile(r.certOutFile, certPem(cert.get()), 0644, true);
    return std::string();
}

std::string trustCa(const std::string& caDir, const std::string& trustDir, std::string& placed) {
    std::string pem;
    if (!readFile(caCertPath(caDir), pem) || pem.empty())
        return "no certification centre in " + caDir;
    // Named by the certificate's digest so that two centres never overwrite each other.
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    // The digest is taken over the PEM text as stored, not over the DER encoding, so the tag does
    // not match the certificate's usual SHA-256 fingerprint.
    if (!EVP_Digest(pem.data(), pem.size(), md, &mdLen, EVP_sha256(), nullptr))
        return opensslError("cannot hash the certificate");
    static const char hex[] = "0123456789abcdef";
    std::string tag;
    // Eight bytes give a tag of 16 digits; a byte of 0x0A contributes "0a".
    for (unsigned int i = 0; i < 8 && i < mdLen; ++i) {
        tag += hex[md[i] >> 4];
        tag += hex[md[i] & 15];
    }
    placed = trustDir + "/quillbox-ca-" + tag + ".pem";
    // Overwriting is allowed because unchanged PEM text leads to the same name, so placing a
    // centre again just rewrites the same content.
    return writeFile(placed, pem, 0644, true);
}

} // namespace keytool
