#include "SecretMemory.h"

#include <windows.h>

namespace quill {

// Windows has no switch that keeps a process out of crash dumps or away from a debugger of
// the same user; the pages below are still locked and wiped.
bool keepSecretsOutOfDumps() {
    return false;
}

void* allocateSecretMemory(std::size_t size) {
    void* p = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (p)
        VirtualLock(p, size); // best effort: the working-set quota may refuse it
    return p;                 // committed pages start zeroed
}

void freeSecretMemory(void* memory, std::size_t size) {
    if (!memory)
        return;
    wipeMemory(memory, size);
    VirtualUnlock(memory, size);
    VirtualFree(memory, 0, MEM_RELEASE);
}

} // namespace quill
