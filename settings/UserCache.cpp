/*
 * Turns a password into its fixed stored form and back; both functions that fill a buffer clear it
 * first, so that a refused input leaves an empty password.
 */
#include "UserCache.h"

#include <QtEndian>

namespace quill {

bool EncodeUserCache(UserCacheBuffer& buffer, const QString& password) {
    buffer.fill(0);
    if (password.size() > kUserCacheMaxChars)
        return false;
    // The letter A (0x41) becomes 0xCE; entries not reached keep the 0 that ends the text.
    for (qsizetype i = 0; i < password.size(); ++i)
        buffer[size_t(i)] = quint32(password[i].unicode() ^ kUserCacheMask);
    return true;
}

QString DecodeUserCache(const UserCacheBuffer& buffer) {
    QString password;
    for (int i = 0; i < kUserCacheMaxChars; ++i) {
        const quint32 entry = buffer[size_t(i)];
        if (entry == 0)
            break;
        password.append(QChar(char16_t((entry ^ kUserCacheMask) & 0xFFFFu)));
    }
    return password;
}

QByteArray UserCacheToBytes(const UserCacheBuffer& buffer) {
    QByteArray bytes(kUserCacheBytes, '\0');
    for (int i = 0; i < kUserCacheEntries; ++i)
        qToLittleEndian<quint32>(buffer[size_t(i)], bytes.data() + 4 * i);
    return bytes;
}

bool UserCacheFromBytes(UserCacheBuffer& buffer, QByteArrayView bytes) {
    buffer.fill(0);
    // A shorter or longer value is refused whole, not read in part.
    if (bytes.size() != kUserCacheBytes)
        return false;
    for (int i = 0; i < kUserCacheEntries; ++i)
        buffer[size_t(i)] = qFromLittleEndian<quint32>(bytes.data() + 4 * i);
    return true;
}

} // namespace quill
