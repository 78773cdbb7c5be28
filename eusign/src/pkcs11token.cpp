/*
 * Lists tokens as key devices, unlocks one with its PIN and signs with a private key that this
 * code never reads out of it. readKey() logs in on a session, pairs a private key with a
 * certificate and hands out a signer that shares the session with the media object. The login must
 * therefore outlive readKey(): the session stays open until dropKey(), or until a signature finds
 * the token gone, and after either the signer refuses to work. holds() tells a caller that the
 * login can be skipped; readKey() itself always starts by dropping the held key.
 */
#include "pkcs11token.h"

#include "OpenSslOwned.h"
#include "errors.h"

#include <array>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace eusign {

const char* const kTokenMediaTypeName = "Аппаратный токен (PKCS#11)";

namespace {

using Bytes = std::vector<uint8_t>;
using quill::openssl::Owned;

// Answers that mean the token is no longer there (or never was) for this session.
bool tokenGone(CK_RV rv) {
    switch (rv) {
    case CKR_DEVICE_REMOVED:
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_TOKEN_NOT_RECOGNIZED:
    case CKR_SLOT_ID_INVALID:
    case CKR_DEVICE_ERROR:
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_SESSION_CLOSED:
        return true;
    default:
        return false;
    }
}

uint32_t loginCode(CK_RV rv) {
    switch (rv) {
    case CKR_OK:
        return kOk;
    case CKR_PIN_INCORRECT:
    case CKR_PIN_INVALID:
    case CKR_PIN_LEN_RANGE:
    case CKR_ARGUMENTS_BAD: // an empty PIN, for some modules
        return kBadPassword;
    case CKR_PIN_LOCKED:
        return kPinLocked;
    default:
        return tokenGone(rv) ? kNoKeyOnMedia : kTokenFailed;
    }
}

bool ulongAttribute(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o,
                    CK_ATTRIBUTE_TYPE type, CK_ULONG& out) {
    CK_ATTRIBUTE a{type, &out, sizeof out};
    return f->C_GetAttributeValue(s, o, &a, 1) == CKR_OK;
}

std::vector<CK_OBJECT_HANDLE> findObjects(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s,
                                          CK_ATTRIBUTE* pattern, CK_ULONG count) {
    std::vector<CK_OBJECT_HANDLE> found;
    if (f->C_FindObjectsInit(s, pattern, count) != CKR_OK)
        return found;
    CK_OBJECT_HANDLE batch[16];
    CK_ULONG n = 0;
    // Handles come in batches of up to 16 until an empty one: 20 objects take three calls, which
    // give 16, 4 and 0.
    while (f->C_FindObjects(s, batch, 16, &n) == CKR_OK && n > 0)
        found.insert(found.end(), batch, batch + n);
    // The search must be ended, as a session has one active search at a time and certificateFor()
    // starts another on the same session.
    f->C_FindObjectsFinal(s);
    return found;
}

// The certificate with the private key's ID, when its key is of the same kind.
Owned<X509> certificateFor(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s, Bytes& id, CK_KEY_TYPE type) {
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    CK_ATTRIBUTE pattern[] = {{CKA_CLASS, &cls, sizeof cls},
                              {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
                              {CKA_ID, id.data(), CK_ULONG(id.size())}};
    const int wanted = type == CKK_EC ? EVP_PKEY_EC : EVP_PKEY_RSA;
    for (CK_OBJECT_HANDLE o : findObjects(f, s, pattern, 3)) {
        Bytes der;
        if (!attribute(f, s, o, CKA_VALUE, der))
            continue;
        const unsigned char* p = der.data();
        Owned<X509> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
        if (cert && EVP_PKEY_get_base_id(X509_get0_pubkey(cert.get())) == wanted)
            return cert;
        // A certificate that did not parse leaves errors in OpenSSL's queue, which later code
        // could take for its own.
        ERR_clear_error();
    }
    return nullptr;
}

// Signs on the token: CKM_ECDSA over the SHA-256 digest for EC keys (the raw r and s turned
// into the DER the SignedData carries), CKM_SHA256_RSA_PKCS over the attributes for RSA.
class TokenSigner : public RawSigner {
public:
    TokenSigner(std::shared_ptr<TokenSession> session, CK_OBJECT_HANDLE key, CK_KEY_TYPE type)
        : session_(std::move(session)), key_(key), type_(type) {}
    const Bytes& algorithm() const override {
        return type_ == CKK_EC ? ecdsaSha256Algorithm() : rsaEncryptionAlgorithm();
    }

    uint32_t sign(const Bytes& attributes, Bytes& signature) override {
        TokenSession& s = *session_;
        if (!s.open)
            return kSignFailed;
        std::array<uint8_t, 32> digest;
        Bytes input = attributes;
        // CKM_ECDSA signs its input as given, so the hashing is done here; CKM_SHA256_RSA_PKCS
        // hashes by itself and gets the attributes whole.
        if (type_ == CKK_EC) {
            if (!digestOf(attributes.data(), attributes.size(), digest))
                return kSignFailed;
            input.assign(digest.begin(), digest.end());
        }
        CK_MECHANISM mechanism{type_ == CKK_EC ? CKM_ECDSA : CKM_SHA256_RSA_PKCS, nullptr, 0};
        // Room for the signature of an RSA key of up to 8192 bits; the module sets length to the
        // bytes really written, such as 256 for RSA-2048 or 64 for P-256.
        Bytes raw(1024);
        CK_ULONG length = raw.size();
        CK_RV rv = s.f->C_SignInit(s.handle, &mechanism, key_);
        if (rv == CKR_OK)
            rv = s.f->C_Sign(s.handle, input.data(), input.size(), raw.data(), &length);
        if (rv != CKR_OK) {
            // A token taken out loses its session: the next read looks for it anew.
            if (tokenGone(rv) || rv == CKR_USER_NOT_LOGGED_IN)
                s.close();
            return kSignFailed;
        }
        raw.resize(length);
        if (type_ != CKK_EC) {
            signature.swap(raw);
            return kOk;
        }
        return ecdsaDer(raw, signature) ? kOk : kSignFailed;
    }

private:
    // PKCS#11 gives r and s as two halves of equal length: of 64 bytes, the first 32 are r and the
    // other 32 are s. An empty or odd-sized value cannot be split so and is refused.
    static bool ecdsaDer(const Bytes& raw, Bytes& out) {
        if (raw.empty() || raw.size() % 2)
            return false;
        const int half = static_cast<int>(raw.size() / 2);
        Owned<BIGNUM> r(BN_bin2bn(raw.data(), half, nullptr));
        Owned<BIGNUM> s(BN_bin2bn(raw.data() + half, half, nullptr));
        Owned<ECDSA_SIG> sig(r && s ? ECDSA_SIG_new() : nullptr);
        if (!sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1)
            return false;
        r.release(); // the signature's now
        s.release();
        return quill::openssl::derOf(sig.get(), i2d_ECDSA_SIG, out);
    }

    std::shared_ptr<TokenSession> session_;
    CK_OBJECT_HANDLE key_;
    CK_KEY_TYPE type_;
};

} // namespace

TokenMedia::TokenMedia() = default;

// Must happen before module_ is destroyed, as closing the session calls into its library.
TokenMedia::~TokenMedia() {
    dropKey();
}

bool TokenMedia::available() {
    const std::string path = pkcs11ModulePath();
    if (module_.loaded() && module_.path() == path)
        return true;
    // The path is worked out on each call. When it has changed, the held key goes before the
    // module does, since its session belongs to the old library.
    dropKey();
    module_.unload();
    // A path that failed once is skipped until another path has loaded or failed in its place.
    if (path.empty() || path == failedPath_)
        return false;
    if (!module_.load(path)) {
        failedPath_ = path; // not retried on every listing
        return false;
    }
    failedPath_.clear();
    return true;
}

std::vector<TokenDevice> TokenMedia::devices(bool rescan) {
    return available() ? present(rescan) : std::vector<TokenDevice>();
}

std::vector<TokenDevice> TokenMedia::present(bool rescan) {
    std::vector<TokenDevice> found;
    if (!module_.loaded())
        return found;
    // Initialising again closes the module's sessions, which would cost a held key its login;
    // while one is held, the slots are listed without it.
    if (rescan && !held_ && !module_.reinitialize())
        return found;
    for (const auto& [slot, info] : tokensPresent(module_.functions())) {
        // Tokens that hold no user key are left out: blank ones, and those without a PIN
        // (p11-kit's trust stores).
        if (!(info.flags & CKF_TOKEN_INITIALIZED) || !(info.flags & CKF_LOGIN_REQUIRED))
            continue;
        found.push_back({slot, paddedText(info.label, sizeof info.label),
                         paddedText(info.serialNumber, sizeof info.serialNumber)});
    }
    return found;
}

uint32_t TokenMedia::readKey(uint32_t device, const std::string& pin, KeyMaterial& out,
                             std::unique_ptr<SignerTemplate>& signer) {
    dropKey();
    // dropKey() has just cleared the held session, so this listing does rescan. device is an index
    // into it, not a slot number: with usable tokens in slots 1 and 4, device 1 is slot 4.
    const std::vector<TokenDevice> tokens = present(true);
    if (device >= tokens.size())
        return kNoKeyOnMedia;
    const TokenDevice& token = tokens[device];
    CK_TOKEN_INFO info;
    if (CK_RV rv = module_->C_GetTokenInfo(token.slot, &info); rv != CKR_OK)
        return tokenGone(rv) ? kNoKeyOnMedia : kTokenFailed;
    if (info.flags & CKF_USER_PIN_LOCKED)
        return kPinLocked;

    // From here on an early return destroys the session, which logs out and closes it.
    auto session = std::make_shared<TokenSession>();
    if (CK_RV rv = session->openOn(module_.functions(), token.slot, CKF_SERIAL_SESSION);
        rv != CKR_OK)
        return tokenGone(rv) ? kNoKeyOnMedia : kTokenFailed;
    auto login = [&] {
        return module_->C_Login(session->handle, CKU_USER,
                                reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data())),
                                pin.size());
    };
    CK_RV rv = login();
    if (rv == CKR_USER_ALREADY_LOGGED_IN) {
        // Logged in by an earlier session of this process: the PIN must still be checked.
        module_->C_Logout(session->handle);
        rv = login();
    }
    if (const uint32_t code = loginCode(rv); code != kOk)
        return code;

    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE pattern[] = {{CKA_CLASS, &cls, sizeof cls}};
    for (CK_OBJECT_HANDLE key : findObjects(session->f, session->handle, pattern, 1)) {
        CK_KEY_TYPE type = 0;
        Bytes id;
        // A key of another type, or without an ID to find its certificate by, is passed over, and
        // the search goes on with the next one.
        if (!ulongAttribute(session->f, session->handle, key, CKA_KEY_TYPE, type) ||
            (type != CKK_EC && type != CKK_RSA) ||
            !attribute(session->f, session->handle, key, CKA_ID, id) || id.empty())
            continue;
        Owned<X509> cert = certificateFor(session->f, session->handle, id, type);
        if (!cert)
            continue;
        KeyMaterial km;
        km.cert = cert.release();
        km.key = X509_get_pubkey(km.cert);
        std::unique_ptr<SignerTemplate> t = SignerTemplate::forRawSigner(
            km.cert, std::make_unique<TokenSigner>(session, key, type));
        if (!km.key || !t)
            return kTokenFailed;
        // The results are handed over only after the last check that can fail, so a failed read
        // leaves out and signer as they were and nothing held.
        pin_.remember(pin.data(), pin.size()); // no fast re-read without it
        out.swap(km);
        signer = std::move(t);
        held_ = std::move(session);
        heldDevice_ = token;
        return kOk;
    }
    return kNoKeyOnMedia;
}

bool TokenMedia::holds(uint32_t device, const std::string& pin) {
    if (!held_ || !held_->open)
        return false;
    const std::vector<TokenDevice> tokens = present(false);
    // The slot alone is not enough: another token may sit in it by now, so serial and label must
    // agree too.
    if (device >= tokens.size() || tokens[device].slot != heldDevice_.slot ||
        tokens[device].serial != heldDevice_.serial || tokens[device].label != heldDevice_.label)
        return false;
    CK_SESSION_INFO info;
    // An open session may have been logged out meanwhile, for instance by other code of the
    // process, because sessions of one application share the login state of a token.
    if (module_->C_GetSessionInfo(held_->handle, &info) != CKR_OK ||
        (info.state != CKS_RO_USER_FUNCTIONS && info.state != CKS_RW_USER_FUNCTIONS))
        return false;
    return pin_.matches(pin.data(), pin.size());
}

void TokenMedia::dropKey() {
    // A signer may still share the session, so letting go of held_ alone would leave it open and
    // logged in.
    if (held_)
        held_->close();
    held_.reset();
    heldDevice_ = TokenDevice();
    pin_.clear();
}

} // namespace eusign
