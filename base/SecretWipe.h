#pragma once
// Wiping a secret from memory, for the signature library and the program alike
// (SecretWipe{Posix,Windows}.cpp).
#include <cstddef>

namespace quill {

// Overwrites `size` bytes with zeros in a way the compiler keeps.
void wipeMemory(void* memory, std::size_t size);

} // namespace quill
