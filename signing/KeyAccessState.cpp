// Key access's state, its accessors and the library's lifecycle; the reads are in
// KeyAccess.cpp.
#include "EngineState.h"

#include "AnsiCodec.h"
#include "Journal.h"

#include <algorithm>

namespace quill {

using Guard = std::lock_guard<std::recursive_mutex>;

KeyAccess::KeyAccess(const EuLibrary& library, KeyAccessHost& host)
    : d_(std::make_unique<State>(library, host)) {}

// Defaulted here and not in the header, because the unique_ptr can destroy State only where State
// is a complete type.
KeyAccess::~KeyAccess() = default;

void KeyAccess::clearKeyPassword() {
    Guard g(mutex_);
    wipeMemory(d_->keyPassword, kKeyPasswordSize);
}

void KeyAccess::setKeyPassword(const QString& text) {
    Guard g(mutex_);
    // Clearing first is what ends the password: at most 65 bytes go into 66 zeroed ones, so a NUL
    // follows, and a shorter password keeps no tail of the former one. The nested lock is possible
    // because the mutex is recursive.
    clearKeyPassword();
    // At most 65 characters, and never more than 65 bytes whatever the code page.
    QByteArray ansi = toAnsi(text.left(kMaxPasswordChars));
    // The cut to 65 is made again on bytes: 40 characters of two bytes each pass the character
    // limit but give 80 bytes, of which 65 are copied.
    const qsizetype nul = ansi.indexOf('\0');
    const qsizetype n = std::min<qsizetype>(nul >= 0 ? nul : ansi.size(), kMaxPasswordChars);
    std::memcpy(d_->keyPassword, ansi.constData(), static_cast<size_t>(n));
    // The converted copy is wiped over its full size, including bytes beyond the cut; the caller's
    // QString is untouched.
    wipeMemory(ansi.data(), std::size_t(ansi.size()));
}

void KeyAccess::setKeyPasswordBytes(QByteArrayView ansi) {
    Guard g(mutex_);
    clearKeyPassword();
    const qsizetype nul = ansi.indexOf('\0');
    const qsizetype n = std::min<qsizetype>(nul >= 0 ? nul : ansi.size(), kMaxPasswordChars);
    std::memcpy(d_->keyPassword, ansi.data(), static_cast<size_t>(n));
}

QByteArray KeyAccess::keyPassword() const {
    Guard g(mutex_);
    // A deep copy, so a later wipe of the buffer does not reach it. The length search is bounded
    // by the buffer size.
    return QByteArray(d_->keyPassword, qstrnlen(d_->keyPassword, kKeyPasswordSize));
}

QString KeyAccess::lastRequestPassword() const {
    Guard g(mutex_);
    return d_->lastRequestPassword;
}

quint32 KeyAccess::lastLibraryError() const {
    Guard g(mutex_);
    return d_->lastLibraryError;
}

// Reads State without taking the engine lock, so the caller must hold it. The order is engine
// lock, then factsMutex_; the getters take factsMutex_ alone and so never wait for a library call.
void KeyAccess::publishFacts() {
    const State& s = *d_;
    std::lock_guard lock(factsMutex_);
    facts_.available = s.keyOwnerInfo.bFilled != 0;
    facts_.serial = s.serial;
    facts_.owner = s.owner;
    facts_.organisation = s.organisation;
    // The end date is published only with a filled owner record, so a date left in State by an
    // earlier key is not shown.
    facts_.notAfter = s.keyOwnerInfo.bFilled != 0 ? s.notAfter : std::nullopt;
}

std::optional<qint64> KeyAccess::keyNotAfter() const {
    std::lock_guard lock(factsMutex_);
    return facts_.notAfter;
}

bool KeyAccess::keyAvailable() const {
    std::lock_guard lock(factsMutex_);
    return facts_.available;
}

QString KeyAccess::keySerial() const {
    std::lock_guard lock(factsMutex_);
    return facts_.serial;
}

QString KeyAccess::keyOwner() const {
    std::lock_guard lock(factsMutex_);
    return facts_.owner;
}

QString KeyAccess::keyOrganisation() const {
    std::lock_guard lock(factsMutex_);
    return facts_.organisation;
}

// Reads the fields directly: both then come from one publication, and calling keySerial() here
// would lock the non-recursive factsMutex_ twice.
QString KeyAccess::keyOwnerMessage() const {
    std::lock_guard lock(factsMutex_);
    return msg::M5KeySerial + facts_.serial + QStringLiteral("\r\n") + msg::M5KeyOwner +
           facts_.owner;
}

QString KeyAccess::initializationErrorMessage(quint32 code) {
    return msg::M1LibraryInitFailed + QString::number(code);
}

quint32 KeyAccess::keyMediaType() const {
    Guard g(mutex_);
    return d_->keyMedia.dwTypeIndex;
}

quint32 KeyAccess::keyMediaDevice() const {
    Guard g(mutex_);
    return d_->keyMedia.dwDevIndex;
}

bool KeyAccess::libraryLoaded() const {
    return d_->loaded;
}

bool KeyAccess::libraryInitialized() const {
    Guard g(mutex_);
    // The order matters: the function pointer is called only once the table is known to be
    // complete.
    return d_->loaded && d_->lib.IsInitialized() != 0;
}

quint32 KeyAccess::initializeLibrary() {
    Guard g(mutex_);
    if (!d_->loaded)
        return kLibraryNotLoaded;
    return d_->lib.Initialize();
}

void KeyAccess::finalizeLibrary() {
    Guard g(mutex_);
    if (d_->loaded)
        d_->lib.Finalize();
    publishFacts(); // the library may clear the owner record
}

void KeyAccess::freeOwnerInfo() {
    Guard g(mutex_);
    if (d_->loaded)
        d_->lib.FreeCertOwnerInfo(&d_->keyOwnerInfo);
    // Published after the library call, since the flag is taken from the record that call was
    // given; the other order would keep showing its former state.
    publishFacts();
}

namespace {

// One enumeration call into a zeroed 5001-byte buffer; the name is read within the buffer.
template <typename Call> quint32 enumName(bool loaded, QString* name, Call call) {
    char buffer[KeyAccess::kMediaNameBufferSize] = {};
    const quint32 code = loaded ? call(buffer) : KeyAccess::kLibraryNotLoaded;
    // Forces an end even if the library filled all 5001 bytes, so the conversion stops inside the
    // buffer.
    buffer[KeyAccess::kMediaNameBufferSize - 1] = '\0';
    // The caller may pass null to learn only the code; on failure the name is emptied, so no
    // earlier text survives in it.
    if (name)
        *name = code == 0 ? AnsiTextToString(buffer) : QString();
    return code;
}

} // namespace

quint32 KeyAccess::enumKeyMediaType(quint32 type, QString* name) {
    Guard g(mutex_);
    return enumName(d_->loaded, name,
                    [&](char* buffer) { return d_->lib.EnumKeyMediaTypes(type, buffer); });
}

quint32 KeyAccess::enumKeyMediaDevice(quint32 type, quint32 device, QString* name) {
    Guard g(mutex_);
    return enumName(d_->loaded, name, [&](char* buffer) {
        return d_->lib.EnumKeyMediaDevices(type, device, buffer);
    });
}

const EuLibrary& KeyAccess::library() const {
    return d_->lib;
}

quint32 KeyAccess::noteLibraryError(quint32 code) {
    Guard g(mutex_);
    // Stores and returns in one step, so a library call can be wrapped in it and its code still
    // tested.
    return d_->lastLibraryError = code;
}

void KeyAccess::journalServiceNote() {
    // This function is tested by itself, not through the loaded flag; a null or empty note writes
    // nothing.
    const char* note = d_->lib.GetServiceNote ? d_->lib.GetServiceNote() : nullptr;
    if (note && *note)
        d_->host.journal().writeJournal(AnsiTextToString(note));
}

QString KeyAccess::errorDescription(quint32 code) const {
    // With an incomplete table the description function may be absent, so every code gets the same
    // text.
    if (!d_->loaded)
        return msg::LibraryNotLoaded;
    return AnsiTextToString(d_->lib.GetErrorDesc(code));
}

} // namespace quill
