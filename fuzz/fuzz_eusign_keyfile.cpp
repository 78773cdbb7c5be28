// The signature library's key-file reading: PKCS#12 bytes opened with a password. The
// answer, the owner information and the held-key state agree; a key that opens signs, its
// signature verifies to what was signed, and reading the same file again gives the same key.
//
// Input: byte 0 the password's length, then the password, then the file's bytes.
#include "EuSignFuzz.h"

#include <QFile>

#include <cstring>
#include <string>

namespace {

const char* const kProbe = "fuzz probe";

bool ownerInfoEmpty(const EU_CERT_OWNER_INFO& info) {
    EU_CERT_OWNER_INFO zero{};
    return std::memcmp(&info, &zero, sizeof info) == 0;
}

uint32_t readKey(const QString& path, const std::string& password, EU_CERT_OWNER_INFO& info) {
    std::memset(&info, 0xA5, sizeof info); // what a caller's stack may hold
    const uint32_t rc = EUReadPrivateKeyFile(path.toUtf8().constData(), password.c_str(), &info);
    FUZZ_CHECK((rc == EU_ERROR_NONE) == (EUIsPrivateKeyReaded() == 1));
    if (rc == EU_ERROR_NONE)
        FUZZ_CHECK(info.bFilled == 1 && info.pszSerial != nullptr);
    else
        FUZZ_CHECK(ownerInfoEmpty(info));
    return rc;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initEuSign(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const size_t passwordLength = std::min<size_t>(data[0] % 80, size - 1);
    // The API takes a NUL-ended password: it ends at the first NUL.
    std::string password(reinterpret_cast<const char*>(data + 1), passwordLength);
    password = password.c_str();
    const QByteArray file(reinterpret_cast<const char*>(data + 1 + passwordLength),
                          qsizetype(size - 1 - passwordLength));

    // A new file each time: the library knows an unchanged file again by its stamp.
    static unsigned counter = 0;
    const QString path =
        fuzz::scratch().filePath(QStringLiteral("key-%1.p12").arg(counter++ % 1000000));
    {
        QFile out(path);
        FUZZ_CHECK(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(out.write(file) == file.size());
    }

    EU_CERT_OWNER_INFO info;
    const uint32_t rc = readKey(path, password, info);
    if (rc == EU_ERROR_NONE) {
        const std::string serial = info.pszSerial;
        EUFreeCertOwnerInfo(&info);

        uint8_t* signedData = nullptr;
        uint32_t signedLength = 0;
        FUZZ_CHECK(EUSignDataInternal(1, reinterpret_cast<const uint8_t*>(kProbe),
                                      uint32_t(std::strlen(kProbe)), nullptr, &signedData,
                                      &signedLength) == EU_ERROR_NONE);
        FUZZ_CHECK(signedData != nullptr && signedLength > 0);
        const std::vector<uint8_t> copy(signedData, signedData + signedLength);
        uint8_t* content = nullptr;
        uint32_t contentLength = 0;
        EU_SIGN_INFO signInfo{};
        // Trust in the key's own chain may be missing; a signature that verifies carries the
        // probe.
        if (EUVerifyDataInternal(nullptr, copy.data(), uint32_t(copy.size()), &content,
                                 &contentLength, &signInfo) == EU_ERROR_NONE) {
            FUZZ_CHECK(std::string(reinterpret_cast<char*>(content), contentLength) == kProbe);
            FUZZ_CHECK(serial == signInfo.pszSerial);
        }
        EUFreeSignInfo(&signInfo);

        // The same file and password again: the same key.
        FUZZ_CHECK(readKey(path, password, info) == EU_ERROR_NONE);
        FUZZ_CHECK(serial == info.pszSerial);
        EUFreeCertOwnerInfo(&info);
    }
    QFile::remove(path);
    return 0;
}
