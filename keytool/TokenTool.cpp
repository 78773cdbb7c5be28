/*
 * Makes a key pair inside a PKCS#11 token and stores the certificate issued for it alongside.
 * putKeyOnToken checks the request, loads the module, has initToken prepare a blank token when
 * asked, then finds the token by label, logs in as the user and hands the open session to
 * storeKey. There the pair is generated, publicKeyOf reads the public half back, issueCertificate
 * signs a certificate over it, and the result is written as a certificate object. The order is
 * fixed, because the certificate needs a public key that exists only after generation. Failures
 * travel up as message strings, an empty one meaning success.
 */
#include "TokenTool.h"

#include "pkcs11module.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

namespace keytool {
namespace {

using Bytes = std::vector<unsigned char>;
using eusign::attribute;
using eusign::Pkcs11Module;
using eusign::TokenSession;
using quill::openssl::derOf;
using quill::openssl::Owned;

// The code is printed in hexadecimal, as the PKCS#11 headers list it: 0xa0 is CKR_PIN_INCORRECT.
std::string failure(const std::string& what, CK_RV rv) {
    char code[32];
    std::snprintf(code, sizeof code, "0x%lx", static_cast<unsigned long>(rv));
    return what + " failed (PKCS#11 " + code + ")";
}

// The slot of the initialised token with this label; 0 with found false when none.
bool slotOf(Pkcs11Module& m, const std::string& label, CK_SLOT_ID& slot, bool initialised) {
    // The first match in listing order wins. slot is written only on a match, so a false return
    // leaves the caller's value as it was.
    for (const auto& [s, info] : eusign::tokensPresent(m.functions())) {
        const bool isInitialised = info.flags & CKF_TOKEN_INITIALIZED;
        if (isInitialised != initialised)
            continue;
        // A blank token matches whatever label was asked for, since it has not been given one yet;
        // an initialised token has to carry exactly this label.
        if (!initialised || eusign::paddedText(info.label, sizeof info.label) == label) {
            slot = s;
            return true;
        }
    }
    return false;
}

// The PKCS#11 calls take non-const pointers even for input, hence the const_cast. Nothing is
// copied: the result points into s and is valid only while s lives unchanged, and the length has
// to be passed separately.
CK_UTF8CHAR_PTR utf8(const std::string& s) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(s.data()));
}

std::string initToken(Pkcs11Module& m, const std::string& label, const std::string& pin,
                      const std::string& soPin) {
    CK_SLOT_ID slot = 0;
    if (!slotOf(m, label, slot, false))
        return "no blank token to initialise";
    CK_UTF8CHAR padded[32];
    // PKCS#11 wants the label as exactly 32 bytes, filled with spaces and without a terminating
    // zero: "demo" becomes four letters and 28 spaces.
    std::memset(padded, ' ', sizeof padded);
    std::memcpy(padded, label.data(), std::min(label.size(), sizeof padded));
    if (CK_RV rv = m->C_InitToken(slot, utf8(soPin), soPin.size(), padded); rv != CKR_OK)
        return failure("C_InitToken", rv);
    // The module may give the new token a slot of its own.
    if (!slotOf(m, label, slot, true))
        return "the initialised token is not listed";
    // Setting the user PIN needs a read/write session with the security officer logged in, so
    // CKF_RW_SESSION and the CKU_SO login both come before C_InitPIN.
    TokenSession session;
    if (CK_RV rv = session.openOn(m.functions(), slot, CKF_SERIAL_SESSION | CKF_RW_SESSION);
        rv != CKR_OK)
        return failure("C_OpenSession", rv);
    CK_RV rv = m->C_Login(session.handle, CKU_SO, utf8(soPin), soPin.size());
    if (rv == CKR_OK)
        rv = m->C_InitPIN(session.handle, utf8(pin), pin.size());
    // rv holds the first failure of the two calls, so a refused officer login is reported under
    // this message as well.
    return rv == CKR_OK ? std::string() : failure("setting the user PIN", rv);
}

