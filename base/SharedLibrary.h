#pragma once
// Loading a shared library at run time (a .so here, a DLL on Windows): the signature library
// and PKCS#11 modules come this way. Standard C++; paths are UTF-8.
#include <string>

namespace quill::sharedlib {

// The library with all its symbols bound now and kept to itself; nullptr, and the system's
// reason in *why when given, when it cannot be loaded.
void* open(const std::string& path, std::string* why);
// An exported function or object; nullptr when the library has none of that name.
void* symbol(void* handle, const char* name);
void close(void* handle);

} // namespace quill::sharedlib
