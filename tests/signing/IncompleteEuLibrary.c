/* A signature library that lacks most of its functions: loading it must fail cleanly. */
#include <stdint.h>

__attribute__((visibility("default"))) uint32_t EUInitialize(void) {
    return 0;
}
__attribute__((visibility("default"))) uint32_t EUIsInitialized(void) {
    return 1;
}
