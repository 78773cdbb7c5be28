/*
 * Decides whether a certificate passes as not revoked. checkCertStatus() first settles the cases
 * that need no exchange: a kept good answer, or neither a responder address nor a revocation list.
 * Otherwise it finds the issuer, asks the OCSP responders and, when none gives a usable answer,
 * turns to the issuer's lists in the store. Each source yields an Answer, which result() turns
 * into an error code and its detail text. Good OCSP answers go into a process-wide cache behind a
 * mutex; revocations and failures do not, so they are asked for again.
 */
#include "status.h"

#include "CalendarTime.h"
#include "OpenSslOwned.h"
#include "der.h"
#include "errors.h"
#include "network.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/ocsp.h>

namespace eusign {
namespace {

using quill::openssl::Owned;

constexpr time_t kCacheWithoutNextUpdate = 10 * 60;
constexpr long kClockSkew = 5 * 60; // thisUpdate may be this far ahead of our clock
constexpr size_t kCacheMax = 1024;

// Good answers by CertID (issuer name and key hashes, serial), until when they hold, with
// the response itself for the signatures that carry it.
class GoodAnswers {
public:
    bool holds(const std::vector<uint8_t>& id, time_t now) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = kept_.find(id);
        return it != kept_.end() && now < it->second.until;
    }
    std::vector<uint8_t> response(const std::vector<uint8_t>& id, time_t now) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = kept_.find(id);
        return it != kept_.end() && now < it->second.until ? it->second.der
                                                           : std::vector<uint8_t>();
    }
    void keep(const std::vector<uint8_t>& id, time_t until, std::vector<uint8_t> der) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A full map is emptied whole, not by age: the answer that finds 1024 kept ends up alone
        // in it, and the others are asked for again when needed.
        if (kept_.size() >= kCacheMax)
            kept_.clear();
        kept_[id] = {until, std::move(der)};
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        kept_.clear();
    }

private:
    struct Kept {
        time_t until = 0;
        std::vector<uint8_t> der; // the OCSPResponse
    };
    std::mutex mutex_;
    std::map<std::vector<uint8_t>, Kept> kept_;
};

GoodAnswers& goodAnswers() {
    static GoodAnswers g;
    return g;
}

enum class Status { Good, Revoked, Unusable };

struct Answer {
    Status status = Status::Unusable;
    time_t revokedAt = 0;
    std::string why; // when Unusable
};

using der::timeOf;

Answer unusable(std::string why) {
    ERR_clear_error();
    return {Status::Unusable, 0, std::move(why)};
}

X509* findIssuer(X509* cert, X509_STORE* store, STACK_OF(X509) * untrusted) {
    // The store comes first; the untrusted certificates are tried only when it gives no issuer.
    // Either way the caller gets a reference of its own to free; null means that no issuer was
    // found.
    Owned<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
    X509* issuer = nullptr;
    if (ctx && X509_STORE_CTX_init(ctx.get(), store, cert, untrusted) &&
        X509_STORE_CTX_get1_issuer(&issuer, ctx.get(), cert) == 1)
        return issuer;
    for (int i = 0; i < sk_X509_num(untrusted); ++i) {
        X509* c = sk_X509_value(untrusted, i);
        if (X509_check_issued(c, cert) == X509_V_OK && X509_up_ref(c))
            return c;
    }
    ERR_clear_error();
    return nullptr;
}

// The deployment's responders, else the certificate's own.
std::vector<std::string> ocspAddressesOf(X509* cert, const NetworkSettings& net) {
    std::vector<std::string> list = addressList(net.ocspAddress);
    if (!list.empty())
        return list;
    // Only the certificate's first address is taken. A certificate that names none gives a null
    // stack, whose count is -1, and so an empty list.
    STACK_OF(OPENSSL_STRING)* urls = X509_get1_ocsp(cert);
    if (sk_OPENSSL_STRING_num(urls) > 0)
        list.emplace_back(sk_OPENSSL_STRING_value(urls, 0));
    X509_email_free(urls);
    return list;
}

// What kept answers are found by: the issuer's name and the serial, as the certificate
// carries them (DER), so that a kept answer costs no lookup of the issuer.
std::vector<uint8_t> answerKey(X509* cert) {
    std::vector<uint8_t> key;
    const unsigned char* name = nullptr;
    size_t length = 0;
    if (X509_NAME_get0_der(X509_get_issuer_name(cert), &name, &length) == 1)
        key.assign(name, name + length);
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    const unsigned char* digits = ASN1_STRING_get0_data(serial);
    key.insert(key.end(), digits, digits + ASN1_STRING_length(serial));
    return key;
}

