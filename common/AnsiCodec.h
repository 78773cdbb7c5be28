#pragma once
// The "ANSI" code page: every text handed to the signature library is in it.
// Chosen by QUILLBOX_CODEPAGE (an iconv name), Windows-1251 by default.
#include <QByteArray>
#include <QString>

namespace quill {

// Text -> ANSI bytes; characters the code page cannot hold become '?'.
QByteArray toAnsi(const QString& text);
// ANSI bytes -> text; stops at the first NUL.
QString fromAnsi(QByteArrayView bytes);
// AnsiTextToString: a NUL-terminated ANSI text; a null pointer gives an empty string.
QString AnsiTextToString(const char* text);
// The iconv name in use.
QByteArray ansiCodePageName();

} // namespace quill
