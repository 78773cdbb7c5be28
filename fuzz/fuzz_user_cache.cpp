// The stored form of a user's password: 404 bytes, 101 little-endian entries. Any stored
// bytes decode to at most 100 characters; a password written and read back is the same.
#include "FuzzSupport.h"
#include "UserCache.h"

#include <cstring>

using namespace quill;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    UserCacheBuffer buffer;
    const bool read = UserCacheFromBytes(buffer, bytes);
    FUZZ_CHECK(read == (size == size_t(kUserCacheBytes)));
    const QString decoded = DecodeUserCache(buffer);
    FUZZ_CHECK(decoded.size() <= kUserCacheMaxChars);
    if (!read)
        FUZZ_CHECK(decoded.isEmpty());
    else
        FUZZ_CHECK(UserCacheToBytes(buffer) == bytes);

    // Reading what was read, written again, gives it back (a U+008F character would stand for
    // the end mark and is the one character the mask cannot carry).
    if (!decoded.contains(QChar(0x8F))) {
        UserCacheBuffer again;
        FUZZ_CHECK(EncodeUserCache(again, decoded));
        FUZZ_CHECK(DecodeUserCache(again) == decoded);
    }

    // The input as a password (UTF-16 code units).
    QString password(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(password.data(), data, size_t(password.size()) * 2);
    UserCacheBuffer written;
    const bool fits = EncodeUserCache(written, password);
    FUZZ_CHECK(fits == (password.size() <= kUserCacheMaxChars));
    FUZZ_CHECK(written[kUserCacheEntries - 1] == 0);
    UserCacheBuffer stored;
    FUZZ_CHECK(UserCacheFromBytes(stored, UserCacheToBytes(written)) && stored == written);
    const qsizetype cut = password.indexOf(QChar(0x8F));
    const QString expected = !fits ? QString() : cut < 0 ? password : password.left(cut);
    FUZZ_CHECK(DecodeUserCache(stored) == expected);
    return 0;
}
