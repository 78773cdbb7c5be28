// The library's one state behind the exported functions, and the guard every call runs
// under. One mutex guards all of it: the program serializes its calls, but a second caller
// must not be able to corrupt the held key or the buffers.
#pragma once

#include "EUSignCP.h"

#include "certinfo.h"
#include "cmsbuild.h"
#include "errors.h"
#include "keystore.h"
#include "pkcs11token.h"
#include "secretcheck.h"

#include "FileStamp.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace eusign {

struct State {
    std::mutex mutex;
    bool initialized = false;
    // QUILLBOX_EUSIGN_CMS_SIGN=1: every key file's signature through OpenSSL's CMS_sign, to
    // compare the hand-assembled SignedData with it. Token keys sign on the token still.
    bool cmsSignOnly = false;

    KeyMaterial key;
    bool keyHeld = false;
    // Fast re-read: the file as it was read and the password that opened it (as a SecretCheck).
    std::string keyPath;
    quill::FileStamp keyStamp;
    SecretCheck password;
    // Encoded once per key by its first signature; false when the key has no template.
    std::unique_ptr<SignerTemplate> signer;
    bool signerTried = false;
    // The held key's status was found good (or without a source) at statusCheckedAt: a
    // re-read within a second does not look again, so that a request's re-read stays cheap.
    bool statusChecked = false;
    std::chrono::steady_clock::time_point statusCheckedAt;
    // ownerTexts were made from the held key (they are kept after it is dropped).
    bool ownerTextsCurrent = false;

    // The last signature's time-stamp came from a service other than the first one tried:
    // which, and why the others did not serve (UTF-8; empty otherwise). EUGetServiceNote.
    std::string serviceNote;
    std::string serviceNoteAnsi;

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

    // Forgets the held key, the digest of its password and its signer template.
    void dropKey();
};

State& state();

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

template <class T> void release(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

// Wipes a text that held a secret and empties it.
void cleanseString(std::string& s);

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

} // namespace eusign
