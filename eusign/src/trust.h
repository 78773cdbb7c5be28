// The trusted certification-centre certificates of the trust folder.
#pragma once

#include <openssl/x509.h>

#include <string>

namespace eusign {

// Trusted certification-centre certificates folder: QUILLBOX_TRUST, default
// ~/.local/share/quillbox/trust.
std::string trustFolder();

// A store of the folder's certificates, its revocation lists (*.crl, PEM or DER) and the
// held key's chain, to be released with
// X509_STORE_free. The folder is parsed once and again only when it or a file in it changes
// (its entries' names, sizes, times or inodes); the store is kept while neither the folder
// nor the held chain changes. Null when out of memory.
X509_STORE* trustedStore(STACK_OF(X509) * heldChain);

} // namespace eusign
