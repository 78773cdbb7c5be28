// The exported calls that sign with the held key and verify signatures; the signer record
// a verification fills.
#include "apistate.h"

#include "CalendarTime.h"
#include "base64.h"
#include "cmsops.h"
#include "der.h"
#include "longterm.h"
#include "codepage.h"
#include "timestamp.h"
#include "trust.h"

#include <cstdio>
#include <cstring>
#include <ctime>

using namespace eusign;

namespace {

constexpr size_t kDataMax = size_t(1) << 30; // what one signature may accumulate

// Local calendar time of the signature, field by field as Windows' SYSTEMTIME holds it.
EU_SYSTEMTIME systemTimeOf(time_t when) {
    EU_SYSTEMTIME t{};
    struct tm tm {};
    if (!quill::localCalendar(when, tm))
        return t;
    t.wYear = static_cast<uint16_t>(tm.tm_year + 1900);
    t.wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
    t.wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    t.wDay = static_cast<uint16_t>(tm.tm_mday);
    t.wHour = static_cast<uint16_t>(tm.tm_hour);
    t.wMinute = static_cast<uint16_t>(tm.tm_min);
    t.wSecond = static_cast<uint16_t>(tm.tm_sec);
    return t;
}

void fillSignInfo(State& s, EU_SIGN_INFO* info, const VerifiedSignature& v) {
    if (!info)
        return;
    auto block = std::make_unique<TextBlock>(v.signer);
    std::memset(info, 0, sizeof *info);
    for (int f = 0; f < kOwnerFieldCount; ++f)
        *fieldSlot(info, f) = block->text(f);
    info->bTime = v.hasSigningTime ? 1 : 0;
    if (v.hasSigningTime)
        info->Time = systemTimeOf(v.signingTime);
    info->bTimeStamp = v.hasTimeStamp ? 1 : 0;
    info->bFilled = 1;
    s.signInfoTexts[info] = std::move(block);
}

uint32_t appendData(std::vector<uint8_t>& buffer, const uint8_t* data, uint32_t length) {
    if (!data && length > 0)
        return kBadParameter;
    if (length > kDataMax - buffer.size())
        return kSignTooLarge;
    if (length > 0)
        buffer.insert(buffer.end(), data, data + length);
    return kOk;
}

// "dd.mm.yyyy" of the local calendar, as the user reads the end of the certificate.
std::string localDateText(time_t when) {
    struct tm tm {};
    if (!quill::localCalendar(when, tm))
        return std::string();
    char text[48];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d", tm.tm_mday, tm.tm_mon + 1,
                  tm.tm_year + 1900);
    return text;
}

// A signature by a key whose certificate is out of its validity is one no verifier accepts:
// it is refused here with the date, not made.
uint32_t ownCertificateValidNow(X509* cert) {
    time_t from = 0, until = 0;
    if (!der::timeOf(X509_get0_notBefore(cert), from) ||
        !der::timeOf(X509_get0_notAfter(cert), until))
        return kSignFailed;
    const time_t now = std::time(nullptr);
    if (now > until) {
        setErrorDetail(kOwnCertExpired, localDateText(until));
        return kOwnCertExpired;
    }
    if (now < from) {
        setErrorDetail(kOwnCertNotYetValid, localDateText(from));
        return kOwnCertNotYetValid;
    }
    return kOk;
}

uint32_t signWithHeldKey(State& s, const uint8_t* data, size_t length, bool detached, bool withCert,
                         std::vector<uint8_t>& der) {
    if (const uint32_t rc = ownCertificateValidNow(s.key.cert); rc != kOk)
        return rc;
    // A token key comes with its signer (OpenSSL holds no private key for it), and keeps it
    // when every other key goes through CMS_sign.
    if (!s.signerTried) {
        s.signer = s.cmsSignOnly ? nullptr : SignerTemplate::forKey(s.key);
        s.signerTried = true;
    }
    const uint32_t rc =
        s.signer ? s.signer->sign(data, length, detached, withCert, std::time(nullptr), der)
                 : signCms(s.key, data, length, detached, withCert, der);
    s.serviceNote.clear();
    const NetworkSettings net = networkSettings();
    if (rc != kOk || (net.tspAddress.empty() && !net.longTerm))
        return rc;
    // Long-term values speak for the chain at the token's time: no token, no such signature.
    if (net.tspAddress.empty()) {
        setErrorDetail(kTimeStampFailed,
                       "для долгосрочной подписи (Level=LT) нужна служба меток времени");
        return kTimeStampFailed;
    }
    // Nothing is handed out without the token and values the deployment asks for.
    quill::openssl::Owned<X509_STORE> store(trustedStore(s.key.chain));
    if (!store)
        return kNoMemory;
    ServiceRound round;
    if (const uint32_t stamped = addTimeStamp(der, net, store.get(), round); stamped != kOk)
        return stamped;
    if (round.standby)
        s.serviceNote = "Метка времени получена от резервной службы " + round.address + " (" +
                        round.reasons + ")";
    return net.longTerm ? addLongTermValues(der, s.key.cert, s.key.chain, store.get()) : kOk;
}

