/*
 * Builds a time-stamp request over a signature value, gets a token for it and embeds that token in
 * the CMS message, and checks a token that a signer already carries. When signing, addTimeStamp
 * parses the message, has requestFor make the query and hands askInTurn a callback that verifies a
 * reply against that same request. The accepted reply then supplies the token for the first
 * signer's unsigned attributes. When verifying, checkTimeStamp has no request to compare with, so
 * it recomputes the imprint from the signature value. Both paths get their verification context
 * through withStore.
 */
#include "timestamp.h"

#include "CalendarTime.h"
#include "OpenSslOwned.h"
#include "cmsbuild.h"
#include "errors.h"

#include <array>
#include <string>

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ts.h>

namespace eusign {
namespace {

using quill::openssl::Owned;

constexpr int kNonceBits = 64;

// The request: SHA-256 of the signature value, a fresh nonce, certReq.
Owned<TS_REQ> requestFor(const ASN1_OCTET_STRING* signature) {
    std::array<uint8_t, 32> digest;
    if (!digestOf(ASN1_STRING_get0_data(signature), size_t(ASN1_STRING_length(signature)), digest))
        return nullptr;
    Owned<TS_REQ> req(TS_REQ_new());
    Owned<TS_MSG_IMPRINT> imprint(TS_MSG_IMPRINT_new());
    Owned<X509_ALGOR> algorithm(X509_ALGOR_new());
    Owned<BIGNUM> random(BN_new());
    if (!req || !imprint || !algorithm || !random)
        return nullptr;
    X509_ALGOR_set_md(algorithm.get(), EVP_sha256());
    // Leading bits may come out zero, so the encoded nonce can be shorter than 8 bytes.
    if (!BN_rand(random.get(), kNonceBits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY))
        return nullptr;
    Owned<ASN1_INTEGER> nonce(BN_to_ASN1_INTEGER(random.get(), nullptr));
    // The setters copy what they are given, so the local owners still free their own objects on
    // return.
    if (!nonce || !TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) ||
        !TS_MSG_IMPRINT_set_msg(imprint.get(), digest.data(), int(digest.size())) ||
        !TS_REQ_set_version(req.get(), 1) || !TS_REQ_set_msg_imprint(req.get(), imprint.get()) ||
        !TS_REQ_set_nonce(req.get(), nonce.get()) || !TS_REQ_set_cert_req(req.get(), 1))
        return nullptr;
    return req;
}

// Why OpenSSL refused a token, for the user.
std::string refusalText(unsigned long err) {
    // Reason codes are unique only within one OpenSSL library, so the library is compared before
    // the reason.
    if (ERR_GET_LIB(err) == ERR_LIB_TS) {
        switch (ERR_GET_REASON(err)) {
        case TS_R_NONCE_MISMATCH:
        case TS_R_NONCE_NOT_RETURNED:
            return "ответ не соответствует запросу (nonce)";
        case TS_R_MESSAGE_IMPRINT_MISMATCH:
            return "метка выдана не на эту подпись";
        case TS_R_CERTIFICATE_VERIFY_ERROR:
        case TS_R_ESS_SIGNING_CERTIFICATE_ERROR:
            return "сертификат службы меток времени не прошел проверку";
        case TS_R_SIGNATURE_FAILURE:
            return "подпись службы меток времени неверна";
        default:
            break;
        }
    }
    return "метка времени не прошла проверку";
}

uint32_t failed(const std::string& reason) {
    setErrorDetail(kTimeStampFailed, reason);
    return kTimeStampFailed;
}

// A verification context owning a reference to store.
Owned<TS_VERIFY_CTX> withStore(Owned<TS_VERIFY_CTX> ctx, X509_STORE* store) {
    // Freeing the context also frees its store, so it needs a reference of its own; without one
    // the caller's store would be released too early. A null ctx stops the test before a reference
    // is taken, so none leaks.
    if (!ctx || !X509_STORE_up_ref(store))
        return nullptr;
    TS_VERIFY_CTX_set_store(ctx.get(), store);
    return ctx;
}

bool genTimeOf(PKCS7* token, time_t& when) {
    // The time points into info, which must therefore live until the conversion is done.
    Owned<TS_TST_INFO> info(PKCS7_to_TS_TST_INFO(token));
    const ASN1_GENERALIZEDTIME* t = info ? TS_TST_INFO_get_time(info.get()) : nullptr;
    struct tm tm {};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1)
        return false;
    when = quill::fromUtcCalendar(tm);
    return true;
}

} // namespace

