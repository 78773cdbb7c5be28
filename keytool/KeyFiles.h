#pragma once
// The key tool's files: written whole, private keys readable by their owner only (mode 0600
// and folders 0700 on POSIX; on Windows the user's own folders carry that by their ACLs).
// Paths are UTF-8 with '/' between folders.
#include <string>

namespace keytool {

// Writes a whole file, making its folders; refuses an existing file unless overwrite.
// The error text, or empty.
std::string writeFile(const std::string& path, const std::string& bytes, unsigned mode,
                      bool overwrite);
bool fileExists(const std::string& path);

} // namespace keytool
