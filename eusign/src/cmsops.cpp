#include "cmsops.h"

#include "CalendarTime.h"
#include "OpenSslOwned.h"
#include "der.h"
#include "errors.h"
#include "longterm.h"
#include "status.h"
#include "timestamp.h"
#include "trust.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>

namespace eusign {
namespace {

using quill::openssl::Owned;

struct CertStack {
    STACK_OF(X509) * sk = nullptr;
    ~CertStack() { sk_X509_pop_free(sk, X509_free); }
};

const uint8_t kEmpty[1] = {0};

bool weakDigest(int nid) {
    return nid == NID_md2 || nid == NID_md4 || nid == NID_md5 || nid == NID_md5_sha1 ||
           nid == NID_sha1;
}

// What a careful verifier refuses before looking at the signature value: digests that are
// no longer collision-resistant, a signature algorithm that does not fit the signer's key or
// names another digest, and a signer that is a certification centre or may not sign.
uint32_t signerPolicy(CMS_SignerInfo* si) {
    EVP_PKEY* key = nullptr;
    X509* signer = nullptr;
    X509_ALGOR* digestAlg = nullptr;
    X509_ALGOR* signatureAlg = nullptr;
    CMS_SignerInfo_get0_algs(si, &key, &signer, &digestAlg, &signatureAlg);
    if (!signer)
        return kOk; // CMS_verify reports the missing certificate
    const int digest = digestAlg ? OBJ_obj2nid(digestAlg->algorithm) : NID_undef;
    if (weakDigest(digest))
        return kWeakDigest;
    const int algorithm = signatureAlg ? OBJ_obj2nid(signatureAlg->algorithm) : NID_undef;
    int namedDigest = NID_undef, keyType = algorithm;
    if (OBJ_find_sigid_algs(algorithm, &namedDigest, &keyType)) {
        if (weakDigest(namedDigest))
            return kWeakDigest;
        if (namedDigest != NID_undef && namedDigest != digest)
            return kSignatureAlgorithm;
    }
    const int signerKey = EVP_PKEY_get_base_id(X509_get0_pubkey(signer));
    const bool fits =
        keyType == signerKey || (keyType == NID_rsassaPss && signerKey == EVP_PKEY_RSA);
    if (!fits)
        return kSignatureAlgorithm;
    if (X509_check_ca(signer) != 0)
        return kSignerIsCa;
    if ((X509_get_extension_flags(signer) & EXFLAG_KUSAGE) &&
        !(X509_get_key_usage(signer) & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)))
        return kSignerKeyUsage;
    return kOk;
}

// Signers whose chain to a trusted certificate was built and checked, each with the store
// that vouched and the time span in which every certificate of that chain is valid. The same
// signer against the same store within the span is not checked again: a careful verifier's
// answer cannot differ (revocation is checked apart, every time). Positive answers only.
struct CheckedSigner {
    X509* cert = nullptr;
    X509_STORE* store = nullptr; // a reference, so that a freed store's address is not reused
    time_t from = 0, until = 0;
};

class CheckedSigners {
public:
    ~CheckedSigners() { clear(); }
    bool contains(X509_STORE* store, X509* cert, time_t now) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const CheckedSigner& c : entries_) {
            if (c.store == store && now >= c.from && now < c.until && X509_cmp(c.cert, cert) == 0)
                return true;
        }
        return false;
    }
    void add(X509_STORE* store, X509* cert, STACK_OF(X509) * chain) {
        time_t from = 0, until = std::numeric_limits<time_t>::max();
        for (int i = 0; i < sk_X509_num(chain); ++i) {
            X509* c = sk_X509_value(chain, i);
            time_t notBefore = 0, notAfter = 0;
            if (!der::timeOf(X509_get0_notBefore(c), notBefore) ||
                !der::timeOf(X509_get0_notAfter(c), notAfter))
                return;
            from = std::max(from, notBefore);
            until = std::min(until, notAfter);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (entries_.size() >= kMaxEntries)
            clear();
        if (!X509_up_ref(cert))
            return;
        if (!X509_STORE_up_ref(store)) {
            X509_free(cert);
            return;
        }
        entries_.push_back({cert, store, from, until});
    }

private:
    static constexpr size_t kMaxEntries = 32;
    void clear() {
        for (CheckedSigner& c : entries_) {
            X509_free(c.cert);
            X509_STORE_free(c.store);
        }
        entries_.clear();
    }
    std::mutex mutex_;
    std::vector<CheckedSigner> entries_;
};