// One responder's answer to req about id (cert's status): checked, and kept when good.
Answer judgeAnswer(const std::vector<uint8_t>& answer, OCSP_REQUEST* req, OCSP_CERTID* id,
                   X509* cert, X509* issuer, X509_STORE* store) {
    const time_t now = std::time(nullptr);
    const unsigned char* p = answer.data();
    Owned<OCSP_RESPONSE> resp(d2i_OCSP_RESPONSE(nullptr, &p, long(answer.size())));
    if (!resp)
        return unusable("ответ службы OCSP не разобран");
    const int responseStatus = OCSP_response_status(resp.get());
    if (responseStatus != OCSP_RESPONSE_STATUS_SUCCESSFUL)
        return unusable("служба OCSP не дала ответа (" +
                        std::string(OCSP_response_status_str(responseStatus)) + ")");
    Owned<OCSP_BASICRESP> basic(OCSP_response_get1_basic(resp.get()));
    if (!basic)
        return unusable("ответ службы OCSP не разобран");
    // A responder that echoes nonces must echo ours; one that never does is still heard.
    if (OCSP_check_nonce(req, basic.get()) == 0)
        return unusable("ответ службы OCSP не на этот запрос (nonce)");
    // The issuing centre signs, or a responder it certified for OCSP signing: the issuer
    // is offered so that a response without certificates is checked against it.
    STACK_OF(X509)* issuerOnly = sk_X509_new_null();
    if (!issuerOnly || !sk_X509_push(issuerOnly, issuer)) {
        sk_X509_free(issuerOnly);
        return unusable("нет памяти");
    }
    const int verified = OCSP_basic_verify(basic.get(), issuerOnly, store, 0);
    sk_X509_free(issuerOnly);
    if (verified != 1)
        return unusable("подпись ответа службы OCSP не прошла проверку");

    int status = -1, reason = -1;
    ASN1_GENERALIZEDTIME *revoked = nullptr, *thisUpdate = nullptr, *nextUpdate = nullptr;
    if (!OCSP_resp_find_status(basic.get(), id, &status, &reason, &revoked, &thisUpdate,
                               &nextUpdate))
        return unusable("в ответе службы OCSP нет этого сертификата");
    // The skew works at both ends: a nextUpdate up to 300 seconds past is still accepted. The -1
    // sets no limit on the age of thisUpdate.
    if (!OCSP_check_validity(thisUpdate, nextUpdate, kClockSkew, -1))
        return unusable("ответ службы OCSP устарел");
    ERR_clear_error();
    if (status == V_OCSP_CERTSTATUS_GOOD) {
        time_t until = now + kCacheWithoutNextUpdate;
        // An answer accepted two minutes past its nextUpdate is kept with a time already over, so
        // it serves this check but not the next one.
        if (nextUpdate)
            timeOf(nextUpdate, until);
        goodAnswers().keep(answerKey(cert), until, std::move(answer));
        return {Status::Good, 0, {}};
    }
    if (status == V_OCSP_CERTSTATUS_REVOKED) {
        Answer a{Status::Revoked, 0, {}};
        timeOf(revoked, a.revokedAt);
        return a;
    }
    return unusable("служба OCSP не знает этот сертификат");
}

// The responders of the list in turn, until one gives a usable answer.
Answer askResponder(const std::vector<std::string>& urls, X509* cert, X509* issuer,
                    X509_STORE* store, const NetworkSettings& net) {
    Owned<OCSP_CERTID> id(OCSP_cert_to_id(EVP_sha1(), cert, issuer));
    if (!id)
        return unusable("запрос не составлен");
    Owned<OCSP_REQUEST> req(OCSP_REQUEST_new());
    // The request takes over this copy, so id remains ours for finding the status in the reply;
    // when adding fails, the copy is still ours to free.
    OCSP_CERTID* added = req ? OCSP_CERTID_dup(id.get()) : nullptr;
    if (!added || !OCSP_request_add0_id(req.get(), added)) {
        OCSP_CERTID_free(added);
        return unusable("запрос не составлен");
    }
    std::vector<uint8_t> query;
    // The nonce goes in before the encoding, so that the bytes sent carry it; req lives on to be
    // compared with the reply's nonce.
    if (!OCSP_request_add1_nonce(req.get(), nullptr, -1) ||
        !quill::openssl::derOf(req.get(), i2d_OCSP_REQUEST, query))
        return unusable("запрос не составлен");
    Answer answer;
    // askInTurn() sees only the text, so the verdict itself gets out through the captured answer.
    // A revocation counts as usable too: it ends the round instead of moving on to the next
    // responder.
    const auto usable = [&](const std::vector<uint8_t>& reply) {
        answer = judgeAnswer(reply, req.get(), id.get(), cert, issuer, store);
        return answer.status == Status::Unusable ? answer.why : std::string();
    };
    const HttpPost post{"application/ocsp-request", query, "application/ocsp-response"};
    const ServiceRound round = askInTurn(urls, post, net, store, "служба OCSP: ", usable);
    return round.answered ? answer : unusable(round.reasons);
}

