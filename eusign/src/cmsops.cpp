#include "cmsops.h"

#include "errors.h"

#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

namespace eusign {
namespace {

struct Deleter {
    void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
    void operator()(BIO* p) const { BIO_free_all(p); } // a chain goes whole
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
    void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
};
template <class T> using Owned = std::unique_ptr<T, Deleter>;

struct CertStack {
    STACK_OF(X509) * sk = nullptr;
    ~CertStack() { sk_X509_pop_free(sk, X509_free); }
};

const uint8_t kEmpty[1] = {0};

// Adds every certificate of a PEM (one or more) or DER file; unreadable files are skipped.
void addCertificatesFromFile(X509_STORE* store, const std::string& path) {
    Owned<BIO> bio(BIO_new_file(path.c_str(), "rb"));
    if (!bio)
        return;
    int added = 0;
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, cert);
        X509_free(cert);
        ++added;
    }
    if (added == 0) {
        BIO_reset(bio.get());
        if (X509* cert = d2i_X509_bio(bio.get(), nullptr)) {
            X509_STORE_add_cert(store, cert);
            X509_free(cert);
        }
    }
    ERR_clear_error();
}

X509_STORE* trustedStore(STACK_OF(X509) * heldChain) {
    X509_STORE* store = X509_STORE_new();
    if (!store)
        return nullptr;
    std::string dir = trustFolder();
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::string path = dir + "/" + e->d_name;
            struct stat st;
            if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                addCertificatesFromFile(store, path);
        }
        closedir(d);
    }
    for (int i = 0; i < sk_X509_num(heldChain); ++i)
        X509_STORE_add_cert(store, sk_X509_value(heldChain, i));
    ERR_clear_error();
    return store;
}

bool signingTimeOf(CMS_SignerInfo* si, time_t& when) {
    int idx = CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1);
    if (idx < 0)
        return false;
    X509_ATTRIBUTE* attr = CMS_signed_get_attr(si, idx);
    ASN1_TYPE* value = attr ? X509_ATTRIBUTE_get0_type(attr, 0) : nullptr;
    if (!value || (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME))
        return false;
    struct tm tm {};
    if (ASN1_TIME_to_tm(reinterpret_cast<const ASN1_TIME*>(value->value.asn1_string), &tm) != 1)
        return false;
    when = timegm(&tm);
    return true;
}

} // namespace

std::string trustFolder() {
    if (const char* t = std::getenv("QUILLBOX_TRUST"); t && *t)
        return t;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share/quillbox/trust";
}

uint32_t signCms(const KeyMaterial& km, const uint8_t* data, size_t length, bool detached,
                 bool withCert, std::vector<uint8_t>& der) {
    if (!km.key || !km.cert)
        return kNoKeyHeld;
    if (length > static_cast<size_t>(INT_MAX))
        return kSignTooLarge;
    unsigned flags = CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
    if (detached)
        flags |= CMS_DETACHED;
    Owned<CMS_ContentInfo> cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!cms)
        return kSignFailed;
    unsigned signerFlags = flags | CMS_CADES | (withCert ? 0u : unsigned(CMS_NOCERTS));
    if (!CMS_add1_signer(cms.get(), km.cert, km.key, EVP_sha256(), signerFlags)) {
        ERR_clear_error();
        return kSignFailed;
    }
    Owned<BIO> in(BIO_new_mem_buf(length ? data : kEmpty, static_cast<int>(length)));
    if (!in || !CMS_final(cms.get(), in.get(), nullptr, flags)) {
        ERR_clear_error();
        return kSignFailed;
    }
    unsigned char* out = nullptr;
    int n = i2d_CMS_ContentInfo(cms.get(), &out);
    if (n <= 0) {
        ERR_clear_error();
        return kSignFailed;
    }
    der.assign(out, out + n);
    OPENSSL_free(out);
    return kOk;
}

uint32_t verifyCms(const std::vector<uint8_t>& der, const std::vector<uint8_t>* detachedData,
                   X509* heldCert, STACK_OF(X509) * heldChain, VerifiedSignature& out) {
    if (der.empty() || der.size() > static_cast<size_t>(LONG_MAX))
        return kNotSignedData;
    const unsigned char* p = der.data();
    Owned<CMS_ContentInfo> cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        ERR_clear_error();
        return kNotSignedData;
    }
    bool detached = CMS_is_detached(cms.get()) == 1;
    if (detachedData && !detached)
        return kEmbeddedDataInDetached;
    if (!detachedData && detached)
        return kNoEmbeddedData;

    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
    if (sk_CMS_SignerInfo_num(infos) <= 0)
        return kSignerMissing;

    Owned<X509_STORE> store(trustedStore(heldChain));
    if (!store)
        return kNoMemory;
    CertStack offered;
    offered.sk = sk_X509_new_null();
    if (!offered.sk)
        return kNoMemory;
    if (heldCert && X509_up_ref(heldCert) && !sk_X509_push(offered.sk, heldCert))
        X509_free(heldCert);

    // The detached content sits behind a null filter: handed a memory BIO, CMS_verify copies
    // it into one of its own, which it leaks when the signature names a digest it cannot set
    // up.
    Owned<BIO> content;
    if (detachedData) {
        content.reset(BIO_new(BIO_f_null()));
        BIO* data = BIO_new_mem_buf(detachedData->empty() ? kEmpty : detachedData->data(),
                                    static_cast<int>(detachedData->size()));
        if (!content || !data) {
            BIO_free(data);
            return kNoMemory;
        }
        BIO_push(content.get(), data);
    }
    Owned<BIO> embedded(BIO_new(BIO_s_mem()));
    if (!embedded)
        return kNoMemory;
    // The signature and the content digest first; the chain is checked below so that an
    // untrusted signer has its own code.
    if (!CMS_verify(cms.get(), offered.sk, store.get(), content.get(), embedded.get(),
                    CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY)) {
        unsigned long err = ERR_peek_last_error();
        ERR_clear_error();
        if (ERR_GET_LIB(err) == ERR_LIB_CMS &&
            ERR_GET_REASON(err) == CMS_R_SIGNER_CERTIFICATE_NOT_FOUND)
            return kSignerMissing;
        return kSignatureInvalid;
    }

    CertStack carried;
    carried.sk = CMS_get1_certs(cms.get());
    X509* firstSigner = nullptr;
    for (int i = 0; i < sk_CMS_SignerInfo_num(infos); ++i) {
        X509* signer = nullptr;
        CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(infos, i), nullptr, &signer, nullptr,
                                 nullptr);
        if (!signer)
            return kSignerMissing;
        if (!firstSigner)
            firstSigner = signer;
        Owned<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
        if (!ctx || !X509_STORE_CTX_init(ctx.get(), store.get(), signer, carried.sk))
            return kNoMemory;
        X509_STORE_CTX_set_default(ctx.get(), "smime_sign");
        int ok = X509_verify_cert(ctx.get());
        ERR_clear_error();
        if (ok != 1)
            return kSignerUntrusted;
    }

    CMS_SignerInfo* first = sk_CMS_SignerInfo_value(infos, 0);
    out.signer = ownerFieldsOf(firstSigner);
    out.hasSigningTime = signingTimeOf(first, out.signingTime);
    out.hasTimeStamp = CMS_unsigned_get_attr_by_NID(first, NID_id_smime_aa_timeStampToken, -1) >= 0;
    if (!detachedData) {
        char* bytes = nullptr;
        long n = BIO_get_mem_data(embedded.get(), &bytes);
        out.content.assign(bytes, bytes + (n > 0 ? n : 0));
    }
    return kOk;
}

} // namespace eusign