// The chain now, or at a good time-stamp's time (at non-zero): a certificate that has
// expired since still vouches for what was signed while it was valid. chain gets the chain
// unless a check now was answered from the checked signers.
uint32_t verifySigner(X509_STORE* store, X509* signer, STACK_OF(X509) * carried, time_t at,
                      CertStack& chain) {
    static CheckedSigners checked;
    const time_t now = std::time(nullptr);
    if (at == 0 && checked.contains(store, signer, now))
        return kOk;
    chain.sk = trustedChain(signer, store, carried, at);
    if (!chain.sk)
        return kSignerUntrusted;
    if (at == 0)
        checked.add(store, signer, chain.sk);
    return kOk;
}

bool signingTimeOf(CMS_SignerInfo* si, time_t& when) {
    int idx = CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1);
    if (idx < 0)
        return false;
    X509_ATTRIBUTE* attr = CMS_signed_get_attr(si, idx);
    ASN1_TYPE* value = attr ? X509_ATTRIBUTE_get0_type(attr, 0) : nullptr;
    if (!value || (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME))
        return false;
    return der::timeOf(reinterpret_cast<const ASN1_TIME*>(value->value.asn1_string), when);
}

} // namespace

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
    if (!quill::openssl::derOf(cms.get(), i2d_CMS_ContentInfo, der)) {
        ERR_clear_error();
        return kSignFailed;
    }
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
    // The signers' certificates, from the signature or offered, for the policy checks.
    CMS_set1_signers_certs(cms.get(), offered.sk, 0);
    ERR_clear_error();
    for (int i = 0; i < sk_CMS_SignerInfo_num(infos); ++i) {
        if (uint32_t rc = signerPolicy(sk_CMS_SignerInfo_value(infos, i)); rc != kOk)
            return rc;
    }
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
    const LongTermValues values(der, cms.get(), carried.sk, store.get());
    X509* firstSigner = nullptr;
    TimeStampCheck firstStamp;
    for (int i = 0; i < sk_CMS_SignerInfo_num(infos); ++i) {
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, i);
        X509* signer = nullptr;
        CMS_SignerInfo_get0_algs(si, nullptr, &signer, nullptr, nullptr);
        if (!signer)
            return kSignerMissing;
        TimeStampCheck stamp;
        if (uint32_t rc = checkTimeStamp(si, store.get(), stamp); rc != kOk)
            return rc;
        CertStack chain;
        if (uint32_t rc = verifySigner(store.get(), signer, carried.sk, stamp.genTime, chain);
            rc != kOk)
            return rc;
        // A long-term signature is judged by the status values it carries, at its token's
        // time; what they do not speak of is asked for as for any signature.
        bool spoke = false;
        if (values.present() && stamp.present) {
            if (uint32_t rc = values.statusAt(chain.sk, stamp.genTime, spoke); rc != kOk)
                return rc;
        }
        if (!spoke) {
            if (uint32_t rc = checkCertStatus(signer, store.get(), carried.sk, stamp.genTime);
                rc != kOk)
                return rc;
        }
        if (!firstSigner) {
            firstSigner = signer;
            firstStamp = stamp;
        }
    }

    CMS_SignerInfo* first = sk_CMS_SignerInfo_value(infos, 0);
    out.signer = ownerFieldsOf(firstSigner);
    out.hasSigningTime = signingTimeOf(first, out.signingTime);
    // A checked token's time stands for the signing time.
    out.hasTimeStamp = firstStamp.present;
    if (firstStamp.present) {
        out.hasSigningTime = true;
        out.signingTime = firstStamp.genTime;
    }
    if (!detachedData) {
        char* bytes = nullptr;
        long n = BIO_get_mem_data(embedded.get(), &bytes);
        out.content.assign(bytes, bytes + (n > 0 ? n : 0));
    }
    return kOk;
}

} // namespace eusign
