// The signature library's verification: detached and internal signatures, as DER and as
// Base64 text. A signature never verifies once a byte of the signed content has changed, and
// the DER and Base64 forms of one signature get the same answer.
//
// Input: byte 0 the form (bit 0 internal, bit 1 Base64 text), bytes 1-2 the position of the
// byte to change, bytes 3-4 the length of the detached content, then that content, then the
// signature.
#include "Base64Mime.h"
#include "EuSignFuzz.h"

#include <algorithm>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Base64 in lines of 76 with CR LF, as the service hands signatures around.
std::string base64Lines(const Bytes& der) {
    return quill::base64MimeEncode(
               QByteArrayView(reinterpret_cast<const char*>(der.data()), qsizetype(der.size())))
        .toStdString();
}

struct Signature {
    bool text = false;
    Bytes bytes;
    std::string asText() const { return std::string(bytes.begin(), bytes.end()); }
};

uint32_t verifyDetached(const Signature& s, const Bytes& content) {
    const std::string text = s.asText();
    uint32_t rc = s.text ? EUVerifyDataBegin(text.c_str(), nullptr, 0)
                         : EUVerifyDataBegin(nullptr, s.bytes.data(), uint32_t(s.bytes.size()));
    if (rc != EU_ERROR_NONE)
        return rc;
    // In two parts, as a caller streaming the content would.
    const size_t half = content.size() / 2;
    FUZZ_CHECK(EUVerifyDataContinue(content.data(), uint32_t(half)) == EU_ERROR_NONE);
    FUZZ_CHECK(EUVerifyDataContinue(content.data() + half, uint32_t(content.size() - half)) ==
               EU_ERROR_NONE);
    EU_SIGN_INFO info{};
    rc = EUVerifyDataEnd(&info);
    FUZZ_CHECK((rc == EU_ERROR_NONE) == (info.bFilled != 0));
    EUFreeSignInfo(&info);
    return rc;
}

uint32_t verifyInternal(const Signature& s, Bytes* content) {
    const std::string text = s.asText();
    uint8_t* data = nullptr;
    uint32_t length = 0;
    EU_SIGN_INFO info{};
    const uint32_t rc = s.text
                            ? EUVerifyDataInternal(text.c_str(), nullptr, 0, &data, &length, &info)
                            : EUVerifyDataInternal(nullptr, s.bytes.data(),
                                                   uint32_t(s.bytes.size()), &data, &length, &info);
    FUZZ_CHECK((rc == EU_ERROR_NONE) == (info.bFilled != 0));
    if (rc == EU_ERROR_NONE) {
        FUZZ_CHECK(data != nullptr && data[length] == 0);
        content->assign(data, data + length);
    }
    EUFreeSignInfo(&info);
    return rc;
}

uint8_t flipMask(unsigned position) {
    return uint8_t(1u << (position % 8));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initEuSign(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5)
        return 0;
    const bool internal = data[0] & 1;
    Signature signature;
    signature.text = data[0] & 2;
    const unsigned position = data[1] | unsigned(data[2]) << 8;
    const size_t contentLength = std::min<size_t>(data[3] | size_t(data[4]) << 8, size - 5);
    const Bytes content(data + 5, data + 5 + contentLength);
    signature.bytes.assign(data + 5 + contentLength, data + size);

    if (!internal) {
        const uint32_t rc = verifyDetached(signature, content);
        if (!signature.text) {
            const Signature asText{true, [&] {
                                       const std::string t = base64Lines(signature.bytes);
                                       return Bytes(t.begin(), t.end());
                                   }()};
            FUZZ_CHECK((verifyDetached(asText, content) == EU_ERROR_NONE) == (rc == EU_ERROR_NONE));
        }
        if (rc != EU_ERROR_NONE)
            return 0;
        Bytes changed = content;
        if (changed.empty())
            changed.push_back(0);
        else
            changed[position % changed.size()] ^= flipMask(position);
        FUZZ_CHECK(verifyDetached(signature, changed) != EU_ERROR_NONE);
        return 0;
    }

    Bytes signedContent;
    const uint32_t rc = verifyInternal(signature, &signedContent);
    if (!signature.text) {
        const std::string t = base64Lines(signature.bytes);
        Bytes again;
        const uint32_t rcText = verifyInternal({true, Bytes(t.begin(), t.end())}, &again);
        FUZZ_CHECK((rcText == EU_ERROR_NONE) == (rc == EU_ERROR_NONE));
        FUZZ_CHECK(again == signedContent);
    }
    if (rc != EU_ERROR_NONE || signedContent.empty() || signature.text)
        return 0;
    // Change a byte of the embedded content where it stands in the DER: the signature may
    // still be read, but never as vouching for the changed content.
    const auto at = std::search(signature.bytes.begin(), signature.bytes.end(),
                                signedContent.begin(), signedContent.end());
    FUZZ_CHECK(at != signature.bytes.end());
    const size_t offset = size_t(at - signature.bytes.begin()) + position % signedContent.size();
    Signature tampered = signature;
    tampered.bytes[offset] ^= flipMask(position);
    Bytes changed = signedContent;
    changed[position % signedContent.size()] ^= flipMask(position);
    Bytes read;
    if (verifyInternal(tampered, &read) == EU_ERROR_NONE)
        FUZZ_CHECK(read != changed);
    return 0;
}
