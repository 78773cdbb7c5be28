#include "KeyTool.h"

#include "KeyFiles.h"
#include "OpenSslOwned.h"
#include "Utf8Path.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace keytool {
namespace {

// The subject attributes the signature library reads the EDRPOU and DRFO codes from.
const char* const kOidEdrpou = "1.2.804.2.1.1.1.11.1.4.2.1";
const char* const kOidDrfo = "1.2.804.2.1.1.1.11.1.4.1.1";

using quill::openssl::Owned;

std::string opensslError(const std::string& what) {
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0)
        return what;
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return what + ": " + buf;
}

bool readFile(const std::string& path, std::string& bytes) {
    std::ifstream in(quill::utf8Path(path), std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string bioText(BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(n > 0 ? n : 0));
}

std::string certPem(X509* cert) {
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    if (!bio || !PEM_write_bio_X509(bio.get(), cert))
        return std::string();
    return bioText(bio.get());
}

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
    Owned<ASN1_OBJECT> obj(OBJ_txt2obj(oid, 1));
    return obj && X509_NAME_add_entry_by_OBJ(name, obj.get(), MBSTRING_UTF8,
                                             reinterpret_cast<const unsigned char*>(value.c_str()),
                                             static_cast<int>(value.size()), -1, 0) == 1;
}

bool addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    Owned<X509_EXTENSION> ext(X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value.c_str()));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

EVP_PKEY* newKey() {
    return EVP_EC_gen("P-256");
}

// Fills version, serial, validity, subject and public key of a new certificate.
bool prepareCert(X509* cert, const std::string& serialHex, int days, X509_NAME* subject,
                 EVP_PKEY* key) {
    BIGNUM* raw = nullptr;
    if (!BN_hex2bn(&raw, serialHex.c_str()))
        return false;
    Owned<BIGNUM> bn(raw);
    // Backdated an hour so that a clock a little behind still accepts a fresh key.
    return X509_set_version(cert, X509_VERSION_3) &&
           BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)) &&
           X509_gmtime_adj(X509_getm_notBefore(cert), -3600) &&
           X509_time_adj_ex(X509_getm_notAfter(cert), days, 0, nullptr) &&
           X509_set_subject_name(cert, subject) && X509_set_pubkey(cert, key);
}

std::string randomSerialHex() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return std::string();
    bytes[0] &= 0x7F; // positive
    bytes[0] |= 0x10; // no leading zero
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

