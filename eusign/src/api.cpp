// The exported C interface: the library's life cycle and its error texts. Reading keys and
// listing key media are in apikeys.cpp, signing and verifying in apisign.cpp.
#include "apistate.h"

#include "SecretWipe.h"
#include "codepage.h"
#include "status.h"

#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

namespace eusign {

namespace {

// OpenSSL's secure heap: locked, kept out of core dumps, wiped when freed. Private keys read
// from key files keep their secret numbers there.
constexpr size_t kSecureHeapSize = size_t(1) << 16;
constexpr size_t kSecureHeapMinimum = 32;
// Error texts with a detail kept at most (each stays valid for the life of the process).
constexpr size_t kErrorTextsMax = 1024;

} // namespace

void State::dropKey() {
    key.reset();
    keyHeld = false;
    keyPath.clear();
    keyStamp = quill::FileStamp();
    password.clear();
    signer.reset();
    signerTried = false;
    statusChecked = false;
    ownerTextsCurrent = false;
    tokens.dropKey();
}

State& state() {
    static State s;
    return s;
}

void cleanseString(std::string& s) {
    if (!s.empty())
        quill::wipeMemory(s.data(), s.size());
    s.clear();
}

} // namespace eusign

using namespace eusign;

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
    forgetStatusAnswers();
    s.initialized = false;
}

EU_API void EUSetUIMode(int) {
    // There is no user interface to show: every mode means "no dialogs".
}

EU_API char* EUGetErrorDesc(uint32_t code) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    try {
        // Unknown codes share one entry, so that odd codes cannot grow the cache. A detail
        // (a reason, a date) makes a text of its own; their number is bounded, for texts
        // handed out are never freed.
        const char* utf8 = errorDescriptionUtf8(code);
        const bool unknown = errorDescriptionUtf8(kUnknownCode) == utf8;
        std::string detail = unknown ? std::string() : errorDetail(code);
        if (!detail.empty() && s.errorTexts.size() >= kErrorTextsMax)
            detail.clear();
        std::string key =
            ansiCodePage() + "/" + (unknown ? std::string("?") : std::to_string(code));
        if (!detail.empty())
            key += "/" + detail;
        auto it = s.errorTexts.find(key);
        if (it == s.errorTexts.end()) {
            std::string text = utf8;
            if (!detail.empty())
                text += ": " + detail;
            it = s.errorTexts.emplace(key, utf8ToAnsi(text)).first;
        }
        return it->second.data();
    } catch (...) {
        static char fallback[] = "?";
        return fallback;
    }
}

} // extern "C"