// The issuer's lists in the store that it signed; found tells whether there was any.
Answer fromRevocationLists(X509* cert, X509* issuer, X509_STORE* store, bool& found) {
    found = false;
    Owned<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
    if (!ctx || !X509_STORE_CTX_init(ctx.get(), store, cert, nullptr))
        return unusable("нет памяти");
    STACK_OF(X509_CRL)* crls = X509_STORE_CTX_get1_crls(ctx.get(), X509_get_subject_name(issuer));
    // This answer stands when no list signed by the issuer is current; when there is no such list
    // at all, found stays false and the caller ignores the answer.
    Answer answer = unusable("список отозванных сертификатов устарел");
    const time_t now = std::time(nullptr);
    for (int i = 0; i < sk_X509_CRL_num(crls); ++i) {
        X509_CRL* crl = sk_X509_CRL_value(crls, i);
        // Lists are looked up by the issuer's name alone, so the signature shows whether this
        // issuer's key made them; the others do not even count as found.
        if (X509_CRL_verify(crl, X509_get0_pubkey(issuer)) != 1)
            continue;
        found = true;
        time_t last = 0, next = 0;
        // A list is current when its lastUpdate is at most 5 minutes ahead of our clock and its
        // nextUpdate is still to come, with no skew allowed there. Times that cannot be read rule
        // it out.
        if (!timeOf(X509_CRL_get0_lastUpdate(crl), last) || last > now + kClockSkew ||
            !timeOf(X509_CRL_get0_nextUpdate(crl), next) || next <= now)
            continue;
        X509_REVOKED* entry = nullptr;
        // The first current list decides. 1 means listed as revoked; 0 (not listed) and 2 (listed
        // as removeFromCRL, a hold that was lifted) both count as good.
        if (X509_CRL_get0_by_cert(crl, &entry, cert) == 1) {
            answer = {Status::Revoked, 0, {}};
            timeOf(X509_REVOKED_get0_revocationDate(entry), answer.revokedAt);
        } else {
            answer = {Status::Good, 0, {}};
        }
        break;
    }
    sk_X509_CRL_pop_free(crls, X509_CRL_free);
    ERR_clear_error();
    return answer;
}

uint32_t result(const Answer& a, time_t tokenTime) {
    switch (a.status) {
    case Status::Good:
        return kOk;
    // With a tokenTime of 12:00, a revocation at 12:05 gives kOk and one at 12:00 sharp gives
    // kCertRevoked. A tokenTime of 0 stands for no trusted time, and then any revocation counts.
    case Status::Revoked:
        // A trusted time before the revocation keeps the signature good.
        if (tokenTime != 0 && a.revokedAt > tokenTime)
            return kOk;
        setErrorDetail(kCertRevoked, utcDateTimeText(a.revokedAt));
        return kCertRevoked;
    case Status::Unusable:
        break;
    }
    setErrorDetail(kStatusUnavailable, a.why);
    return kStatusUnavailable;
}

// Whether the store holds any revocation list: without one and without a responder there is
// nothing to ask, and the issuer need not be looked up.
bool holdsRevocationLists(X509_STORE* store) {
    // When the store cannot be locked the answer is true, so that the caller goes through the full
    // look-up instead of passing the certificate unasked.
    if (!X509_STORE_lock(store))
        return true;
    bool found = false;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects) && !found; ++i)
        found = X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_CRL;
    X509_STORE_unlock(store);
    return found;
}

} // namespace

std::string utcDateTimeText(time_t when) {
    struct tm tm {};
    quill::utcCalendar(when, tm);
    char text[40];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d UTC", tm.tm_mday, tm.tm_mon + 1,
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

uint32_t checkCertStatus(X509* cert, X509_STORE* store, STACK_OF(X509) * untrusted,
                         time_t tokenTime) {
    const NetworkSettings net = networkSettings();
    const std::vector<std::string> urls = ocspAddressesOf(cert, net);
    // With responders, a kept good answer ends the check here; without them, a store that holds no
    // lists does.
    if (urls.empty() ? !holdsRevocationLists(store)
                     : goodAnswers().holds(answerKey(cert), std::time(nullptr)))
        return kOk;
    Owned<X509> issuer(findIssuer(cert, store, untrusted));
    if (!issuer) {
        // The chain was checked before; without the issuer no status can be asked for.
        if (urls.empty())
            return kOk;
        return result(unusable("нет сертификата издателя"), tokenTime);
    }
    Answer ocsp;
    if (!urls.empty()) {
        ocsp = askResponder(urls, cert, issuer.get(), store, net);
        if (ocsp.status != Status::Unusable)
            return result(ocsp, tokenTime);
    }
    bool listed = false;
    const Answer crl = fromRevocationLists(cert, issuer.get(), store, listed);
    // A current list settles what the responders could not. When the lists are out of date as
    // well, the responders' reason is the one reported, provided there were any to ask.
    if (listed)
        return result(crl.status == Status::Unusable && !urls.empty() ? ocsp : crl, tokenTime);
    // There is no list from this issuer: without responders nothing could be asked and the
    // certificate passes; with them, their failure stands.
    return urls.empty() ? kOk : result(ocsp, tokenTime);
}

// Finds a response only while it still holds, so a caller that wants one runs checkCertStatus()
// first. It is empty otherwise, as when the verdict came from a revocation list.
std::vector<uint8_t> keptGoodResponse(X509* cert) {
    return goodAnswers().response(answerKey(cert), std::time(nullptr));
}

void forgetStatusAnswers() {
    goodAnswers().clear();
}

} // namespace eusign
