/*
 * Answers the signature library's calls from one shared Script and records what was passed in. A
 * test calls reset(), sets codes and data through fake(), gives table() to the engine and
 * afterwards reads the log and the captured arguments. Most pointers handed out lead into static
 * byte arrays here, so they hold only until the next call that refills the same array. A reference
 * obtained from fake() dies with the next reset(), because the whole Script is replaced.
 */
#include "FakeEuLibrary.h"

#include <QThread>

#include <cstring>
#include <memory>

namespace fakeeu {
namespace {

// Created at start-up so that fake() works before the first reset(). It sits behind a pointer
// because the atomics in Script rule out assigning a fresh value over it.
std::unique_ptr<Script> g_script = std::make_unique<Script>();
QByteArray g_desc;
// Serial, owner and organisation of the last good read, in that order. The caller's record points
// into these copies, so later edits to the Script do not disturb it.
QByteArray g_owner[3];
// Shared by the signing calls and VerifyDataInternal: each overwrites what the previous one handed
// out.
QByteArray g_result;

void log(const QString& call) {
    g_script->calls << call;
}

// Marks the library busy while a read runs, to catch two operations overlapping.
struct Busy {
    Busy() {
        // The value before the increment is tested, so non-zero means another read is still
        // inside. The flag stays set until reset().
        if (g_script->inside.fetch_add(1) != 0)
            g_script->overlapped = true;
        // Stretches the read by at least 200 microseconds, so that overlapping reads have time to
        // meet.
        QThread::usleep(200);
    }
    ~Busy() { g_script->inside.fetch_sub(1); }
};

// A function without a scripted code succeeds with 0.
uint32_t codeOf(const char* function) {
    return g_script->codes.value(function, 0);
}

// Both kinds of key read end here. A queued code is used up first, whatever the password: with a
// queue of 24, 0 the first read fails and the second succeeds. Only an empty queue lets the
// password decide.
uint32_t read(const QByteArray& password, EU_CERT_OWNER_INFO* info) {
    Busy busy;
    Script& s = *g_script;
    s.readPasswords << password;
    uint32_t code = s.readQueue.isEmpty() ? s.codeForPassword.value(password, s.defaultReadCode)
                                          : s.readQueue.takeFirst();
    if (code == 0) {
        // With holdKeyOnSuccess off, the read returns 0 yet IsPrivateKeyReaded() gives 0, even if
        // a key was held before.
        s.keyHeld = s.holdKeyOnSuccess;
        g_owner[0] = s.serial;
        g_owner[1] = s.owner;
        g_owner[2] = s.org;
        std::memset(info, 0, sizeof *info);
        info->bFilled = 1;
        info->pszSerial = g_owner[0].data();
        info->pszSubjCN = g_owner[1].data();
        info->pszSubjOrg = g_owner[2].data();
    } else if (!s.keyHeld) {
        // A failed read clears the record only when no key is held. After an earlier good read,
        // the key and the caller's record both stay as they were.
        std::memset(info, 0, sizeof *info);
    }
    return code;
}

uint32_t Initialize() {
    log("EUInitialize");
    // State and return code are scripted apart, so a test can have a 0 result with the library
    // still not initialised.
    if (g_script->initializeWorks)
        g_script->initialized = true;
    return g_script->initializeCode;
}
uint32_t IsInitialized() {
    return g_script->initialized ? 1 : 0;
}
void Finalize() {
    log("EUFinalize");
    g_script->initialized = false;
    // Dropping the key here makes the next failed read clear the caller's record.
    g_script->keyHeld = false;
}
void SetUIMode(int mode) {
    log(QStringLiteral("EUSetUIMode:%1").arg(mode));
}
char* GetErrorDesc(uint32_t code) {
    // A Cyrillic description in Windows-1251: "Ошибка " + code.
    g_desc = QByteArray("\xCE\xF8\xE8\xE1\xEA\xE0 ") + QByteArray::number(code);
    return g_desc.data();
}
uint32_t ReadPrivateKey(EU_KEY_MEDIA* media, EU_CERT_OWNER_INFO* info) {
    // A password that fills the field has no terminator, so the length is bounded by the field
    // size.
    const QByteArray pw(media->szPassword, qstrnlen(media->szPassword, sizeof media->szPassword));
    log(QStringLiteral("EUReadPrivateKey:%1,%2").arg(media->dwTypeIndex).arg(media->dwDevIndex));
    return read(pw, info);
}
uint32_t ReadPrivateKeyFile(const char* fileName, const char* password, EU_CERT_OWNER_INFO* info) {
    g_script->lastFileName = fileName;
    log("EUReadPrivateKeyFile");
    // Unlike the media read, this takes the password up to its terminator with no field limit.
    return read(QByteArray(password), info);
}
uint32_t IsPrivateKeyReaded() {
    return g_script->keyHeld ? 1 : 0;
}
uint32_t EnumKeyMediaTypes(uint32_t type, char* name) {
    const auto& media = g_script->media;
    if (!media.isEmpty()) {
        // A gap in the scripted types ends an enumeration: with types 0 and 2, asking for 1 gives
        // 5.
        if (!media.contains(type))
            return 5;
        std::strcpy(name, media[type].first.constData());
        return 0;
    }
    if (type > 1)
        return 5;
    std::strcpy(name, type == 0 ? "\xD4\xEB\xE5\xF8\xEA\xE0" : "USB"); // "Флешка"
    return 0;
}
uint32_t EnumKeyMediaDevices(uint32_t type, uint32_t device, char* name) {
    const auto& media = g_script->media;
    if (!media.isEmpty()) {
        if (!media.contains(type) || device >= uint32_t(media[type].second.size()))
            return 5;
        std::strcpy(name, media[type].second[int(device)].constData());
        return 0;
    }
    if (device > 0)
        return 5;
    // The final byte is not written, so the caller's buffer must already hold a terminator there.
    std::memset(name, 'x', EU_NAME_BUFFER_SIZE - 1); // fills the whole buffer
    return 0;
}
uint32_t SignDataContinue(const uint8_t* data, uint32_t length) {
    log("EUSignDataContinue");
    // Each call replaces the captured bytes, so only the last portion remains. The explicit length
    // keeps zero bytes inside the data.
    g_script->lastData = QByteArray(reinterpret_cast<const char*>(data), length);
    return codeOf("EUSignDataContinue");
}
// Text and bytes point at the same buffer, and the count leaves out the terminator: 9 for
// "SIGNATURE". They are filled in even when the scripted code is an error.
uint32_t hand(const char* function, char** text, uint8_t** bytes, uint32_t* count) {
    log(function);
    g_result = g_script->signText;
    *text = g_result.data();
    *bytes = reinterpret_cast<uint8_t*>(g_result.data());
    *count = static_cast<uint32_t>(g_result.size());
    return codeOf(function);
}
uint32_t SignDataEnd(char** text, uint8_t** bytes, uint32_t* count) {
    return hand("EUSignDataEnd", text, bytes, count);
}
uint32_t SignDataInternal(int flag, const uint8_t* data, uint32_t length, char** text,
                          uint8_t** bytes, uint32_t* count) {
    g_script->lastData = QByteArray(reinterpret_cast<const char*>(data), length);
    // One call leaves two log entries, this one with the flag and a bare one from hand(). Counting
    // by "EUSignDataInternal" gives 2, by "EUSignDataInternal:" gives 1.
    log(QStringLiteral("EUSignDataInternal:%1").arg(flag));
    return hand("EUSignDataInternal", text, bytes, count);
}
uint32_t VerifyDataBegin(const char* text, const uint8_t* sign, uint32_t length) {
    log("EUVerifyDataBegin");
    g_script->lastSignText = text;
    // Only the text form of a signature is accepted. Passing bytes or a length gives 99 whatever
    // the script says.
    return sign == nullptr && length == 0 ? codeOf("EUVerifyDataBegin") : 99;
}
uint32_t VerifyDataContinue(const uint8_t* data, uint32_t length) {
    log("EUVerifyDataContinue");
    g_script->lastData = QByteArray(reinterpret_cast<const char*>(data), length);
    return codeOf("EUVerifyDataContinue");
}
uint32_t VerifyDataEnd(EU_SIGN_INFO* info) {
    log("EUVerifyDataEnd");
    *info = g_script->signInfo;
    return codeOf("EUVerifyDataEnd");
}
uint32_t VerifyDataInternal(const char* text, const uint8_t* sign, uint32_t length, uint8_t** data,
                            uint32_t* dataLength, EU_SIGN_INFO* info) {
    log("EUVerifyDataInternal");
    g_script->lastSignText = text;
    // This return comes before the outputs are touched, though the call and its text are already
    // recorded.
    if (sign != nullptr || length != 0)
        return 99;
    g_result = g_script->returnedData;
    *data = reinterpret_cast<uint8_t*>(g_result.data());
    *dataLength = static_cast<uint32_t>(g_result.size());
    *info = g_script->signInfo;
    return codeOf("EUVerifyDataInternal");
}
void FreeSignInfo(EU_SIGN_INFO*) {
    log("EUFreeSignInfo");
}
// Nothing needs releasing, since the record's strings belong to g_owner. The log shows whether the
// engine made the call.
void FreeCertOwnerInfo(EU_CERT_OWNER_INFO*) {
    log("EUFreeCertOwnerInfo");
}
const char* GetServiceNote() {
    // Points into the Script itself, so reset() or a change of serviceNote invalidates it.
    return g_script->serviceNote.constData();
}

} // namespace

Script& fake() {
    return *g_script;
}

// No read may be running: a Busy that outlives the swap would take the new Script's counter to -1.
void reset() {
    g_script = std::make_unique<Script>();
}

// Prefixes can overlap: "EUReadPrivateKey" also counts file reads, while "EUReadPrivateKey:"
// counts media reads alone.
int callCount(const QString& prefix) {
    int n = 0;
    for (const QString& c : g_script->calls)
        n += c.startsWith(prefix) ? 1 : 0;
    return n;
}

// Every table returned acts on the same Script, so engines built from separate tables share state
// and log.
quill::EuLibrary table() {
    quill::EuLibrary t;
    t.Initialize = Initialize;
    t.IsInitialized = IsInitialized;
    t.Finalize = Finalize;
    t.SetUIMode = SetUIMode;
    t.GetErrorDesc = GetErrorDesc;
    t.ReadPrivateKey = ReadPrivateKey;
    t.ReadPrivateKeyFile = ReadPrivateKeyFile;
    t.IsPrivateKeyReaded = IsPrivateKeyReaded;
    t.EnumKeyMediaTypes = EnumKeyMediaTypes;
    t.EnumKeyMediaDevices = EnumKeyMediaDevices;
    t.SignDataContinue = SignDataContinue;
    t.SignDataEnd = SignDataEnd;
    t.SignDataInternal = SignDataInternal;
    t.VerifyDataBegin = VerifyDataBegin;
    t.VerifyDataContinue = VerifyDataContinue;
    t.VerifyDataEnd = VerifyDataEnd;
    t.VerifyDataInternal = VerifyDataInternal;
    t.FreeSignInfo = FreeSignInfo;
    t.FreeCertOwnerInfo = FreeCertOwnerInfo;
    t.GetServiceNote = GetServiceNote;
    return t;
}

} // namespace fakeeu
