/*
 * Chooses a PKCS#11 library, loads it, and wraps the calls on it that need care over order or
 * size. Loading opens the library, asks it for its function table and initialises it; the table is
 * then handed to the free functions and to sessions, which reach the token through it. The table
 * belongs to the loaded library, so sessions must be closed before the module is unloaded.
 */
#include "pkcs11module.h"

#include "IniFile.h"
#include "SharedLibrary.h"
#include "UserData.h"

#include <cstdlib>
#include <cstring>

namespace eusign {

std::string pkcs11ModulePath() {
    if (std::string m = quill::environmentValue("QUILLBOX_PKCS11_MODULE"); !m.empty())
        return m;
    if (const std::string d = quill::environmentValue("QUILLBOX_DEPLOYMENT"); !d.empty()) {
        if (auto m = quill::IniFile::read(d).anyValue("Pkcs11Module"); m && !m->empty())
            return *m;
    }
    return systemPkcs11Module();
}

// Any earlier module goes first, and every failure runs unload() again, so a false return leaves
// no handle, table or path behind.
bool Pkcs11Module::load(const std::string& path, std::string* why) {
    unload();
    const auto fail = [&](const std::string& reason) {
        if (why)
            *why = reason;
        unload();
        return false;
    };
    std::string reason;
    handle_ = quill::sharedlib::open(path, &reason);
    if (!handle_)
        return fail(reason);
    using GetFunctionList = CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR);
    // This is the one function looked up by name; the others come from the table it fills in. A
    // library without it opens well but is refused below.
    auto get =
        reinterpret_cast<GetFunctionList>(quill::sharedlib::symbol(handle_, "C_GetFunctionList"));
    if (!get || get(&functions_) != CKR_OK || !functions_)
        return fail(path + " is not a PKCS#11 module");
    if (!initialize())
        return fail(path + ": C_Initialize failed");
    path_ = path;
    return true;
}

bool Pkcs11Module::initialize() {
    // The module makes its own locks: the library's mutex serialises our calls, but the
    // module may be shared with other code of the process.
    CK_C_INITIALIZE_ARGS args;
    std::memset(&args, 0, sizeof args);
    args.flags = CKF_OS_LOCKING_OK;
    const CK_RV rv = functions_->C_Initialize(&args);
    // Only our own initialisation counts: a module that the process had already initialised is
    // usable, but initialized_ stays false, so unload() does not finalise it under its other user.
    initialized_ = rv == CKR_OK;
    return rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED;
}

bool Pkcs11Module::reinitialize() {
    if (!functions_)
        return false;
    // A module whose initialisation failed (SoftHSM without its token folder) is tried again.
    if (initialized_)
        functions_->C_Finalize(nullptr);
    return initialize();
}

void Pkcs11Module::unload() {
    // C_Finalize is code of the library, so it runs before the library is closed.
    if (functions_ && initialized_)
        functions_->C_Finalize(nullptr);
    initialized_ = false;
    functions_ = nullptr;
    if (handle_)
        quill::sharedlib::close(handle_);
    handle_ = nullptr;
    path_.clear();
}

std::string paddedText(const unsigned char* field, size_t size) {
    std::string s(reinterpret_cast<const char*>(field), size);
    // Trailing zero bytes count as padding too; the length 2 keeps the zero in the set. "AB  "
    // gives "AB", an all-blank field an empty string.
    const size_t end = s.find_last_not_of(std::string(" \0", 2));
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

std::vector<SlotToken> tokensPresent(CK_FUNCTION_LIST* f) {
    std::vector<CK_SLOT_ID> slots;
    CK_ULONG count = 0;
    CK_RV rv = CKR_BUFFER_TOO_SMALL;
    // A token put in between the two calls makes the list longer than counted.
    for (int tries = 0; rv == CKR_BUFFER_TOO_SMALL && tries < 4; ++tries) {
        if (f->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK)
            return {};
        slots.resize(count);
        rv = f->C_GetSlotList(CK_TRUE, slots.data(), &count);
    }
    if (rv != CKR_OK)
        return {};
    // The second call may report fewer slots than were counted.
    slots.resize(count);
    std::vector<SlotToken> tokens;
    for (CK_SLOT_ID slot : slots) {
        SlotToken t{slot, {}};
        if (f->C_GetTokenInfo(slot, &t.info) == CKR_OK)
            tokens.push_back(t);
    }
    return tokens;
}

CK_RV TokenSession::openOn(CK_FUNCTION_LIST* functions, CK_SLOT_ID slot, CK_FLAGS flags) {
    close();
    f = functions;
    const CK_RV rv = f->C_OpenSession(slot, flags, nullptr, nullptr, &handle);
    open = rv == CKR_OK;
    return rv;
}

void TokenSession::close() {
    if (!open)
        return;
    open = false;
    f->C_Logout(handle); // login state is the module's, not the session's
    f->C_CloseSession(handle);
}

bool attribute(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
               CK_ATTRIBUTE_TYPE type, std::vector<uint8_t>& out) {
    // A null pValue asks only for the length; the second call fills a buffer of that size.
    CK_ATTRIBUTE a{type, nullptr, 0};
    if (f->C_GetAttributeValue(session, object, &a, 1) != CKR_OK ||
        a.ulValueLen == CK_UNAVAILABLE_INFORMATION)
        return false;
    out.resize(a.ulValueLen);
    a.pValue = out.data();
    return f->C_GetAttributeValue(session, object, &a, 1) == CKR_OK;
}

} // namespace eusign
