#include "SecretMemory.h"

#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace quill {

bool keepSecretsOutOfDumps() {
    const char* allow = std::getenv(kAllowCoreDumpsVariable);
    if (allow && std::strcmp(allow, "1") == 0)
        return false;
    const rlimit none{0, 0};
    const bool noCore = setrlimit(RLIMIT_CORE, &none) == 0;
    const bool notDumpable = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    return noCore && notDumpable;
}

void* allocateSecretMemory(std::size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    // Both are best effort: a low RLIMIT_MEMLOCK leaves the page unlocked but still wiped.
    mlock(p, size);
    madvise(p, size, MADV_DONTDUMP);
    return p; // anonymous pages start zeroed
}

void freeSecretMemory(void* memory, std::size_t size) {
    if (!memory)
        return;
    wipeMemory(memory, size);
    munlock(memory, size);
    munmap(memory, size);
}

} // namespace quill
