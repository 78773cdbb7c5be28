// The trusted certification-centre certificates of the trust folder.
#pragma once

#include <openssl/x509.h>

#include <ctime>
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

// The chain of cert up to a trusted certificate of store, for S/MIME signing, checked at `at`
// (non-zero) or now; untrusted offers intermediate certificates. Null when there is none;
// released with sk_X509_pop_free(chain, X509_free).
STACK_OF(X509) * trustedChain(X509* cert, X509_STORE* store, STACK_OF(X509) * untrusted, time_t at);

} // namespace eusign
