// The exported C interface. One mutex guards all state: the program serializes its calls,
// but a second caller must not be able to corrupt the held key or the buffers.
#include "EUSignCP.h"

#include "base64.h"
#include "certinfo.h"
#include "cmsbuild.h"
#include "cmsops.h"
#include "codepage.h"
#include "errors.h"
#include "keystore.h"
#include "pkcs11token.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

using namespace eusign;

namespace {

constexpr size_t kFilePasswordMax = EU_PASS_MAX_LENGTH;      // 65 characters in a 66-byte field
constexpr size_t kMediaPasswordMax = EU_PASS_MAX_LENGTH - 1; // 64 characters and the NUL
constexpr size_t kNameMax = EU_NAME_BUFFER_SIZE - 1;
constexpr size_t kDataMax = size_t(1) << 30; // what one signature may accumulate
// OpenSSL's secure heap: locked, kept out of core dumps, wiped when freed. Private keys read
// from key files keep their secret numbers there.
constexpr size_t kSecureHeapSize = size_t(1) << 16;
constexpr size_t kSecureHeapMinimum = 32;

struct State {
    std::mutex mutex;
    bool initialized = false;
    // QUILLBOX_EUSIGN_CMS_SIGN=1: every signature through OpenSSL's CMS_sign, to compare the
    // hand-assembled SignedData with it.
    bool cmsSignOnly = false;

    KeyMaterial key;
    bool keyHeld = false;
    // Fast re-read: the file as it was read and a keyed digest of the password that opened
    // it. The digest key is random per read and lives only in memory.
    std::string keyPath;
    FileStamp keyStamp;
    EVP_MAC_CTX* passwordMacCtx = nullptr;
    unsigned char passwordMac[32] = {};
    // Encoded once per key by its first signature; false when the key has no template.
    std::unique_ptr<SignerTemplate> signer;
    bool signerTried = false;
    // ownerTexts were made from the held key (they are kept after it is dropped).
    bool ownerTextsCurrent = false;

    std::vector<uint8_t> signInput;
    std::string signText;
    std::vector<uint8_t> signDer;

    bool verifyStarted = false;
    std::vector<uint8_t> verifySignature;
    std::vector<uint8_t> verifyData;
    std::vector<uint8_t> verifyOutput;

    // These outlive EUFinalize so that a caller's record never points at freed memory.
    std::unique_ptr<TextBlock> ownerTexts;
    std::map<const EU_SIGN_INFO*, std::unique_ptr<TextBlock>> signInfoTexts;
    std::map<std::string, std::string> errorTexts; // code page + code -> description

    // Tokens: one media type after the key media folders. Never destroyed: a module must
    // not be finalised while the process exits, after its own and OpenSSL's clean-up.
    TokenMedia& tokens = *new TokenMedia;

