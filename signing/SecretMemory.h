#pragma once
// Keeping passwords and keys out of places they could be read from afterwards: core dumps,
// swap, another process of the same user attaching to this one.
#include "SecretWipe.h"

#include <cstddef>

namespace quill {

// The switch that leaves core dumps and attaching as the system has them, for debugging.
inline constexpr const char* kAllowCoreDumpsVariable = "QUILLBOX_ALLOW_CORE_DUMPS";

// Sets RLIMIT_CORE to 0 and makes the process non-dumpable (which also keeps other processes
// of the user from attaching with ptrace), unless QUILLBOX_ALLOW_CORE_DUMPS is "1". Returns
// true when both took effect; false when switched off or refused by the system.
bool keepSecretsOutOfDumps();

// Zeroed memory of its own pages: locked when the system allows it, left out of core dumps,
// wiped and unmapped by freeSecretMemory. Null when no memory could be mapped.
void* allocateSecretMemory(std::size_t size);
void freeSecretMemory(void* memory, std::size_t size);

} // namespace quill
