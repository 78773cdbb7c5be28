/*
 * Zeroes memory through SecureZeroMemory, which compilers do not optimise away.
 */
#include "SecretWipe.h"

#include <windows.h>

namespace quill {

void wipeMemory(void* memory, std::size_t size) {
    SecureZeroMemory(memory, size);
}

} // namespace quill
