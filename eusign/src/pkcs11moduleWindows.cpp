#include "pkcs11module.h"

namespace eusign {

std::string systemPkcs11Module() {
    // Windows has no p11-kit: the token maker's DLL is named by the deployment file.
    return std::string();
}

} // namespace eusign
