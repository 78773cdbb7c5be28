// The commands of quillbox-keytool that keep a centre's status and services: revoke, crl,
// ocsp-signer and tsa (their options are in main.cpp's usage text).
#pragma once

#include <string>

namespace keytool {

bool isCentreCommand(const std::string& command);
// argv as main received it, argv[1] being the command; returns the exit code.
int runCentreCommand(const std::string& command, int argc, char** argv);

} // namespace keytool
