/*
 * Issues the centre's service certificates and its revocation list, both signed with the centre's
 * key. The four issuing functions choose a file name, a key usage and extras, and leave the work
 * to issueService, which enters the certificate in the index before writing its files. makeCrl
 * reads that same index, lists the revoked entries and takes its number from a counter file.
 * Functions return an empty string on success and the error text otherwise.
 */
#include "CentreServices.h"

#include "CentreIndex.h"
#include "CertBuild.h"
#include "KeyTool.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace keytool {
namespace {

using namespace build;

// One deleter for both types, so that unique_ptr can own a list or a single revocation.
struct CrlFree {
    void operator()(X509_CRL* p) const { X509_CRL_free(p); }
    void operator()(X509_REVOKED* p) const { X509_REVOKED_free(p); }
};

// Turns one revoked index entry into a CRL entry. Text that cannot be parsed is an error, so that
// a list is not issued with a revocation left out.
std::string addRevoked(X509_CRL* crl, const IndexEntry& e) {
    std::unique_ptr<X509_REVOKED, CrlFree> rev(X509_REVOKED_new());
    // Must start as null, which makes BN_hex2bn allocate the number; bn then takes ownership of
    // it.
    BIGNUM* raw = nullptr;
    if (!rev || !BN_hex2bn(&raw, e.serial.c_str()))
        return "bad serial " + e.serial + " in the index";
    Owned<BIGNUM> bn(raw);
    Owned<ASN1_STRING> serial(BN_to_ASN1_INTEGER(bn.get(), nullptr));
    Owned<ASN1_STRING> date(ASN1_TIME_new());
    // The revocation field is a date, optionally followed by a comma and a reason. Without a comma
    // find gives npos, and the whole field is the date.
    const std::string when = e.revocation.substr(0, e.revocation.find(','));
    if (!serial || !date || !ASN1_TIME_set_string(date.get(), when.c_str()) ||
        !X509_REVOKED_set_serialNumber(rev.get(), serial.get()) ||
        !X509_REVOKED_set_revocationDate(rev.get(), date.get()))
        return "bad revocation of " + e.serial + " in the index: " + e.revocation;
    const size_t comma = e.revocation.find(',');
    // A code of -1 stands both for no reason and for a name reasonCode does not know; the serial
    // is then listed without a reason. A field ending in ",superseded" gives code 4.
    if (int code = comma == std::string::npos ? -1 : reasonCode(e.revocation.substr(comma + 1));
        code >= 0) {
        Owned<ASN1_STRING> reason(ASN1_ENUMERATED_new());
        if (!reason || !ASN1_ENUMERATED_set(reason.get(), code) ||
            !X509_REVOKED_add1_ext_i2d(rev.get(), NID_crl_reason, reason.get(), 0, 0))
            return opensslError("cannot add the revocation reason");
    }
    if (!X509_CRL_add0_revoked(crl, rev.get()))
        return opensslError("cannot list the revocation");
    // The list owns the entry once it has been added. Releasing it before the call succeeded would
    // leak it on failure, and not releasing it would free it twice.
    rev.release();
    return std::string();
}

// The next CRL number, counted on in DIR/crlnumber (hexadecimal, as openssl ca keeps it).
std::string nextCrlNumber(const std::string& caDir, Owned<ASN1_STRING>& number) {
    // The file holds the number to use next. With "0F" in it this list gets 15 and "10" is stored;
    // with no file, or an empty one, the list gets 1 and "02" is stored.
    const std::string path = caDir + "/crlnumber";
    std::string text;
    if (!readFile(path, text))
        text.clear(); // the first list
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    BIGNUM* raw = nullptr;
    if (!BN_hex2bn(&raw, text.empty() ? "1" : text.c_str()))
        return path + " does not hold a hexadecimal number";
    Owned<BIGNUM> bn(raw);
    // The ASN.1 integer is a copy, made before the addition below, so it keeps the current number
    // while bn moves on to the next.
    number.reset(BN_to_ASN1_INTEGER(bn.get(), nullptr));
    if (!number || !BN_add_word(bn.get(), 1))
        return opensslError("cannot count the CRL number");
    char* hex = BN_bn2hex(bn.get());
    std::string next = std::string(hex ? hex : "01") + "\n";
    OPENSSL_free(hex);
    return replaceFile(path, next, 0644);
}

// A certificate of the centre with the given extended key usage, and its key, written as
// <out>/<name>.pem and <out>/<name>-key.pem.
std::string issueService(const ServiceRequest& r, const std::string& name, const std::string& eku,
                         bool ocspNoCheck, const std::string& altNames = std::string()) {
    if (r.caDir.empty() || r.commonName.empty())
        return "a centre and a common name are needed";
    const std::string out = r.outDir.empty() ? r.caDir : r.outDir;
    const std::string certFile = out + "/" + name + ".pem";
    const std::string keyFile = out + "/" + name + "-key.pem";
    // Either file is enough to stop, so a leftover key is not overwritten unless the request asks
    // for it.
    if (!r.overwrite && (fileExists(certFile) || fileExists(keyFile)))
        return certFile + " already exists";
    const std::string serial = r.serialHex.empty() ? randomSerialHex() : r.serialHex;
    if (!validSerial(serial))
        return "the serial must be 1 to 38 hexadecimal digits, not all zero";
    Owned<X509> caCert;
    Owned<EVP_PKEY> caKey;
    if (!loadCa(r.caDir, caCert, caKey))
        return "no certification centre in " + r.caDir;
    Owned<EVP_PKEY> key(newKey());
    Owned<X509> cert(X509_new());
    Owned<X509_NAME> subject(X509_NAME_new());
    if (!key || !cert || !subject ||
        !X509_NAME_add_entry_by_NID(subject.get(), NID_commonName, MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(r.commonName.c_str()),
                                    -1, -1, 0))
        return opensslError("cannot make the certificate");
    X509* c = cert.get();
    X509* ca = caCert.get();
    // The order matters: the subject key identifier is a hash of the certificate's public key, so
    // prepareCert, which is given that key, comes first. The authority key identifier is taken
    // from the centre's certificate. The chain stops at the first step that fails.
    if (!prepareCert(c, serial, r.days, subject.get(), key.get()) ||
        !X509_set_issuer_name(c, X509_get_subject_name(ca)) ||
        !addExtension(c, ca, NID_basic_constraints, "critical,CA:FALSE") ||
        !addExtension(c, ca, NID_key_usage, "critical,digitalSignature,nonRepudiation") ||
        !addExtension(c, ca, NID_ext_key_usage, eku) ||
        !addExtension(c, ca, NID_subject_key_identifier, "hash") ||
        !addExtension(c, ca, NID_authority_key_identifier, "keyid:always") ||
        (ocspNoCheck && !addExtension(c, ca, NID_id_pkix_OCSP_noCheck, "ignored")) ||
        (!altNames.empty() && !addExtension(c, ca, NID_subject_alt_name, altNames)))
        return opensslError("cannot make the certificate");
    // Has to happen before the signature, which covers the extensions.
    if (std::string err = addStatusPointers(c, ca, r.ocspUrl, r.crlUrl); !err.empty())
        return err;
    if (!X509_sign(c, caKey.get(), EVP_sha256()))
        return opensslError("cannot sign the certificate");
    // Recorded before any file is written. A revoked serial is thus refused without leaving files
    // behind, and if a write fails later, the signed certificate is already in the index and can
    // be revoked.
    if (std::string err = recordIssued(r.caDir, c); !err.empty())
        return err;
    std::string pem = keyPem(key.get());
    // The key is written before the certificate, so a key that cannot be written leaves no new
    // certificate file without its key.
    std::string err = pem.empty() ? opensslError("cannot write the key")
                                  : writeFile(keyFile, pem, 0600, r.overwrite);
    // Wipes the private key's text from memory. It stands before the error return so that it
    // happens on both paths.
    OPENSSL_cleanse(pem.data(), pem.size());
    if (!err.empty())
        return err;
    return writeFile(certFile, certPem(c), 0644, r.overwrite);
}

} // namespace

