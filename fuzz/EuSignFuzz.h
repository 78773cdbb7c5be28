#pragma once
// The signature library as the eusign targets use it: initialised once, with an empty trust
// folder, and the fuzz key of keys/ held when asked (its chain is then the only trust).
#include "EUSignCP.h"
#include "FuzzSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

namespace fuzz {

// The committed fuzz key and its password (a throwaway key made for fuzzing alone).
inline const char* const kFuzzKeyPassword = "fuzz-key-1";
inline QString fuzzKeyPath() {
    return QStringLiteral(QUILL_FUZZ_DIR "/keys/fuzz-key.p12");
}

// A private folder for the files a target writes.
inline QTemporaryDir& scratch() {
    static QTemporaryDir dir(QDir(qEnvironmentVariable("QUILLBOX_FUZZ_TMP", QDir::tempPath()))
                                 .filePath(QStringLiteral("eusign-XXXXXX")));
    return dir;
}

inline void initEuSign(bool holdFuzzKey) {
    FUZZ_CHECK(scratch().isValid());
    const QString trust = scratch().filePath(QStringLiteral("trust"));
    QDir().mkpath(trust);
    setenv("QUILLBOX_TRUST", trust.toUtf8().constData(), 1);
    setenv("QUILLBOX_KEY_MEDIA", scratch().filePath(QStringLiteral("media")).toUtf8().constData(),
           1);
    FUZZ_CHECK(EUInitialize() == EU_ERROR_NONE);
    if (holdFuzzKey) {
        EU_CERT_OWNER_INFO info{};
        const uint32_t rc =
            EUReadPrivateKeyFile(fuzzKeyPath().toUtf8().constData(), kFuzzKeyPassword, &info);
        if (rc != EU_ERROR_NONE)
            std::fprintf(stderr, "the fuzz key does not open: %s\n", EUGetErrorDesc(rc));
        FUZZ_CHECK(rc == EU_ERROR_NONE);
        EUFreeCertOwnerInfo(&info);
    }
}

} // namespace fuzz
