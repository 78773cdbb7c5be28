// A PKCS#11 module loaded at run time, and which module that is.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <string>
#include <vector>

namespace eusign {

// The module to use: QUILLBOX_PKCS11_MODULE, else the Pkcs11Module key of the deployment
// file (QUILLBOX_DEPLOYMENT), else p11-kit's proxy module when it is installed; empty when
// there is none.
std::string pkcs11ModulePath();
// The module the system offers with no setting (pkcs11module{Posix,Windows}.cpp): p11-kit's
// proxy where it is installed; none on Windows, which has no p11-kit.
std::string systemPkcs11Module();

class Pkcs11Module {
public:
    Pkcs11Module() = default;
    ~Pkcs11Module() { unload(); }
    Pkcs11Module(const Pkcs11Module&) = delete;
    Pkcs11Module& operator=(const Pkcs11Module&) = delete;

    // Loads and initialises the module at path; false with the reason in why.
    bool load(const std::string& path, std::string* why = nullptr);
    // Finalises and unloads it; a module never loaded is left alone.
    void unload();
    // Finalises and initialises it again, closing every session: many modules (SoftHSM
    // among them) learn of a token put back only at initialisation.
    bool reinitialize();

    bool loaded() const { return functions_ != nullptr; }
    const std::string& path() const { return path_; }
    CK_FUNCTION_LIST* operator->() const { return functions_; }
    CK_FUNCTION_LIST* functions() const { return functions_; }

private:
    bool initialize();

    void* handle_ = nullptr;
    CK_FUNCTION_LIST* functions_ = nullptr;
    bool initialized_ = false;
    std::string path_;
};

// A token's fixed-width, blank-padded text field as a string without the padding.
std::string paddedText(const unsigned char* field, size_t size);

struct SlotToken {
    CK_SLOT_ID slot;
    CK_TOKEN_INFO info;
};
// The slots that hold a token, with the token's information, in the module's order; a token
// whose information cannot be read is left out.
std::vector<SlotToken> tokensPresent(CK_FUNCTION_LIST* f);

// A session opened by us, logged out and closed by close() or at its end.
struct TokenSession {
    CK_FUNCTION_LIST* f = nullptr;
    CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
    bool open = false;

    TokenSession() = default;
    TokenSession(const TokenSession&) = delete;
    TokenSession& operator=(const TokenSession&) = delete;
    ~TokenSession() { close(); }

    // Opens a session on the slot; the module's answer.
    CK_RV openOn(CK_FUNCTION_LIST* functions, CK_SLOT_ID slot, CK_FLAGS flags);
    void close();
};

// An object's attribute as bytes; false when the object has none or the module refuses it.
bool attribute(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
               CK_ATTRIBUTE_TYPE type, std::vector<uint8_t>& out);

} // namespace eusign