    void dropKey() {
        key.reset();
        keyHeld = false;
        keyPath.clear();
        keyStamp = FileStamp();
        EVP_MAC_CTX_free(passwordMacCtx);
        passwordMacCtx = nullptr;
        OPENSSL_cleanse(passwordMac, sizeof passwordMac);
        signer.reset();
        signerTried = false;
        ownerTextsCurrent = false;
        tokens.dropKey();
    }
};

State& state() {
    static State s;
    return s;
}

template <class T> void release(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

void cleanseString(std::string& s) {
    if (!s.empty())
        OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

// Both records carry the seventeen texts under the same names and in the same order.
template <class Info> char** fieldSlot(Info* info, int field) {
    char** slots[kOwnerFieldCount] = {
        &info->pszIssuer,         &info->pszIssuerCN,     &info->pszSerial,
        &info->pszSubject,        &info->pszSubjCN,       &info->pszSubjOrg,
        &info->pszSubjOrgUnit,    &info->pszSubjTitle,    &info->pszSubjState,
        &info->pszSubjLocality,   &info->pszSubjFullName, &info->pszSubjAddress,
        &info->pszSubjPhone,      &info->pszSubjEMail,    &info->pszSubjDNS,
        &info->pszSubjEDRPOUCode, &info->pszSubjDRFOCode};
    return slots[field];
}

void fillOwnerInfo(State& s, EU_CERT_OWNER_INFO* info) {
    if (!s.ownerTextsCurrent) {
        s.ownerTexts = std::make_unique<TextBlock>(ownerFieldsOf(s.key.cert));
        s.ownerTextsCurrent = true;
    }
    if (!info)
        return;
    std::memset(info, 0, sizeof *info);
    for (int f = 0; f < kOwnerFieldCount; ++f)
        *fieldSlot(info, f) = s.ownerTexts->text(f);
    info->bFilled = 1;
}

void zeroOwnerInfo(EU_CERT_OWNER_INFO* info) {
    if (info)
        std::memset(info, 0, sizeof *info);
}

// Local calendar time of the signature, field by field as Windows' SYSTEMTIME holds it.
EU_SYSTEMTIME systemTimeOf(time_t when) {
    EU_SYSTEMTIME t{};
    struct tm tm {};
    if (!localtime_r(&when, &tm))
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

// HMAC-SHA256 under key. The keyed context is made once per read key and copied for each
// digest: the one-shot HMAC looks up its algorithms on every call.
EVP_MAC_CTX* keyedMac(const unsigned char* key, size_t length) {
    static EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!hmac)
        return nullptr;
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(hmac);
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (ctx && EVP_MAC_init(ctx, key, length, params) == 1)
        return ctx;
    EVP_MAC_CTX_free(ctx);
    ERR_clear_error();
    return nullptr;
}

bool passwordDigest(const EVP_MAC_CTX* keyed, const char* password, size_t length,
                    unsigned char out[32]) {
    EVP_MAC_CTX* ctx = keyed ? EVP_MAC_CTX_dup(keyed) : nullptr;
    size_t n = 0;
    const bool ok =
        ctx && EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(password), length) == 1 &&
        EVP_MAC_final(ctx, out, &n, 32) == 1 && n == 32;
    EVP_MAC_CTX_free(ctx);
    return ok;
}

// One read attempt: the fast path when the held key came from this unchanged file with
// this password, otherwise a full PKCS#12 read. A failed read leaves no key held.
uint32_t readKey(State& s, const std::string& path, const char* password, size_t passwordLength,
                 EU_CERT_OWNER_INFO* info) {
    FileStamp stamp;
    bool present = stampOf(path, stamp);
    if (s.keyHeld && s.passwordMacCtx && present && path == s.keyPath && stamp == s.keyStamp) {
        unsigned char digest[32];
        bool same = passwordDigest(s.passwordMacCtx, password, passwordLength, digest) &&
                    CRYPTO_memcmp(digest, s.passwordMac, sizeof digest) == 0;
        OPENSSL_cleanse(digest, sizeof digest);
        if (same) {
            fillOwnerInfo(s, info);
            return kOk;
        }
    }
    s.dropKey();
    if (!present) {
        zeroOwnerInfo(info);
        return kNoKeyFile;
    }
    // Passwords arrive in the "ANSI" code page; PKCS#12 files (ours and the openssl
    // command's) are protected with the UTF-8 bytes of the password.
    std::string ansi(password, passwordLength);
    std::string utf8 = ansiToUtf8(ansi);
    cleanseString(ansi);
    KeyMaterial km;
    uint32_t rc = loadKeyFile(path, utf8, km);
    cleanseString(utf8);
    if (rc != kOk) {
        zeroOwnerInfo(info);
        return rc;
    }
    s.key.swap(km);
    s.keyHeld = true;
    s.keyPath = path;
    s.keyStamp = stamp;
    // Without a random key there is no safe digest; the next read is simply a full one.
    unsigned char macKey[32];
    if (RAND_bytes(macKey, sizeof macKey) == 1)
        s.passwordMacCtx = keyedMac(macKey, sizeof macKey);
    OPENSSL_cleanse(macKey, sizeof macKey);
    if (!s.passwordMacCtx ||
        !passwordDigest(s.passwordMacCtx, password, passwordLength, s.passwordMac)) {
        s.keyStamp = FileStamp();
        s.keyPath.clear();
    }
    fillOwnerInfo(s, info);
    return kOk;
}

// A key on a token: the PIN in the "ANSI" code page is the key password. The held key is
// kept when it came from this token with this PIN and its session is still logged in.
uint32_t readTokenKey(State& s, uint32_t device, const char* pin, size_t pinLength,
                      EU_CERT_OWNER_INFO* info) {
    std::string ansi(pin, pinLength);
    std::string utf8 = ansiToUtf8(ansi);
    cleanseString(ansi);
    uint32_t rc = kOk;
    if (!s.keyHeld || !s.tokens.holds(device, utf8)) {
        s.dropKey();
        KeyMaterial km;
        std::unique_ptr<SignerTemplate> signer;
        rc = s.tokens.readKey(device, utf8, km, signer);
        if (rc == kOk) {
            s.key.swap(km);
            s.signer = std::move(signer);
            s.signerTried = true;
            s.keyHeld = true;
        }
    }
    cleanseString(utf8);
    if (rc == kOk)
        fillOwnerInfo(s, info);
    else
        zeroOwnerInfo(info);
    return rc;
}

// Runs one call under the lock, with the library initialised, turning C++ exceptions into
// codes so that none crosses the C interface.
template <class F> uint32_t call(F&& body) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialized)
        return kNotInitialized;
    try {
        return body(s);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    } catch (...) {
        return kInternal;
    }
}

