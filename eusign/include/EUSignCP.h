/* Quillbox signature library: C interface.
 *
 * Texts are NUL-terminated in the caller's "ANSI" code page. Every function that can fail
 * returns 0 on success or an error code that EUGetErrorDesc() describes. Texts and buffers
 * handed out belong to the library and stay valid until its next call of the same kind or
 * EUFinalize(). */
#ifndef QUILLBOX_EUSIGNCP_H
#define QUILLBOX_EUSIGNCP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define EU_API __declspec(dllexport)
#else
#define EU_API __attribute__((visibility("default")))
#endif

/* Error codes the program reacts to; the full table lives in the library. */
#define EU_ERROR_NONE 0
#define EU_ERROR_NO_KEY_FILE 2      /* no key file at that place */
#define EU_ERROR_NO_KEY_ON_MEDIA 17 /* no key on that media type and device */
#define EU_ERROR_BAD_PASSWORD 24    /* wrong password */

#define EU_PASS_MAX_LENGTH 65    /* password field of EU_KEY_MEDIA, NUL included */
#define EU_NAME_BUFFER_SIZE 5001 /* name buffer of the media enumerations, NUL included */

#pragma pack(push, 1)
typedef struct {
    uint32_t dwTypeIndex;
    uint32_t dwDevIndex;
    char szPassword[EU_PASS_MAX_LENGTH];
} EU_KEY_MEDIA;
#pragma pack(pop)

typedef struct {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
} EU_SYSTEMTIME;

typedef struct {
    uint32_t bFilled;
    char* pszIssuer;
    char* pszIssuerCN;
    char* pszSerial;
    char* pszSubject;
    char* pszSubjCN;
    char* pszSubjOrg;
    char* pszSubjOrgUnit;
    char* pszSubjTitle;
    char* pszSubjState;
    char* pszSubjLocality;
    char* pszSubjFullName;
    char* pszSubjAddress;
    char* pszSubjPhone;
    char* pszSubjEMail;
    char* pszSubjDNS;
    char* pszSubjEDRPOUCode;
    char* pszSubjDRFOCode;
} EU_CERT_OWNER_INFO;

typedef struct {
    uint32_t bFilled;
    char* pszIssuer;
    char* pszIssuerCN;
    char* pszSerial;
    char* pszSubject;
    char* pszSubjCN;
    char* pszSubjOrg;
    char* pszSubjOrgUnit;
    char* pszSubjTitle;
    char* pszSubjState;
    char* pszSubjLocality;
    char* pszSubjFullName;
    char* pszSubjAddress;
    char* pszSubjPhone;
    char* pszSubjEMail;
    char* pszSubjDNS;
    char* pszSubjEDRPOUCode;
    char* pszSubjDRFOCode;
    uint32_t bTime;
    uint32_t bTimeStamp;
    EU_SYSTEMTIME Time;
} EU_SIGN_INFO;

EU_API uint32_t EUInitialize(void);
EU_API uint32_t EUIsInitialized(void);
EU_API void EUFinalize(void);
EU_API void EUSetUIMode(int mode);
EU_API char* EUGetErrorDesc(uint32_t code);

EU_API uint32_t EUReadPrivateKey(EU_KEY_MEDIA* media, EU_CERT_OWNER_INFO* info);
EU_API uint32_t EUReadPrivateKeyFile(const char* fileName, const char* password,
                                     EU_CERT_OWNER_INFO* info);
EU_API uint32_t EUIsPrivateKeyReaded(void);

/* name: caller's zero-filled buffer of EU_NAME_BUFFER_SIZE bytes. */
EU_API uint32_t EUEnumKeyMediaTypes(uint32_t typeIndex, char* name);
EU_API uint32_t EUEnumKeyMediaDevices(uint32_t typeIndex, uint32_t deviceIndex, char* name);

EU_API uint32_t EUSignDataContinue(const uint8_t* data, uint32_t dataLength);
EU_API uint32_t EUSignDataEnd(char** signText, uint8_t** sign, uint32_t* signLength);
EU_API uint32_t EUSignDataInternal(int appendCert, const uint8_t* data, uint32_t dataLength,
                                   char** signedDataText, uint8_t** signedData,
                                   uint32_t* signedDataLength);

EU_API uint32_t EUVerifyDataBegin(const char* signText, const uint8_t* sign, uint32_t signLength);
EU_API uint32_t EUVerifyDataContinue(const uint8_t* data, uint32_t dataLength);
EU_API uint32_t EUVerifyDataEnd(EU_SIGN_INFO* info);
EU_API uint32_t EUVerifyDataInternal(const char* signedDataText, const uint8_t* signedData,
                                     uint32_t signedDataLength, uint8_t** data,
                                     uint32_t* dataLength, EU_SIGN_INFO* info);

EU_API void EUFreeSignInfo(EU_SIGN_INFO* info);

// Quillbox's own addition, which a caller resolves when present: after a signing call, a
// text in the ANSI code page naming the time-stamp service that answered when it was not the
// first one tried, with the reasons of those before it; "" otherwise. Valid until the next
// call of it.
EU_API const char* EUGetServiceNote(void);
EU_API void EUFreeCertOwnerInfo(EU_CERT_OWNER_INFO* info);

#ifdef __cplusplus
}
#endif

#endif
