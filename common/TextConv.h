#pragma once
#include <QDateTime>
#include <QString>

namespace quill {

// StrToIntOrZero: decimal 32-bit integer, 0 on any failure (empty, junk, out of range).
int StrToIntOrZero(const QString& text);

// The text as one line, as the journal and the answer files carry a message: CR LF and each
// lone CR, LF or NUL become a blank.
QString singleLine(const QString& text);

// The user's regional short date, a blank and the long time ("13.12.2024 22:21:05").
QString regionalDateTime(const QDateTime& when);
// The same, but the date alone when the time is exactly 00:00:00.000.
QString regionalDateTimeOrDate(const QDateTime& when);

} // namespace quill
