#pragma once
// The signature library as the eusign targets use it: initialised once, with an empty trust
// folder, and the fuzz key of keys/ held when asked (its chain is then the only trust).
#include "EUSignCP.h"
#include "FuzzSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <openssl/crypto.h>
#include <sanitizer/lsan_interface.h>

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

// LeakSanitizer does not look inside OpenSSL's secure heap, a mapping of its own: what only
// that heap points at (the random generators' state) would look leaked at the per-input
// leak check. The mapping holding a secure allocation becomes one of the places it scans.
inline void scanSecureHeap() {
    if (!CRYPTO_secure_malloc_initialized())
        return; // secure allocations then come from the ordinary heap
    void* probe = OPENSSL_secure_malloc(1);
    FUZZ_CHECK(probe != nullptr && CRYPTO_secure_allocated(probe) == 1);
    const auto at = reinterpret_cast<std::uintptr_t>(probe);
    OPENSSL_secure_free(probe);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::uintptr_t begin = 0, end = 0;
        char dash = 0;
        fields >> std::hex >> begin >> dash >> end;
        if (begin <= at && at < end) {
            __lsan_register_root_region(reinterpret_cast<void*>(begin), end - begin);
            return;
        }
    }
    FUZZ_CHECK(!"the secure heap's mapping is listed");
}

inline void initEuSign(bool holdFuzzKey) {
    FUZZ_CHECK(scratch().isValid());
    const QString trust = scratch().filePath(QStringLiteral("trust"));
    QDir().mkpath(trust);
    setenv("QUILLBOX_TRUST", trust.toUtf8().constData(), 1);
    setenv("QUILLBOX_KEY_MEDIA", scratch().filePath(QStringLiteral("media")).toUtf8().constData(),
           1);
    FUZZ_CHECK(EUInitialize() == EU_ERROR_NONE);
    scanSecureHeap();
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