// Builds a complete list from the index on each call. The request, the index and the revoked
// entries are all checked before a CRL number is taken, so a bad request or a damaged index uses
// none up.
std::string makeCrl(const CrlRequest& r) {
    Owned<X509> caCert;
    Owned<EVP_PKEY> caKey;
    if (!loadCa(r.caDir, caCert, caKey))
        return "no certification centre in " + r.caDir;
    if (r.outFile.empty())
        return "an output file is needed";
    // Equal times are refused too, as such a list would be out of date when issued.
    if (r.nextUpdate <= r.lastUpdate)
        return "the next update must come after this update";
    std::vector<IndexEntry> entries;
    if (std::string err = readIndex(r.caDir, entries); !err.empty())
        return err;
    std::unique_ptr<X509_CRL, CrlFree> crl(X509_CRL_new());
    // ASN1_TIME_set picks the two-digit-year form up to 2049 and the four-digit form from 2050 on.
    Owned<ASN1_STRING> last(ASN1_TIME_set(nullptr, r.lastUpdate));
    Owned<ASN1_STRING> next(ASN1_TIME_set(nullptr, r.nextUpdate));
    // Version 2 is needed because the list carries extensions: the reasons, the key identifier and
    // the number.
    if (!crl || !last || !next || !X509_CRL_set_version(crl.get(), X509_CRL_VERSION_2) ||
        !X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(caCert.get())) ||
        !X509_CRL_set1_lastUpdate(crl.get(), last.get()) ||
        !X509_CRL_set1_nextUpdate(crl.get(), next.get()))
        return opensslError("cannot make the CRL");
    for (const IndexEntry& e : entries) {
        // Status alone decides, so a revoked certificate stays on the list after it has expired.
        if (e.status != 'R')
            continue;
        if (std::string err = addRevoked(crl.get(), e); !err.empty())
            return err;
    }
    Owned<ASN1_STRING> number;
    // The counter is moved on in its file here, before signing. A failure after this point skips a
    // number, and the next list does not reuse it.
    if (std::string err = nextCrlNumber(r.caDir, number); !err.empty())
        return err;
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context supplies the centre's certificate, from which the "keyid:always" extension below
    // copies the key identifier.
    X509V3_set_ctx(&ctx, caCert.get(), nullptr, nullptr, crl.get(), 0);
    Owned<X509_EXTENSION> aki(
        X509V3_EXT_nconf_nid(nullptr, &ctx, NID_authority_key_identifier, "keyid:always"));
    // Sorting reorders the revoked entries, so it must precede the signature, as must both
    // extensions.
    if (!aki || !X509_CRL_add_ext(crl.get(), aki.get(), -1) ||
        !X509_CRL_add1_ext_i2d(crl.get(), NID_crl_number, number.get(), 0, 0) ||
        !X509_CRL_sort(crl.get()) || !X509_CRL_sign(crl.get(), caKey.get(), EVP_sha256()))
        return opensslError("cannot sign the CRL");
    std::string bytes;
    if (r.pem) {
        Owned<BIO> bio(BIO_new(BIO_s_mem()));
        char* data = nullptr;
        if (!bio || !PEM_write_bio_X509_CRL(bio.get(), crl.get()))
            return opensslError("cannot write the CRL");
        // The pointer refers to memory owned by the BIO, so the bytes are copied out before the
        // BIO is freed at the end of this block.
        long n = BIO_get_mem_data(bio.get(), &data);
        bytes.assign(data, static_cast<size_t>(n > 0 ? n : 0));
    } else if (!quill::openssl::derOf(crl.get(), i2d_X509_CRL, bytes)) {
        return opensslError("cannot write the CRL");
    }
    return replaceFile(r.outFile, bytes, 0644);
}

