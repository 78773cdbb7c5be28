/* Calls of our library beyond the interface of EUSignCP.h. A program that may also load
   another build of the library resolves them at run time and does without when absent. */
#ifndef QUILLBOX_EUSIGNCP_EXT_H
#define QUILLBOX_EUSIGNCP_EXT_H

#include "EUSignCP.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The end of the held key's certificate (notAfter), in seconds since 1970-01-01 UTC.
   0 (EU_ERROR_NONE) with *notAfter set; 32 when no key is held; 3 when notAfter is NULL. */
EU_API uint32_t EUGetOwnCertNotAfter(int64_t* notAfter);
typedef uint32_t (*PEU_GET_OWN_CERT_NOT_AFTER)(int64_t* notAfter);

#ifdef __cplusplus
}
#endif

#endif