// The public key read back from the token, as OpenSSL holds it.
Owned<EVP_PKEY> publicKeyOf(Pkcs11Module& m, CK_SESSION_HANDLE h, CK_OBJECT_HANDLE pub, bool rsa) {
    const Owned<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
    // These outlive the branches below on purpose: the builder keeps pointers to the pushed
    // numbers and bytes and copies them only in OSSL_PARAM_BLD_to_param.
    Owned<BIGNUM> n, e;
    Bytes a, b;
    bool ok = bld != nullptr;
    if (ok && rsa) {
        ok = attribute(m.functions(), h, pub, CKA_MODULUS, a) &&
             attribute(m.functions(), h, pub, CKA_PUBLIC_EXPONENT, b);
        if (ok) {
            // PKCS#11 gives big integers with the most significant byte first, which is the order
            // BN_bin2bn reads.
            n.reset(BN_bin2bn(a.data(), static_cast<int>(a.size()), nullptr));
            e.reset(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
        }
        ok = ok && n && e && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) &&
             OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get());
    } else if (ok) {
        // CKA_EC_POINT is the point inside a DER OCTET STRING.
        ok = attribute(m.functions(), h, pub, CKA_EC_POINT, a);
        if (ok) {
            // For P-256 the usual value is 67 bytes: 04 41, then the 65-byte uncompressed point,
            // which itself starts with 04. OpenSSL wants just the point. When the value does not
            // parse as an OCTET STRING, it is used as it stands.
            const unsigned char* p = a.data();
            const Owned<ASN1_OCTET_STRING> os(d2i_ASN1_OCTET_STRING(nullptr, &p, long(a.size())));
            if (os)
                b.assign(os->data, os->data + os->length);
            else
                b = a;
            // The group has to match the curve storeKey asks the token for. The length 0 tells
            // OpenSSL to measure the name itself.
            ok = OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME,
                                                 "prime256v1", 0) &&
                 OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, b.data(),
                                                  b.size());
        }
    }
    // Any earlier failure leaves params null, and the test below then returns a null key before
    // EVP_PKEY_fromdata is reached.
    const Owned<OSSL_PARAM> params(ok ? OSSL_PARAM_BLD_to_param(bld.get()) : nullptr);
    const Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, rsa ? "RSA" : "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        key = nullptr;
    return Owned<EVP_PKEY>(key);
}

// The bytes of a hexadecimal number (already checked to be one), an odd digit count
// taken as a leading zero.
Bytes hexBytes(const std::string& hex) {
    // Digits are placed counting from the right, two to a byte. "ABC" gives two bytes: C goes to
    // the low half of the last, B to its high half, A to the low half of the first, so 0A BC. An
    // empty string gives no bytes.
    Bytes out((hex.size() + 1) / 2);
    for (size_t i = 0; i < hex.size(); ++i) {
        const size_t fromEnd = hex.size() - 1 - i;
        const unsigned digit = static_cast<unsigned>(std::stoul(hex.substr(i, 1), nullptr, 16));
        out[out.size() - 1 - fromEnd / 2] |=
            static_cast<unsigned char>(digit << (4 * (fromEnd % 2)));
    }
    return out;
}

