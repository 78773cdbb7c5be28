#pragma once
// quillbox-reg: the settings key from the command line, in the manner of the system's reg
// tool. Lists the values with their types, reads one, sets one with a given type, deletes
// one:
//   quillbox-reg query  [KEY] [/v NAME]
//   quillbox-reg add    [KEY] /v NAME [/t REG_SZ|REG_DWORD|REG_BINARY] [/d DATA] [/f]
//   quillbox-reg delete [KEY] /v NAME [/f]
//   quillbox-reg password [KEY] /v N     (the password on standard input, cached scrambled)
// KEY, when given, must name the service's key (HKCU\Software\1C\User_Quill_Box or
// HKEY_CURRENT_USER\...). DWORD data is decimal (negative numbers are stored as their 32-bit
// two's complement) or hexadecimal with 0x; binary data is hexadecimal digits. Binary values
// are printed in hexadecimal as stored and never decoded.
#include <QStringList>
#include <QTextStream>

namespace quill {

class SettingsStore;

// Runs one command on the store; 0 on success, 1 on failure (messages on err).
int runRegTool(const QStringList& args, SettingsStore& store, QTextStream& out, QTextStream& err);
// The same with standard input for "password", which reads user N's password from it.
int runRegTool(const QStringList& args, SettingsStore& store, QTextStream& in, QTextStream& out,
               QTextStream& err);

} // namespace quill