std::string issueOcspSigner(const ServiceRequest& r) {
    // The last argument adds the OCSP no-check extension, which tells clients not to ask for the
    // revocation status of the responder's own certificate.
    return issueService(r, "ocsp", "OCSPSigning", true);
}

// Takes a comma-separated list, skips empty items and fails on the first item that is neither an
// address nor a plain name, before anything is issued.
std::string issueServerCert(const ServiceRequest& r, const std::string& hosts) {
    // Each host as the certificate's alternative name: an address as IP, a name as DNS.
    std::string names;
    size_t at = 0;
    while (at <= hosts.size()) {
        const size_t comma = std::min(hosts.find(',', at), hosts.size());
        const std::string host = hosts.substr(at, comma - at);
        at = comma + 1;
        if (host.empty())
            continue;
        // Parsed just to learn whether the text is an address; the result is freed at once and the
        // text itself goes into the extension.
        ASN1_OCTET_STRING* address = a2i_IPADDRESS(host.c_str());
        const bool ip = address != nullptr;
        ASN1_OCTET_STRING_free(address);
        // Colons and other punctuation are kept out because the name becomes part of an OpenSSL
        // extension string, where they have a meaning of their own. The star allows wildcard
        // names.
        if (!ip && host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789.-*") != std::string::npos)
            return "not a host name or address: " + host;
        names += (names.empty() ? "" : ",") + std::string(ip ? "IP:" : "DNS:") + host;
    }
    if (names.empty())
        return "a host name or address is needed";
    return issueService(r, "server", "serverAuth", false, names);
}

std::string issueCodeSigner(const ServiceRequest& r) {
    return issueService(r, "codesign", "codeSigning", false);
}

// Issues the time-stamping certificate and writes what openssl ts needs to use it. The policy and
// the folder's path are checked before issueService runs, so a bad one leaves no certificate in
// the index.
std::string issueTsa(const ServiceRequest& r, const std::string& policyOid) {
    // The 1 makes OpenSSL accept dotted numbers alone, so a name such as "timeStamping" is
    // refused.
    Owned<ASN1_OBJECT> policy(OBJ_txt2obj(policyOid.c_str(), 1));
    if (!policy)
        return "the policy must be an object identifier in dotted form: " + policyOid;
    const std::string out = r.outDir.empty() ? r.caDir : r.outDir;
    if (std::string err = makeDirs(out); !err.empty())
        return err;
    const std::string dir = absolutePath(out);
    // The configuration names the files by absolute path; openssl's syntax would read these
    // characters as its own.
    if (dir.empty() || dir.find_first_of("$\\#\"'\n\r") != std::string::npos)
        return "the folder's path must be plain for openssl's configuration: " + out;
    // Time-stamping verifiers require this usage to be marked critical. When files exist and
    // overwriting was not asked for, this returns early and leaves the existing chain and
    // configuration untouched, though both are overwritten below.
    if (std::string err = issueService(r, "tsa", "critical,timeStamping", false); !err.empty())
        return err;
    std::string chain;
    // The chain is a copy of the centre's own certificate.
    if (!readFile(caCertPath(r.caDir), chain) ||
        !writeFile(dir + "/tsa-chain.pem", chain, 0644, true).empty())
        return "cannot write " + dir + "/tsa-chain.pem";
    // The paths are absolute, so the configuration works from whatever folder openssl is started
    // in. The names tsa.pem and tsa-key.pem follow from the name "tsa" given to issueService and
    // have to change with it.
    const std::string config = "# openssl ts -reply -config " + dir + "/tsa.cnf\n" +
                               "[ tsa ]\n"
                               "default_tsa = tsa_config\n\n"
                               "[ tsa_config ]\n"
                               "serial = " +
                               dir +
                               "/tsaserial\n"
                               "crypto_device = builtin\n"
                               "signer_cert = " +
                               dir +
                               "/tsa.pem\n"
                               "certs = " +
                               dir +
                               "/tsa-chain.pem\n"
                               "signer_key = " +
                               dir +
                               "/tsa-key.pem\n"
                               "signer_digest = sha256\n"
                               "default_policy = " +
                               policyOid +
                               "\n"
                               "digests = sha256, sha384, sha512\n"
                               "accuracy = secs:1\n"
                               "ordering = yes\n"
                               "tsa_name = yes\n"
                               "ess_cert_id_chain = no\n"
                               "ess_cert_id_alg = sha256\n";
    // Written last, once the certificate, key and chain it names are in place.
    return writeFile(dir + "/tsa.cnf", config, 0644, true);
}

} // namespace keytool
