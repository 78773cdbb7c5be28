#pragma once
// The scrambled form in which a user's password is stored: 101 entries of 32 bits (404 bytes,
// little-endian), entry i holding the UTF-16 code of character i exclusive-or the cache
// mask; every entry after the last character is 0.
#include "UserSlots.h"

#include <QByteArray>
#include <QString>

#include <array>

namespace quill {

inline constexpr int kMaxAddedUsers = 50; // the add button stops at 50 users

inline constexpr int kUserCacheEntries = 101;
inline constexpr int kUserCacheBytes = kUserCacheEntries * 4; // 404
// At most 100 characters: the last entry always stays 0 and ends the text.
inline constexpr int kUserCacheMaxChars = kUserCacheEntries - 1;

// The cache mask, applied to the low byte of each UTF-16 code.
//
// A character whose code has the mask as its low byte encodes to 0 and would cut the
// password there, so the mask is a byte that no character typed on a Latin, Ukrainian or
// Russian keyboard has as its low byte. Those characters and their low bytes:
//   printable ASCII U+0020..U+007E                      -> 0x20..0x7E
//   Latin-1 letters and signs of the international Latin layouts U+00A0..U+00FF -> 0xA0..0xFF
//   Cyrillic U+0400..U+045F (Russian, Ukrainian Є І Ї, Ё) -> 0x00..0x5F
//   Ukrainian Ґ ґ U+0490, U+0491                        -> 0x90, 0x91
//   № U+2116, ₴ U+20B4, € U+20AC, ₽ U+20BD              -> 0x16, 0xB4, 0xAC, 0xBD
//   typographic dashes, quotes, ellipsis U+2013..U+2026 -> 0x13..0x26
// 0x8F lies outside all of them: it is the low byte only of the C1 control U+008F,
// of Cyrillic Ҏ U+048F (on none of these keyboards) and of the unassigned U+208F.
inline constexpr quint8 kUserCacheMask = 0x8F;

using UserCacheBuffer = std::array<quint32, kUserCacheEntries>;

// Fills the buffer from the password. A password of more than 100 characters is refused:
// the buffer is left all zero (an empty password) and the result is false.
bool EncodeUserCache(UserCacheBuffer& buffer, const QString& password);

// Reads the password back: up to the first entry that is 0, at most 100 characters.
QString DecodeUserCache(const UserCacheBuffer& buffer);

// The 404 stored bytes of a buffer, little-endian.
QByteArray UserCacheToBytes(const UserCacheBuffer& buffer);
// A buffer from stored bytes; false (buffer all zero) unless there are exactly 404.
bool UserCacheFromBytes(UserCacheBuffer& buffer, QByteArrayView bytes);

} // namespace quill
