#pragma once
// The signature library, loaded at run time like the vendor's DLL would be.
#include "EUSignCP.h"
#include "EUSignCPExt.h"

#include <QString>

namespace quill {

struct EuLibrary {
    decltype(&::EUInitialize) Initialize = nullptr;
    decltype(&::EUIsInitialized) IsInitialized = nullptr;
    decltype(&::EUFinalize) Finalize = nullptr;
    decltype(&::EUSetUIMode) SetUIMode = nullptr;
    decltype(&::EUGetErrorDesc) GetErrorDesc = nullptr;
    decltype(&::EUReadPrivateKey) ReadPrivateKey = nullptr;
    decltype(&::EUReadPrivateKeyFile) ReadPrivateKeyFile = nullptr;
    decltype(&::EUIsPrivateKeyReaded) IsPrivateKeyReaded = nullptr;
    decltype(&::EUEnumKeyMediaTypes) EnumKeyMediaTypes = nullptr;
    decltype(&::EUEnumKeyMediaDevices) EnumKeyMediaDevices = nullptr;
    decltype(&::EUSignDataContinue) SignDataContinue = nullptr;
    decltype(&::EUSignDataEnd) SignDataEnd = nullptr;
    decltype(&::EUSignDataInternal) SignDataInternal = nullptr;
    decltype(&::EUVerifyDataBegin) VerifyDataBegin = nullptr;
    decltype(&::EUVerifyDataContinue) VerifyDataContinue = nullptr;
    decltype(&::EUVerifyDataEnd) VerifyDataEnd = nullptr;
    decltype(&::EUVerifyDataInternal) VerifyDataInternal = nullptr;
    decltype(&::EUFreeSignInfo) FreeSignInfo = nullptr;
    decltype(&::EUFreeCertOwnerInfo) FreeCertOwnerInfo = nullptr;
    // Optional (our library's own, absent from the vendor's): null when the library lacks it.
    decltype(&::EUGetServiceNote) GetServiceNote = nullptr;
    PEU_GET_OWN_CERT_NOT_AFTER GetOwnCertNotAfter = nullptr;

    // True when every function above is set, the optional ones aside.
    bool complete() const;
};

// Where the library is looked for: QUILLBOX_EUSIGN, else the one built beside the program.
QString defaultEuLibraryPath();

// Loads the library and resolves every function. A missing file or function leaves the
// table incomplete and says why; the caller then takes the "cannot initialise" road.
bool loadEuLibrary(const QString& path, EuLibrary* table, QString* why);

} // namespace quill