// The read calls' failure before any read: no key is held afterwards.
uint32_t refuseRead(State& s, EU_CERT_OWNER_INFO* info, uint32_t code) {
    s.dropKey();
    zeroOwnerInfo(info);
    return code;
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

uint32_t signWithHeldKey(State& s, const uint8_t* data, size_t length, bool detached, bool withCert,
                         std::vector<uint8_t>& der) {
    if (!s.signerTried && !s.cmsSignOnly) {
        s.signer = SignerTemplate::forKey(s.key);
        s.signerTried = true;
    }
    if (s.signer && !s.cmsSignOnly)
        return s.signer->sign(data, length, detached, withCert, std::time(nullptr), der);
    return signCms(s.key, data, length, detached, withCert, der);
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

uint32_t copyName(const std::string& utf8, char* name) {
    if (!name)
        return kBadParameter;
    std::string ansi = utf8ToAnsi(utf8);
    size_t n = std::min(ansi.size(), kNameMax);
    std::memcpy(name, ansi.data(), n);
    name[n] = '\0';
    return kOk;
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

EU_API uint32_t EUInitialize(void) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!CRYPTO_secure_malloc_initialized())
        CRYPTO_secure_malloc_init(kSecureHeapSize, kSecureHeapMinimum);
    const char* cmsSign = std::getenv("QUILLBOX_EUSIGN_CMS_SIGN");
    s.cmsSignOnly = cmsSign && std::strcmp(cmsSign, "1") == 0;
    s.initialized = true;
    return kOk;
}

EU_API uint32_t EUIsInitialized(void) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.initialized ? 1 : 0;
}

EU_API void EUFinalize(void) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.dropKey();
    release(s.signInput);
    cleanseString(s.signText);
    std::string().swap(s.signText);
    release(s.signDer);
    s.verifyStarted = false;
    release(s.verifySignature);
    release(s.verifyData);
    release(s.verifyOutput);
    s.initialized = false;
}

EU_API void EUSetUIMode(int) {
    // There is no user interface to show: every mode means "no dialogs".
}

EU_API char* EUGetErrorDesc(uint32_t code) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    try {
        // Unknown codes share one entry, so that odd codes cannot grow the cache.
        const char* utf8 = errorDescriptionUtf8(code);
        std::string key =
            ansiCodePage() + "/" +
            (errorDescriptionUtf8(kUnknownCode) == utf8 ? std::string("?") : std::to_string(code));
        auto it = s.errorTexts.find(key);
        if (it == s.errorTexts.end())
            it = s.errorTexts.emplace(key, utf8ToAnsi(utf8)).first;
        return it->second.data();
    } catch (...) {
        static char fallback[] = "?";
        return fallback;
    }
}

