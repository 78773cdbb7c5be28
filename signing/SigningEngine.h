#pragma once
// The signing engine: key access (the library, the held key, the password for the next read
// and the one engine lock) and the sign and verify operations that use it. It exists once;
// one key read or operation runs at a time (lock()).
#include "KeyAccess.h"
#include "SignOperations.h"

namespace quill {

class SigningEngine : public KeyAccess, public SignOperations {
public:
    SigningEngine(const EuLibrary& library, KeyAccessHost& host)
        : KeyAccess(library, host), SignOperations(static_cast<KeyAccess&>(*this)) {}
};

} // namespace quill
