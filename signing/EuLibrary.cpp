/*
 * Loads the signature library at run time and fills a table of its functions. The path comes from
 * the environment or from the place beside the program. The library is opened, each name is looked
 * up into a local table, and that table is handed over only when complete() accepts it. On failure
 * the caller's table is left empty and the reason is given, so complete() alone tells a usable
 * table from an unusable one.
 */
#include "EuLibrary.h"

#include "EuLibraryPlace.h"
#include "SharedLibrary.h"

namespace quill {

// GetServiceNote and GetOwnCertNotAfter are left out: they may be null in a complete table and
// must be tested before a call.
bool EuLibrary::complete() const {
    return Initialize && IsInitialized && Finalize && SetUIMode && GetErrorDesc && ReadPrivateKey &&
           ReadPrivateKeyFile && IsPrivateKeyReaded && EnumKeyMediaTypes && EnumKeyMediaDevices &&
           SignDataContinue && SignDataEnd && SignDataInternal && VerifyDataBegin &&
           VerifyDataContinue && VerifyDataEnd && VerifyDataInternal && FreeSignInfo &&
           FreeCertOwnerInfo;
}

namespace {

// Resolves one function; false (and the name in *missing) when the library lacks it.
template <typename Fn> bool resolve(void* handle, const char* name, Fn* slot, QString* missing) {
    *slot = reinterpret_cast<Fn>(sharedlib::symbol(handle, name));
    // The first missing name is kept; later ones find the text already filled.
    if (!*slot && missing->isEmpty())
        *missing = QString::fromLatin1(name);
    return *slot != nullptr;
}

} // namespace

QString defaultEuLibraryPath() {
    // A path set here is taken as it is, with no check that the file exists.
    const QByteArray env = qgetenv("QUILLBOX_EUSIGN");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    return euLibraryBesideProgram();
}

bool loadEuLibrary(const QString& path, EuLibrary* table, QString* why) {
    *table = EuLibrary{};
    QString reason;
    // The handle stays open for the life of the process, like the vendor's DLL.
    std::string err;
    void* handle = sharedlib::open(path.toUtf8().toStdString(), &err);
    if (!handle) {
        reason = QString::fromStdString(err);
        if (why)
            *why = reason;
        return false;
    }
    EuLibrary t;
    // The results are not looked at one by one: complete() judges the whole table below, and
    // reason then holds the first name not found.
    resolve(handle, "EUInitialize", &t.Initialize, &reason);
    resolve(handle, "EUIsInitialized", &t.IsInitialized, &reason);
    resolve(handle, "EUFinalize", &t.Finalize, &reason);
    resolve(handle, "EUSetUIMode", &t.SetUIMode, &reason);
    resolve(handle, "EUGetErrorDesc", &t.GetErrorDesc, &reason);
    resolve(handle, "EUReadPrivateKey", &t.ReadPrivateKey, &reason);
    resolve(handle, "EUReadPrivateKeyFile", &t.ReadPrivateKeyFile, &reason);
    resolve(handle, "EUIsPrivateKeyReaded", &t.IsPrivateKeyReaded, &reason);
    resolve(handle, "EUEnumKeyMediaTypes", &t.EnumKeyMediaTypes, &reason);
    resolve(handle, "EUEnumKeyMediaDevices", &t.EnumKeyMediaDevices, &reason);
    resolve(handle, "EUSignDataContinue", &t.SignDataContinue, &reason);
    resolve(handle, "EUSignDataEnd", &t.SignDataEnd, &reason);
    resolve(handle, "EUSignDataInternal", &t.SignDataInternal, &reason);
    resolve(handle, "EUVerifyDataBegin", &t.VerifyDataBegin, &reason);
    resolve(handle, "EUVerifyDataContinue", &t.VerifyDataContinue, &reason);
    resolve(handle, "EUVerifyDataEnd", &t.VerifyDataEnd, &reason);
    resolve(handle, "EUVerifyDataInternal", &t.VerifyDataInternal, &reason);
    resolve(handle, "EUFreeSignInfo", &t.FreeSignInfo, &reason);
    resolve(handle, "EUFreeCertOwnerInfo", &t.FreeCertOwnerInfo, &reason);
    if (!t.complete()) {
        // Nothing of a half library is kept: the table stays empty.
        sharedlib::close(handle);
        if (why)
            *why = path + QStringLiteral(": no function ") + reason;
        return false;
    }
    // Looked up after the check and without resolve, so that their absence is no failure.
    t.GetServiceNote =
        reinterpret_cast<decltype(t.GetServiceNote)>(sharedlib::symbol(handle, "EUGetServiceNote"));
    t.GetOwnCertNotAfter = reinterpret_cast<PEU_GET_OWN_CERT_NOT_AFTER>(
        sharedlib::symbol(handle, "EUGetOwnCertNotAfter"));
    *table = t;
    // Clears a reason left from an earlier call.
    if (why)
        why->clear();
    return true;
}

} // namespace quill
