/*
 * Reads the issuer, subject, serial number and alternative names of a certificate into a fixed
 * array of UTF-8 texts, and packs such an array into one code-page buffer. ownerFieldsOf gathers
 * the texts through small helpers that answer a missing or unreadable value with an empty string,
 * so a caller cannot tell the two apart. TextBlock then converts the array and keeps the offset at
 * which each text starts. The certificate is only borrowed, and what OpenSSL allocates on the way
 * is freed in the helper that asked for it.
 */
#include "certinfo.h"

#include "codepage.h"

#include <cstring>
#include <vector>

#include <openssl/bn.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

namespace eusign {

const char* const kOidEdrpou = "1.2.804.2.1.1.1.11.1.4.2.1";
const char* const kOidDrfo = "1.2.804.2.1.1.1.11.1.4.1.1";

namespace {

std::string asn1ToUtf8(const ASN1_STRING* s) {
    unsigned char* out = nullptr;
    // OpenSSL allocates the output, which must go back through OPENSSL_free. A negative length
    // means that the conversion failed and left nothing to free.
    int len = ASN1_STRING_to_UTF8(&out, s);
    if (len < 0)
        return std::string();
    std::string r(reinterpret_cast<char*>(out), static_cast<size_t>(len));
    OPENSSL_free(out);
    return r;
}

std::string dottedOid(const ASN1_OBJECT* obj) {
    char buf[128];
    int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
    // OBJ_obj2txt returns the length the full text needs even when it had to cut it, so n >= 128
    // means a truncated OID. It is dropped, since a shortened OID would name something else.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf)
        return std::string();
    return std::string(buf, static_cast<size_t>(n));
}

// Short attribute name for the one-line DN: OpenSSL's short name, our names for the
// Ukrainian registry codes, the dotted OID for anything unknown.
std::string attributeName(const ASN1_OBJECT* obj) {
    std::string oid = dottedOid(obj);
    if (oid == kOidEdrpou)
        return "EDRPOU";
    if (oid == kOidDrfo)
        return "DRFO";
    int nid = OBJ_obj2nid(obj);
    if (nid != NID_undef) {
        const char* sn = OBJ_nid2sn(nid);
        if (sn)
            return sn;
    }
    return oid;
}

// "C=UA;O=...;CN=..." in the order the name stores its entries.
std::string oneLineName(const X509_NAME* name) {
    std::string out;
    int count = X509_NAME_entry_count(name);
    // Entries are counted across the whole name, so the parts of a multi-valued RDN are also
    // joined by ';'.
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        if (!out.empty())
            out += ';';
        out += attributeName(X509_NAME_ENTRY_get_object(e));
        out += '=';
        out += asn1ToUtf8(X509_NAME_ENTRY_get_data(e));
    }
    return out;
}

std::string entryByNid(const X509_NAME* name, int nid) {
    // Starting at -1 makes the search include entry 0. When an attribute is repeated, the first
    // one wins.
    int i = X509_NAME_get_index_by_NID(name, nid, -1);
    if (i < 0)
        return std::string();
    return asn1ToUtf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
}

std::string entryByOid(const X509_NAME* name, const char* oid) {
    // The 1 accepts dotted notation only, so the lookup works for OIDs that OpenSSL has no NID
    // for. The object serves just the comparison and is freed before the result is looked at.
    ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
    if (!obj)
        return std::string();
    int i = X509_NAME_get_index_by_OBJ(name, obj, -1);
    ASN1_OBJECT_free(obj);
    if (i < 0)
        return std::string();
    return asn1ToUtf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
}

// Uppercase hexadecimal without leading zeros: the registration number as issued.
std::string serialHex(const ASN1_INTEGER* serial) {
    BIGNUM* bn = ASN1_INTEGER_to_BN(serial, nullptr);
    if (!bn)
        return std::string();
    std::string out;
    char* hex = BN_bn2hex(bn);
    if (hex) {
        const char* p = hex;
        bool negative = *p == '-';
        if (negative)
            ++p;
        // BN_bn2hex writes whole bytes: 0x0A1B comes as "0A1B" and leaves as "A1B". The test of
        // p[1] keeps the last digit, so a serial of zero stays "0".
        while (*p == '0' && p[1] != '\0')
            ++p;
        out = negative ? std::string("-") + p : std::string(p);
        OPENSSL_free(hex);
    }
    BN_free(bn);
    return out;
}

// All names of one kind from the subject alternative name, joined by ';'.
std::string altNames(X509* cert, int type) {
    GENERAL_NAMES* names =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (!names)
        return std::string();
    std::string out;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
        if (gn->type != type)
            continue;
        if (!out.empty())
            out += ';';
        // Reading d.ia5 is right for GEN_EMAIL and GEN_DNS, the two types asked for here. A kind
        // stored in another member of the union, such as an IP address or a directory name, would
        // need its own branch.
        out += asn1ToUtf8(gn->d.ia5);
    }
    GENERAL_NAMES_free(names);
    return out;
}

} // namespace