// Keeps a new signature as the library's output and points the caller's slots at it.
void handOutSignature(State& s, std::vector<uint8_t>& der, char** textOut, uint8_t** derOut,
                      uint32_t* lengthOut) {
    s.signDer.swap(der);
    s.signText = base64Encode(s.signDer.data(), s.signDer.size());
    if (textOut)
        *textOut = s.signText.data();
    if (derOut)
        *derOut = s.signDer.data();
    if (lengthOut)
        *lengthOut = static_cast<uint32_t>(s.signDer.size());
}

uint32_t decodeSignature(const char* text, const uint8_t* bytes, uint32_t length,
                         std::vector<uint8_t>& der) {
    if (text)
        return base64Decode(text, std::strlen(text), der) ? kOk : kSignTextNotBase64;
    if (!bytes || length == 0)
        return kBadParameter;
    der.assign(bytes, bytes + length);
    return kOk;
}

} // namespace

extern "C" {

EU_API uint32_t EUSignDataContinue(const uint8_t* data, uint32_t dataLength) {
    return call([&](State& s) -> uint32_t {
        if (!s.keyHeld)
            return kNoKeyHeld;
        return appendData(s.signInput, data, dataLength);
    });
}

EU_API uint32_t EUSignDataEnd(char** signText, uint8_t** sign, uint32_t* signLength) {
    return call([&](State& s) -> uint32_t {
        if (!s.keyHeld)
            return kNoKeyHeld;
        std::vector<uint8_t> der;
        uint32_t rc = signWithHeldKey(s, s.signInput.data(), s.signInput.size(), true, true, der);
        // Whatever the outcome, the next Continue starts a new signature.
        release(s.signInput);
        if (rc == kOk)
            handOutSignature(s, der, signText, sign, signLength);
        return rc;
    });
}

EU_API uint32_t EUSignDataInternal(int appendCert, const uint8_t* data, uint32_t dataLength,
                                   char** signedDataText, uint8_t** signedData,
                                   uint32_t* signedDataLength) {
    return call([&](State& s) -> uint32_t {
        if (!s.keyHeld)
            return kNoKeyHeld;
        if (!data && dataLength > 0)
            return kBadParameter;
        // -1 (the default) and any non-zero value carry the signer's certificate; 0 leaves it
        // out, so that only a verifier that already has it can check the signature.
        std::vector<uint8_t> der;
        uint32_t rc = signWithHeldKey(s, data, dataLength, false, appendCert != 0, der);
        if (rc == kOk)
            handOutSignature(s, der, signedDataText, signedData, signedDataLength);
        return rc;
    });
}

EU_API uint32_t EUVerifyDataBegin(const char* signText, const uint8_t* sign, uint32_t signLength) {
    return call([&](State& s) -> uint32_t {
        s.verifyStarted = false;
        release(s.verifyData);
        release(s.verifySignature);
        uint32_t rc = decodeSignature(signText, sign, signLength, s.verifySignature);
        s.verifyStarted = rc == kOk;
        return rc;
    });
}

EU_API uint32_t EUVerifyDataContinue(const uint8_t* data, uint32_t dataLength) {
    return call([&](State& s) -> uint32_t {
        if (!s.verifyStarted)
            return kVerifySequence;
        return appendData(s.verifyData, data, dataLength);
    });
}

EU_API uint32_t EUVerifyDataEnd(EU_SIGN_INFO* info) {
    return call([&](State& s) -> uint32_t {
        if (!s.verifyStarted)
            return kVerifySequence;
        s.verifyStarted = false;
        VerifiedSignature v;
        uint32_t rc = verifyCms(s.verifySignature, &s.verifyData, s.keyHeld ? s.key.cert : nullptr,
                                s.keyHeld ? s.key.chain : nullptr, v);
        release(s.verifyData);
        release(s.verifySignature);
        if (rc == kOk)
            fillSignInfo(s, info, v);
        return rc;
    });
}

EU_API uint32_t EUVerifyDataInternal(const char* signedDataText, const uint8_t* signedData,
                                     uint32_t signedDataLength, uint8_t** data,
                                     uint32_t* dataLength, EU_SIGN_INFO* info) {
    return call([&](State& s) -> uint32_t {
        std::vector<uint8_t> der;
        uint32_t rc = decodeSignature(signedDataText, signedData, signedDataLength, der);
        if (rc != kOk)
            return rc;
        VerifiedSignature v;
        rc = verifyCms(der, nullptr, s.keyHeld ? s.key.cert : nullptr,
                       s.keyHeld ? s.key.chain : nullptr, v);
        if (rc != kOk)
            return rc;
        if (v.content.size() > UINT32_MAX)
            return kSignTooLarge;
        s.verifyOutput.swap(v.content);
        // A NUL after the content, so an empty result still has a valid pointer and text
        // content can be read as a string.
        s.verifyOutput.push_back(0);
        if (data)
            *data = s.verifyOutput.data();
        if (dataLength)
            *dataLength = static_cast<uint32_t>(s.verifyOutput.size() - 1);
        fillSignInfo(s, info, v);
        return kOk;
    });
}

EU_API const char* EUGetServiceNote(void) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.serviceNoteAnsi = utf8ToAnsi(s.serviceNote);
    return s.serviceNoteAnsi.c_str();
}

EU_API void EUFreeSignInfo(EU_SIGN_INFO* info) {
    if (!info)
        return;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.signInfoTexts.erase(info);
    std::memset(info, 0, sizeof *info);
}

} // extern "C"