bool loadCa(const std::string& dir, Owned<X509>& cert, Owned<EVP_PKEY>& key) {
    Owned<BIO> cb(BIO_new_file(caCertPath(dir).c_str(), "r"));
    Owned<BIO> kb(BIO_new_file(caKeyPath(dir).c_str(), "r"));
    if (!cb || !kb)
        return false;
    cert.reset(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
    key.reset(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
    return cert && key;
}

bool validSerial(const std::string& hex) {
    if (hex.empty() || hex.size() > 38)
        return false;
    bool nonZero = false;
    for (char c : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        nonZero = nonZero || c != '0';
    }
    return nonZero;
}

// The user certificate for key (only its public half is used), issued by the centre in
// r.caDir; caCert gets the centre's certificate.
std::string makeUserCertificate(const KeyRequest& r, EVP_PKEY* key, Owned<X509>& caCert,
                                Owned<X509>& cert) {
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

    std::string altNames;
    if (!r.email.empty())
        altNames = "email:" + r.email;
    for (const std::string& dns : r.dnsNames)
        altNames += (altNames.empty() ? "DNS:" : ",DNS:") + dns;
    X509* c = cert.get();
    if (!prepareCert(c, r.serialHex, r.days, n, key) ||
        !X509_set_issuer_name(c, X509_get_subject_name(caCert.get())) ||
        !addExtension(c, caCert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !addExtension(c, caCert.get(), NID_key_usage, "critical,digitalSignature,nonRepudiation") ||
        !addExtension(c, caCert.get(), NID_subject_key_identifier, "hash") ||
        !addExtension(c, caCert.get(), NID_authority_key_identifier, "keyid:always") ||
        (!altNames.empty() && !addExtension(c, caCert.get(), NID_subject_alt_name, altNames)) ||
        !X509_sign(c, caKey.get(), EVP_sha256()))
        return opensslError("cannot make the certificate");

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
    for (unsigned char c : password)
        characters += (c & 0xC0) != 0x80;
    if (characters > 65)
        return "the password is longer than 65 characters";
    return std::string();
}

std::string createCa(const CaRequest& r, bool overwrite) {
    if (r.dir.empty() || r.commonName.empty())
        return "a folder and a common name are needed";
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
    if (!prepareCert(cert.get(), randomSerialHex(), r.days, name.get(), key.get()) ||
        !X509_set_issuer_name(cert.get(), name.get()) ||
        !addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
        !addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash") ||
        !X509_sign(cert.get(), key.get(), EVP_sha256()))
        return opensslError("cannot make the certificate");

    Owned<BIO> kb(BIO_new(BIO_s_mem()));
    if (!kb ||
        !PEM_write_bio_PrivateKey(kb.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr))
        return opensslError("cannot write the key");
    std::string keyPem = bioText(kb.get());
    std::string err = writeFile(caKeyPath(r.dir), keyPem, 0600, overwrite);
    OPENSSL_cleanse(keyPem.data(), keyPem.size());
    if (!err.empty())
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
    if (!overwrite && fileExists(r.outFile))
        return r.outFile + " already exists";
    Owned<EVP_PKEY> key(newKey());
    if (!key)
        return opensslError("cannot create the key");
    Owned<X509> caCert, cert;
    if (std::string err = makeUserCertificate(r, key.get(), caCert, cert); !err.empty())
        return err;
    X509* c = cert.get();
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
    if (!p12 || !PKCS12_set_mac(p12.get(), password.c_str(), -1, nullptr, 0, PKCS12_DEFAULT_ITER,
                                EVP_sha256()))
        return opensslError("cannot write the key file");
    std::string bytes;
    if (!quill::openssl::derOf(p12.get(), i2d_PKCS12, bytes))
        return opensslError("cannot write the key file");
    if (std::string err = writeFile(r.outFile, bytes, 0600, overwrite); !err.empty())
        return err;
    if (!r.certOutFile.empty())
        return writeFile(r.certOutFile, certPem(c), 0644, true);
    return std::string();
}

std::string placeKey(const std::string& keyFile, const std::string& mediaRoot,
                     const std::string& type, const std::string& device, const std::string& name,
                     std::string& placed) {
    for (const std::string* part : {&type, &device, &name}) {
        if (part->empty() || part->find('/') != std::string::npos || *part == "." || *part == "..")
            return "type, device and file name must be plain folder and file names";
    }
    std::string bytes;
    if (!readFile(keyFile, bytes) || bytes.empty())
        return "cannot read " + keyFile;
    placed = mediaRoot + "/" + type + "/" + device + "/" + name;
    return writeFile(placed, bytes, 0600, true);
}

std::string issueCertificate(const KeyRequest& r, EVP_PKEY* publicKey, Owned<X509>& cert) {
    Owned<X509> caCert;
    if (std::string err = makeUserCertificate(r, publicKey, caCert, cert); !err.empty())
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
    if (!EVP_Digest(pem.data(), pem.size(), md, &mdLen, EVP_sha256(), nullptr))
        return opensslError("cannot hash the certificate");
    static const char hex[] = "0123456789abcdef";
    std::string tag;
    for (unsigned int i = 0; i < 8 && i < mdLen; ++i) {
        tag += hex[md[i] >> 4];
        tag += hex[md[i] & 15];
    }
    placed = trustDir + "/quillbox-ca-" + tag + ".pem";
    return writeFile(placed, pem, 0644, true);
}

} // namespace keytool