EU_API uint32_t EUReadPrivateKey(EU_KEY_MEDIA* media, EU_CERT_OWNER_INFO* info) {
    uint32_t rc = call([&](State& s) -> uint32_t {
        if (!media)
            return refuseRead(s, info, kBadParameter);
        size_t passwordLength = strnlen(media->szPassword, kMediaPasswordMax + 1);
        if (passwordLength > kMediaPasswordMax)
            return refuseRead(s, info, kPasswordTooLong);
        std::vector<MediaType> types = listKeyMedia();
        if (media->dwTypeIndex == types.size() && s.tokens.available())
            return readTokenKey(s, media->dwDevIndex, media->szPassword, passwordLength, info);
        std::string file;
        if (media->dwTypeIndex < types.size() &&
            media->dwDevIndex < types[media->dwTypeIndex].devices.size())
            file = keyFileInDevice(types[media->dwTypeIndex].devices[media->dwDevIndex].path);
        if (file.empty())
            return refuseRead(s, info, kNoKeyOnMedia);
        return readKey(s, file, media->szPassword, passwordLength, info);
    });
    if (rc == kNotInitialized)
        zeroOwnerInfo(info);
    return rc;
}

EU_API uint32_t EUReadPrivateKeyFile(const char* fileName, const char* password,
                                     EU_CERT_OWNER_INFO* info) {
    uint32_t rc = call([&](State& s) -> uint32_t {
        if (!fileName || !password)
            return refuseRead(s, info, kBadParameter);
        size_t passwordLength = strnlen(password, kFilePasswordMax + 1);
        if (passwordLength > kFilePasswordMax)
            return refuseRead(s, info, kPasswordTooLong);
        return readKey(s, ansiToUtf8(fileName), password, passwordLength, info);
    });
    if (rc == kNotInitialized)
        zeroOwnerInfo(info);
    return rc;
}

EU_API uint32_t EUIsPrivateKeyReaded(void) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return (s.initialized && s.keyHeld) ? 1 : 0;
}

EU_API uint32_t EUEnumKeyMediaTypes(uint32_t typeIndex, char* name) {
    return call([&](State& s) -> uint32_t {
        std::vector<MediaType> types = listKeyMedia();
        if (typeIndex == types.size() && s.tokens.available())
            return copyName(kTokenMediaTypeName, name);
        if (typeIndex >= types.size())
            return kNoMediaIndex;
        return copyName(types[typeIndex].name, name);
    });
}

EU_API uint32_t EUEnumKeyMediaDevices(uint32_t typeIndex, uint32_t deviceIndex, char* name) {
    return call([&](State& s) -> uint32_t {
        std::vector<MediaType> types = listKeyMedia();
        if (typeIndex == types.size()) {
            // A walk over the devices starts at 0: the tokens are looked for afresh then.
            std::vector<TokenDevice> tokens = s.tokens.devices(deviceIndex == 0);
            if (deviceIndex >= tokens.size())
                return kNoMediaIndex;
            return copyName(tokens[deviceIndex].label, name);
        }
        if (typeIndex >= types.size() || deviceIndex >= types[typeIndex].devices.size())
            return kNoMediaIndex;
        return copyName(types[typeIndex].devices[deviceIndex].name, name);
    });
}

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

EU_API void EUFreeSignInfo(EU_SIGN_INFO* info) {
    if (!info)
        return;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.signInfoTexts.erase(info);
    std::memset(info, 0, sizeof *info);
}

EU_API void EUFreeCertOwnerInfo(EU_CERT_OWNER_INFO* info) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.ownerTexts.reset();
    // The next read of the held key makes them again.
    s.ownerTextsCurrent = false;
    zeroOwnerInfo(info);
}

} // extern "C"
