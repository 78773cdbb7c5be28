// Base64 (standard alphabet, "=" padding) for signature texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace eusign {

// One line, no line breaks.
std::string base64Encode(const uint8_t* data, size_t length);

// Characters outside the alphabet (line breaks, blanks, anything else) are skipped and
// decoding stops at the first '='. False, with `out` empty, when no whole byte could be
// decoded or the last group is a lone sextet.
bool base64Decode(const char* text, size_t length, std::vector<uint8_t>& out);

} // namespace eusign
