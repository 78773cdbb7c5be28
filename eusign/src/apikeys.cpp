// The exported calls that read a key, from a file, a key media folder or a token, and list
// the key media; the owner record they fill.
#include "apistate.h"

#include "EUSignCPExt.h"
#include "codepage.h"
#include "der.h"
#include "status.h"
#include "trust.h"

#include <algorithm>
#include <cstring>

using namespace eusign;

namespace {

constexpr size_t kFilePasswordMax = EU_PASS_MAX_LENGTH;      // 65 characters in a 66-byte field
constexpr size_t kMediaPasswordMax = EU_PASS_MAX_LENGTH - 1; // 64 characters and the NUL
constexpr size_t kNameMax = EU_NAME_BUFFER_SIZE - 1;
// How long the held key's good status stands without a look (see State::statusChecked).
constexpr std::chrono::seconds kStatusRecheck(1);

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

// A key whose certificate was revoked, or whose status a configured source could not give,
// is not held. Good answers are kept, so a re-read soon after asks no one.
uint32_t keepIfStatusGood(State& s, uint32_t rc, EU_CERT_OWNER_INFO* info) {
    if (rc != kOk)
        return rc;
    const auto now = std::chrono::steady_clock::now();
    if (s.statusChecked && now - s.statusCheckedAt < kStatusRecheck)
        return kOk;
    quill::openssl::Owned<X509_STORE> store(trustedStore(s.key.chain));
    rc = store ? checkCertStatus(s.key.cert, store.get(), s.key.chain) : kNoMemory;
    if (rc != kOk) {
        s.dropKey();
        zeroOwnerInfo(info);
        return rc;
    }
    s.statusChecked = true;
    s.statusCheckedAt = now;
    return kOk;
}

// One read attempt: the fast path when the held key came from this unchanged file with
// this password, otherwise a full PKCS#12 read. A failed read leaves no key held.
uint32_t readKey(State& s, const std::string& path, const char* password, size_t passwordLength,
                 EU_CERT_OWNER_INFO* info) {
    const quill::FileStamp stamp = quill::regularFileStamp(path);
    const bool present = stamp.valid();
    if (s.keyHeld && present && path == s.keyPath && stamp.sameContent(s.keyStamp) &&
        s.password.matches(password, passwordLength)) {
        fillOwnerInfo(s, info);
        return kOk;
    }
    s.dropKey();
    if (!present) {
        zeroOwnerInfo(info);
        return kNoKeyFile;
    }
    // Passwords arrive in the "ANSI" code page; PKCS#12 files (ours and the openssl
    // command's) are protected with the UTF-8 bytes of the password.
    std::string utf8 = ansiToUtf8(std::string_view(password, passwordLength));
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
    // Without a digest the next read is simply a full one.
    s.password.remember(password, passwordLength);
    fillOwnerInfo(s, info);
    return kOk;
}

// A key on a token: the PIN in the "ANSI" code page is the key password. The held key is
// kept when it came from this token with this PIN and its session is still logged in.
uint32_t readTokenKey(State& s, uint32_t device, const char* pin, size_t pinLength,
                      EU_CERT_OWNER_INFO* info) {
    std::string utf8 = ansiToUtf8(std::string_view(pin, pinLength));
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

// The read calls' failure before any read: no key is held afterwards.
uint32_t refuseRead(State& s, EU_CERT_OWNER_INFO* info, uint32_t code) {
    s.dropKey();
    zeroOwnerInfo(info);
    return code;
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

} // namespace

extern "C" {

EU_API uint32_t EUReadPrivateKey(EU_KEY_MEDIA* media, EU_CERT_OWNER_INFO* info) {
    uint32_t rc = call([&](State& s) -> uint32_t {
        if (!media)
            return refuseRead(s, info, kBadParameter);
        size_t passwordLength = strnlen(media->szPassword, kMediaPasswordMax + 1);
        if (passwordLength > kMediaPasswordMax)
            return refuseRead(s, info, kPasswordTooLong);
        std::vector<MediaType> types = listKeyMedia();
        if (media->dwTypeIndex == types.size() && s.tokens.available())
            return keepIfStatusGood(
                s, readTokenKey(s, media->dwDevIndex, media->szPassword, passwordLength, info),
                info);
        std::string file;
        if (media->dwTypeIndex < types.size() &&
            media->dwDevIndex < types[media->dwTypeIndex].devices.size())
            file = keyFileInDevice(types[media->dwTypeIndex].devices[media->dwDevIndex].path);
        if (file.empty())
            return refuseRead(s, info, kNoKeyOnMedia);
        return keepIfStatusGood(s, readKey(s, file, media->szPassword, passwordLength, info), info);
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
        return keepIfStatusGood(s, readKey(s, ansiToUtf8(fileName), password, passwordLength, info),
                                info);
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

EU_API uint32_t EUGetOwnCertNotAfter(int64_t* notAfter) {
    return call([&](State& s) -> uint32_t {
        if (!notAfter)
            return kBadParameter;
        if (!s.keyHeld)
            return kNoKeyHeld;
        time_t until = 0;
        if (!der::timeOf(X509_get0_notAfter(s.key.cert), until))
            return kInternal;
        *notAfter = static_cast<int64_t>(until);
        return kOk;
    });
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
