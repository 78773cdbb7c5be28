/*
 * Zeroes memory through explicit_bzero, which compilers do not optimise away.
 */
#include "SecretWipe.h"

#include <string.h>

namespace quill {

void wipeMemory(void* memory, std::size_t size) {
    explicit_bzero(memory, size);
}

} // namespace quill
