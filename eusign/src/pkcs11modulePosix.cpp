#include "pkcs11module.h"

#include "Utf8Path.h"

#include <filesystem>
#include <system_error>

namespace eusign {

std::string systemPkcs11Module() {
    // Where p11-kit's package puts its proxy, so that the tokens registered with p11-kit
    // are found with no setting at all.
    static const char* const kProxies[] = {
#ifdef QUILLBOX_P11KIT_PROXY
        QUILLBOX_P11KIT_PROXY,
#endif
        "/usr/lib/x86_64-linux-gnu/p11-kit-proxy.so", "/usr/lib64/p11-kit-proxy.so",
        "/usr/lib/p11-kit-proxy.so"};
    for (const char* p : kProxies) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(quill::utf8Path(p), ec))
            return p;
    }
    return std::string();
}

} // namespace eusign