OwnerFields ownerFieldsOf(X509* cert) {
    OwnerFields f;
    const X509_NAME* issuer = X509_get_issuer_name(cert);
    const X509_NAME* subject = X509_get_subject_name(cert);
    f[kIssuer] = oneLineName(issuer);
    f[kIssuerCN] = entryByNid(issuer, NID_commonName);
    f[kSerial] = serialHex(X509_get0_serialNumber(cert));
    f[kSubject] = oneLineName(subject);
    f[kSubjCN] = entryByNid(subject, NID_commonName);
    f[kSubjOrg] = entryByNid(subject, NID_organizationName);
    f[kSubjOrgUnit] = entryByNid(subject, NID_organizationalUnitName);
    f[kSubjTitle] = entryByNid(subject, NID_title);
    f[kSubjState] = entryByNid(subject, NID_stateOrProvinceName);
    f[kSubjLocality] = entryByNid(subject, NID_localityName);
    std::string surname = entryByNid(subject, NID_surname);
    std::string given = entryByNid(subject, NID_givenName);
    // With neither surname nor given name the common name stands in. With just one of them,
    // joining the two yields that one without a stray blank.
    if (surname.empty() && given.empty())
        f[kSubjFullName] = f[kSubjCN];
    else if (surname.empty() || given.empty())
        f[kSubjFullName] = surname + given;
    else
        f[kSubjFullName] = surname + " " + given;
    f[kSubjAddress] = entryByNid(subject, NID_streetAddress);
    f[kSubjPhone] = entryByNid(subject, NID_telephoneNumber);
    f[kSubjEMail] = entryByNid(subject, NID_pkcs9_emailAddress);
    // The alternative name is consulted for e-mail only when the subject has none, while DNS names
    // come from there alone.
    if (f[kSubjEMail].empty())
        f[kSubjEMail] = altNames(cert, GEN_EMAIL);
    f[kSubjDNS] = altNames(cert, GEN_DNS);
    f[kSubjEDRPOUCode] = entryByOid(subject, kOidEdrpou);
    f[kSubjDRFOCode] = entryByOid(subject, kOidDrfo);
    return f;
}

// Sizes are taken after conversion, because a text's byte count can differ between UTF-8 and the
// code page. Each text adds one byte for its NUL: "UA" followed by an empty text gives offsets 0
// and 3, with the next text at 4. An empty field thus still has a valid pointer.
TextBlock::TextBlock(const OwnerFields& utf8) {
    std::array<std::string, kOwnerFieldCount> ansi;
    size_t total = 0;
    for (int i = 0; i < kOwnerFieldCount; ++i) {
        ansi[i] = utf8ToAnsi(utf8[i]);
        total += ansi[i].size() + 1;
    }
    buffer_ = std::make_unique<char[]>(total);
    size_t at = 0;
    for (int i = 0; i < kOwnerFieldCount; ++i) {
        offsets_[i] = at;
        std::memcpy(buffer_.get() + at, ansi[i].c_str(), ansi[i].size() + 1);
        at += ansi[i].size() + 1;
    }
}

} // namespace eusign
