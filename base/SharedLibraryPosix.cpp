/*
 * Wraps the dlopen family, with null handles tolerated in lookup and closing.
 */
#include "SharedLibrary.h"

#include <dlfcn.h>

namespace quill::sharedlib {

void* open(const std::string& path, std::string* why) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle && why) {
        // dlerror clears its message when read, so it is called once and kept.
        const char* e = dlerror();
        *why = e ? e : "cannot load " + path;
    }
    return handle;
}

void* symbol(void* handle, const char* name) {
    return handle ? dlsym(handle, name) : nullptr;
}

void close(void* handle) {
    if (handle)
        dlclose(handle);
}

} // namespace quill::sharedlib
