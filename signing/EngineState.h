#pragma once
// The engine's single shared objects: the library table, the key records and the password
// for the next read (key access), the fixed data buffers and the signer record (the
// operations). Private to the engine's .cpp files.
#include "SecretMemory.h"
#include "SignOperations.h"

#include <QString>

#include <cstring>
#include <new>

namespace quill {

// The user's texts of key access, used exactly as written.
namespace msg {
inline const QString M1LibraryInitFailed =
    QStringLiteral("Ошибка инициализации библиотеки EUSignCP.dll. Код ошибки: ");
inline const QString M2CryptoInitFailed =
    QStringLiteral("Ошибка инициализации криптографической библиотеки");
inline const QString M3KeyReadFailed = QStringLiteral("Ошибка при считывании ключа: ");
inline const QString M4KeyReady = QStringLiteral("Ключ готов к работе.");
inline const QString M5KeySerial = QStringLiteral("Ключ № ");
inline const QString M5KeyOwner = QStringLiteral("Владелец: ");
inline const QString M6KeyNotRead = QStringLiteral("Ключ с внешнего носителя не считан.");
inline const QString M7ReadingFromCommandLine = QStringLiteral("Считывание ключа ...");
inline const QString M8ReadingForRequest = QStringLiteral("Считывание ключа...");
inline const QString BadLocation =
    QStringLiteral("Неверно указан параметр \"Расположение ключа\"\r\n"
                   "либо параметр \"Порядковый № устройства\"");
inline const QString BadKeyFile = QStringLiteral("Неверно указано расположения файла с ключем.");
inline const QString EnterPassword = QStringLiteral("Введите пароль к электронному ключу");
inline const QString WrongPassword = QStringLiteral("Пароль не подходит к данному ключу");
inline const QString SetKeyMediaValuesError = QStringLiteral("ошибка функции SetKeyMediaValues : ");
inline const QString CallError = QStringLiteral("Ошибка при вызове ");
// Our description of kLibraryNotLoaded (the library has none to give).
inline const QString LibraryNotLoaded =
    QStringLiteral("Библиотека EUSignCP не загружена или неполна");
} // namespace msg

// The password for the next read and the media record that carries it, in secret memory.
struct KeySecrets {
    char keyPassword[KeyAccess::kKeyPasswordSize];
    EU_KEY_MEDIA keyMedia;
};

struct KeyAccess::State {
    State(const EuLibrary& table, KeyAccessHost& h) : lib(table), host(h) {}
    ~State() {
        wipeRequestPassword();
        freeSecretMemory(secrets, sizeof(KeySecrets));
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void wipeRequestPassword() {
        // Only a buffer this object alone holds is overwritten; a shared one is the caller's.
        if (lastRequestPassword.isDetached() && !lastRequestPassword.isEmpty())
            wipeMemory(lastRequestPassword.data(), sizeof(QChar) * lastRequestPassword.size());
        lastRequestPassword.clear();
    }

    EuLibrary lib;
    bool loaded = lib.complete();
    KeyAccessHost& host;

    // Key access. Without secret memory (no mapping at all) the engine cannot work safely.
    KeySecrets* secrets = [] {
        auto* p = static_cast<KeySecrets*>(allocateSecretMemory(sizeof(KeySecrets)));
        if (!p)
            throw std::bad_alloc();
        return p;
    }();
    char* const keyPassword = secrets->keyPassword;
    EU_KEY_MEDIA& keyMedia = secrets->keyMedia;
    EU_CERT_OWNER_INFO keyOwnerInfo{};
    quint32 lastLibraryError = 0;
    QString lastRequestPassword; // the request's own string, shared with it, wiped when owned
    // Own copies of the owner texts, taken right after each read: the library's texts die
    // with EUFinalize while the filled flag may stay set.
    QString serial, owner, organisation;
    std::optional<qint64> notAfter; // the held certificate's end, when the library tells it
    bool requestMode = false;       // inside a request-mode OpenSigningKey
    KeyRead* read = nullptr;        // the outcome of the OpenSigningKey running
    std::function<void(const QString&, quint32)> requestReport; // see OpenKeyForRequest
};

struct SignOperations::State {
    char dataBuffer[kBufferSize] = {};
    // Signature texts up to kMaxSignatureText bytes and the NUL; data given back up to kMaxData.
    char workBuffer[kMaxSignatureText + 1] = {};
    qsizetype dataOffset = 0; // DataForCryptingPointer = dataBuffer + dataOffset
    quint32 dataBytes = 0;    // DataForCryptingBytes
    // Whether the data range holds the whole data the road was given.
    enum class Data { Whole, TooLong, HasNul, InputCut } data = Data::Whole;
    char* resultText = nullptr;
    uint8_t* resultBytes = nullptr;
    uint32_t resultCount = 0;
    EU_SIGN_INFO signerInfo{};

    const uint8_t* dataPointer() const {
        return reinterpret_cast<const uint8_t*>(dataBuffer + dataOffset);
    }
};

static_assert(sizeof(EU_KEY_MEDIA) == 73, "KeyMedia record is 73 bytes");
static_assert(sizeof(EU_KEY_MEDIA::szPassword) == KeyAccess::kMediaPasswordSize);

} // namespace quill
