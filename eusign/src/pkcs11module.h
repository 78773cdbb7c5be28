// A PKCS#11 module loaded at run time, and which module that is.
#pragma once

#include <p11-kit/pkcs11.h>

#include <string>

namespace eusign {

// The module to use: QUILLBOX_PKCS11_MODULE, else the Pkcs11Module key of the deployment
// file (QUILLBOX_DEPLOYMENT), else p11-kit's proxy module when it is installed; empty when
// there is none.
std::string pkcs11ModulePath();

// The value of `key` in an INI file, from the first line that sets it in any section;
// surrounding blanks and double quotes are taken off. Empty when the file or key is missing.
std::string iniValue(const std::string& path, const std::string& key);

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

private:
    bool initialize();

    void* handle_ = nullptr;
    CK_FUNCTION_LIST* functions_ = nullptr;
    bool initialized_ = false;
    std::string path_;
};

// A token's fixed-width, blank-padded text field as a string without the padding.
std::string paddedText(const unsigned char* field, size_t size);

} // namespace eusign