uint32_t addTimeStamp(std::vector<uint8_t>& der, const NetworkSettings& settings, X509_STORE* store,
                      ServiceRound& round) {
    const unsigned char* p = der.data();
    Owned<CMS_ContentInfo> cms(d2i_CMS_ContentInfo(nullptr, &p, long(der.size())));
    STACK_OF(CMS_SignerInfo)* infos = cms ? CMS_get0_SignerInfos(cms.get()) : nullptr;
    // A message that did not parse gives a null stack, whose element is null too, so that case and
    // a message without signers both end in the null request tested below.
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, 0);
    Owned<TS_REQ> req(si ? requestFor(CMS_SignerInfo_get0_signature(si)) : nullptr);
    std::vector<uint8_t> query, answer;
    if (!req || !quill::openssl::derOf(req.get(), i2d_TS_REQ, query)) {
        ERR_clear_error();
        return failed("запрос не составлен");
    }
    // Each TSA's answer is checked before the next is asked: a TSA that answers wrongly is
    // as good as none.
    Owned<TS_RESP> resp;
    // Returns an empty string when the reply is accepted, and otherwise the reason it was turned
    // down.
    const auto accepts = [&](const std::vector<uint8_t>& reply) -> std::string {
        const unsigned char* r = reply.data();
        Owned<TS_RESP> candidate(d2i_TS_RESP(nullptr, &r, long(reply.size())));
        if (!candidate) {
            ERR_clear_error();
            return "ответ службы меток времени не разобран";
        }
        const long status =
            ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(candidate.get())));
        // A refusal carries no token to verify, so it is reported here by number: status 2, a
        // rejection, ends in "(статус 2)".
        if (status != TS_STATUS_GRANTED && status != TS_STATUS_GRANTED_WITH_MODS)
            return "служба меток времени отказала (статус " + std::to_string(status) + ")";
        Owned<TS_VERIFY_CTX> ctx(
            withStore(Owned<TS_VERIFY_CTX>(TS_REQ_to_TS_VERIFY_CTX(req.get(), nullptr)), store));
        if (!ctx)
            return "нет памяти";
        // The context made from a request checks the imprint and nonce but leaves signature
        // checking off; without this flag the TSA's signature and chain would go unchecked.
        TS_VERIFY_CTX_add_flags(ctx.get(), TS_VFY_SIGNATURE);
        if (TS_RESP_verify_response(ctx.get(), candidate.get()) != 1) {
            const unsigned long err = ERR_peek_error();
            ERR_clear_error();
            return refusalText(err);
        }
        // Kept only after the checks above, since the token embedded later is taken from resp.
        resp = std::move(candidate);
        return std::string();
    };
    // HttpPost refers to query without copying it, so query must outlive the calls that use post.
    const HttpPost post{"application/timestamp-query", query, "application/timestamp-reply"};
    round = askInTurn(addressList(settings.tspAddress), post, settings, store, "", accepts);
    if (!round.answered)
        return failed(round.reasons);
    std::vector<uint8_t> token;
    // Unsigned attributes lie outside the signed bytes, so adding one leaves the signature valid.
    if (!quill::openssl::derOf(TS_RESP_get_token(resp.get()), i2d_PKCS7, token) ||
        !CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE,
                                       token.data(), int(token.size())) ||
        !quill::openssl::derOf(cms.get(), i2d_CMS_ContentInfo, answer)) {
        ERR_clear_error();
        return failed("метка не добавлена в подпись");
    }
    der.swap(answer);
    return kOk;
}

uint32_t checkTimeStamp(CMS_SignerInfo* si, X509_STORE* store, TimeStampCheck& out) {
    out = TimeStampCheck();
    const int idx = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1);
    // A missing token is no error; callers tell it from a good one by out.present.
    if (idx < 0)
        return kOk;
    // Set before the checks, so a token that fails them is still reported as present.
    out.present = true;
    X509_ATTRIBUTE* attr = CMS_unsigned_get_attr(si, idx);
    const ASN1_TYPE* value = attr ? X509_ATTRIBUTE_get0_type(attr, 0) : nullptr;
    if (!value || value->type != V_ASN1_SEQUENCE)
        return kTimeStampInvalid;
    // For a SEQUENCE the value holds the whole encoding, tag and length included, so it can be
    // parsed directly as a PKCS7.
    const unsigned char* p = value->value.sequence->data;
    Owned<PKCS7> token(d2i_PKCS7(nullptr, &p, value->value.sequence->length));
    const ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(si);
    // The BIO reads the signature bytes in place, so si must stay alive until the verification
    // ends.
    Owned<BIO> data(
        BIO_new_mem_buf(ASN1_STRING_get0_data(signature), ASN1_STRING_length(signature)));
    Owned<TS_VERIFY_CTX> ctx(withStore(Owned<TS_VERIFY_CTX>(TS_VERIFY_CTX_new()), store));
    if (!token || !data || !ctx) {
        ERR_clear_error();
        return kTimeStampInvalid;
    }
    // The context owns the data from here.
    TS_VERIFY_CTX_set_data(ctx.get(), data.release());
    // TS_VFY_DATA hashes the data with the algorithm named in the token, so imprints other than
    // SHA-256 can match as well.
    TS_VERIFY_CTX_set_flags(ctx.get(), TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_DATA);
    // The time is read only once the token has verified; a token whose time cannot be converted
    // counts as invalid.
    const bool good =
        TS_RESP_verify_token(ctx.get(), token.get()) == 1 && genTimeOf(token.get(), out.genTime);
    ERR_clear_error();
    return good ? kOk : kTimeStampInvalid;
}

} // namespace eusign