// Expects a read/write session already logged in as the user, because it creates token objects and
// a private key. The templates hold pointers to the local variables here, which therefore have to
// stay in place until the call that uses them returns.
std::string storeKey(Pkcs11Module& m, CK_SESSION_HANDLE h, const TokenRequest& r) {
    // The ID ties key and certificate together: the registration number's bytes.
    Bytes id = hexBytes(r.key.serialHex);
    const std::string& name = r.key.commonName;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_ULONG bits = 2048;
    // 65537, most significant byte first.
    unsigned char exponent[] = {0x01, 0x00, 0x01};
    // P-256 by its OID
    unsigned char curve[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
    std::vector<CK_ATTRIBUTE> pub = {
        {CKA_TOKEN, &yes, sizeof yes},
        {CKA_VERIFY, &yes, sizeof yes},
        {CKA_ID, id.data(), CK_ULONG(id.size())},
        {CKA_LABEL, const_cast<char*>(name.data()), CK_ULONG(name.size())}};
    // An RSA pair is described by its size and public exponent, an EC pair by its curve; a token
    // expects just the attributes of the mechanism chosen below.
    if (r.rsa) {
        pub.push_back({CKA_MODULUS_BITS, &bits, sizeof bits});
        pub.push_back({CKA_PUBLIC_EXPONENT, exponent, sizeof exponent});
    } else {
        pub.push_back({CKA_EC_PARAMS, curve, sizeof curve});
    }
    // Sensitive and not extractable: the private key can sign on the token but cannot be read out
    // of it. That is why only the public half is fetched afterwards.
    CK_ATTRIBUTE priv[] = {{CKA_TOKEN, &yes, sizeof yes},
                           {CKA_PRIVATE, &yes, sizeof yes},
                           {CKA_SENSITIVE, &yes, sizeof yes},
                           {CKA_EXTRACTABLE, &no, sizeof no},
                           {CKA_SIGN, &yes, sizeof yes},
                           {CKA_ID, id.data(), CK_ULONG(id.size())},
                           {CKA_LABEL, const_cast<char*>(name.data()), CK_ULONG(name.size())}};
    CK_MECHANISM gen{r.rsa ? CKM_RSA_PKCS_KEY_PAIR_GEN : CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE pubKey, privKey;
    if (CK_RV rv = m->C_GenerateKeyPair(h, &gen, pub.data(), pub.size(), priv,
                                        sizeof priv / sizeof *priv, &pubKey, &privKey);
        rv != CKR_OK)
        return failure("making the key pair", rv);

    const Owned<EVP_PKEY> key = publicKeyOf(m, h, pubKey, r.rsa);
    if (!key)
        return "cannot read the public key back from the token";
    Owned<X509> cert;
    // The centre signs over the public key just read back, so the certificate belongs to the pair
    // on the token. A PEM copy is written as well when certOutFile is set.
    if (std::string err = issueCertificate(r.key, key.get(), cert); !err.empty())
        return err;
    // These attributes take DER encodings, so the serial number keeps its tag and length, unlike
    // CKA_ID. For the number 1A2B3C4D5E, CKA_ID is 1A 2B 3C 4D 5E and CKA_SERIAL_NUMBER is 02 05
    // 1A 2B 3C 4D 5E.
    Bytes der, subject, issuer, serial;
    if (!derOf(cert.get(), i2d_X509, der) ||
        !derOf(X509_get_subject_name(cert.get()), i2d_X509_NAME, subject) ||
        !derOf(X509_get_issuer_name(cert.get()), i2d_X509_NAME, issuer) ||
        !derOf(X509_get0_serialNumber(cert.get()), i2d_ASN1_INTEGER, serial))
        return "cannot encode the certificate";
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    CK_ATTRIBUTE object[] = {{CKA_CLASS, &cls, sizeof cls},
                             {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
                             {CKA_TOKEN, &yes, sizeof yes},
                             {CKA_ID, id.data(), CK_ULONG(id.size())},
                             {CKA_LABEL, const_cast<char*>(name.data()), CK_ULONG(name.size())},
                             {CKA_SUBJECT, subject.data(), CK_ULONG(subject.size())},
                             {CKA_ISSUER, issuer.data(), CK_ULONG(issuer.size())},
                             {CKA_SERIAL_NUMBER, serial.data(), CK_ULONG(serial.size())},
                             {CKA_VALUE, der.data(), CK_ULONG(der.size())}};
    CK_OBJECT_HANDLE stored;
    if (CK_RV rv = m->C_CreateObject(h, object, sizeof object / sizeof *object, &stored);
        rv != CKR_OK)
        return failure("storing the certificate", rv);
    return std::string();
}

} // namespace

std::string putKeyOnToken(const TokenRequest& r, const std::string& pin, const std::string& soPin) {
    // 32 is the size of the label field in the token, and the limit is in bytes: a Cyrillic label
    // in UTF-8 has room for 16 letters.
    if (r.label.empty() || r.label.size() > 32)
        return "the token label must be 1 to 32 bytes";
    if (pin.empty())
        return "the PIN is empty";
    if (r.init && soPin.empty())
        return "initialising a token needs the security officer's PIN";
    const std::string path = r.module.empty() ? eusign::pkcs11ModulePath() : r.module;
    if (path.empty())
        return "no PKCS#11 module: give --module";
    Pkcs11Module m;
    std::string why;
    if (!m.load(path, &why))
        return why;
    // Has to come before the lookup below, which accepts initialised tokens only.
    if (r.init) {
        if (std::string err = initToken(m, r.label, pin, soPin); !err.empty())
            return err;
    }
    CK_SLOT_ID slot = 0;
    if (!slotOf(m, r.label, slot, true))
        return "no token labelled " + r.label;
    TokenSession session;
    if (CK_RV rv = session.openOn(m.functions(), slot, CKF_SERIAL_SESSION | CKF_RW_SESSION);
        rv != CKR_OK)
        return failure("C_OpenSession", rv);
    // Creating a private object needs the user logged in. After an initialisation this is the PIN
    // that initToken has just set.
    if (CK_RV rv = m->C_Login(session.handle, CKU_USER, utf8(pin), pin.size()); rv != CKR_OK)
        return failure("logging in with the PIN", rv);
    return storeKey(m, session.handle, r);
}

} // namespace keytool
