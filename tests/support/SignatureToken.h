#pragma once
// The time-stamp token a CMS signature carries: the first SignerInfo's signature value and
// its id-aa-signatureTimeStampToken attribute, for `openssl ts -verify -token_in` over that
// value.
#include <QByteArray>

#include <openssl/cms.h>

#include <memory>

namespace quill::test {

// False when der is no CMS signature or its first signer has no token.
inline bool signatureAndToken(const QByteArray& der, QByteArray* signature, QByteArray* token) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    const std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        d2i_CMS_ContentInfo(nullptr, &p, der.size()), &CMS_ContentInfo_free);
    CMS_SignerInfo* si =
        cms ? sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0) : nullptr;
    if (!si)
        return false;
    const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
    *signature = QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                            ASN1_STRING_length(value));
    const int at = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1);
    X509_ATTRIBUTE* attr = at >= 0 ? CMS_unsigned_get_attr(si, at) : nullptr;
    const ASN1_TYPE* t = attr ? X509_ATTRIBUTE_get0_type(attr, 0) : nullptr;
    if (!t || t->type != V_ASN1_SEQUENCE)
        return false;
    *token = QByteArray(reinterpret_cast<const char*>(t->value.sequence->data),
                        t->value.sequence->length);
    return true;
}

} // namespace quill::test
