// The engine's state, its accessors and the library's lifecycle. Key access is in
// KeyAccess.cpp, the sign and verify operations in SignOperations.cpp.
#include "EngineState.h"

#include "AnsiCodec.h"

#include <algorithm>

namespace quill {

using Guard = std::lock_guard<std::recursive_mutex>;

SigningEngine::SigningEngine(const EuLibrary& library, KeyAccessHost& host)
    : d_(std::make_unique<State>(library, host)) {}

SigningEngine::~SigningEngine() = default;

// Wipes the full buffer and not just the length of the current password. The setters call this
// with the lock already held, which the recursive mutex allows.
void SigningEngine::clearKeyPassword() {
    Guard g(mutex_);
    wipeMemory(d_->keyPassword, kKeyPasswordSize);
}

void SigningEngine::setKeyPassword(const QString& text) {
    Guard g(mutex_);
    clearKeyPassword();
    // At most 65 characters, and never more than 65 bytes whatever the code page.
    QByteArray ansi = toAnsi(text.left(kMaxPasswordChars));
    const qsizetype nul = ansi.indexOf('\0');
    // A code page with several bytes per character can turn 65 characters into more than 65 bytes,
    // so the limit is applied again to the converted bytes.
    const qsizetype n = std::min<qsizetype>(nul >= 0 ? nul : ansi.size(), kMaxPasswordChars);
    // No terminator is written after the copy; the end of a shorter password rests on the wipe
    // done just before.
    std::memcpy(d_->keyPassword, ansi.constData(), static_cast<size_t>(n));
    // Freeing a QByteArray does not clear its memory, so the converted copy is wiped by hand.
    wipeMemory(ansi.data(), std::size_t(ansi.size()));
}

// Takes a password already in the ANSI code page, cut at the first NUL or at the limit. The
// caller's bytes are only read, so clearing them stays with the caller.
void SigningEngine::setKeyPasswordBytes(QByteArrayView ansi) {
    Guard g(mutex_);
    clearKeyPassword();
    const qsizetype nul = ansi.indexOf('\0');
    const qsizetype n = std::min<qsizetype>(nul >= 0 ? nul : ansi.size(), kMaxPasswordChars);
    std::memcpy(d_->keyPassword, ansi.data(), static_cast<size_t>(n));
}

// The length is searched within the buffer only, so a missing NUL cannot lead past it. The result
// is a separate copy that clearKeyPassword does not reach.
QByteArray SigningEngine::keyPassword() const {
    Guard g(mutex_);
    return QByteArray(d_->keyPassword, qstrnlen(d_->keyPassword, kKeyPasswordSize));
}

QString SigningEngine::lastRequestPassword() const {
    Guard g(mutex_);
    return d_->lastRequestPassword;
}

quint32 SigningEngine::lastLibraryError() const {
    Guard g(mutex_);
    return d_->lastLibraryError;
}

// A key counts as held when the owner record is filled; there is no separate flag.
bool SigningEngine::keyAvailable() const {
    Guard g(mutex_);
    return d_->keyOwnerInfo.bFilled != 0;
}

QString SigningEngine::keySerial() const {
    Guard g(mutex_);
    return d_->serial;
}

QString SigningEngine::keyOwner() const {
    Guard g(mutex_);
    return d_->owner;
}

QString SigningEngine::keyOrganisation() const {
    Guard g(mutex_);
    return d_->organisation;
}

QString SigningEngine::keyOwnerMessage() const {
    Guard g(mutex_);
    return msg::M5KeySerial + d_->serial + QStringLiteral("\r\n") + msg::M5KeyOwner + d_->owner;
}

QString SigningEngine::initializationErrorMessage(quint32 code) {
    return msg::M1LibraryInitFailed + QString::number(code);
}

quint32 SigningEngine::keyMediaType() const {
    Guard g(mutex_);
    return d_->keyMedia.dwTypeIndex;
}

quint32 SigningEngine::keyMediaDevice() const {
    Guard g(mutex_);
    return d_->keyMedia.dwDevIndex;
}

bool SigningEngine::libraryLoaded() const {
    return d_->loaded;
}

bool SigningEngine::libraryInitialized() const {
    Guard g(mutex_);
    // IsInitialized is called only when the library is loaded, thanks to the order of the two
    // tests.
    return d_->loaded && d_->lib.IsInitialized() != 0;
}

// A missing library is reported through the same number as the library's own errors, so 0 alone
// means success. The code goes to the caller and is not recorded here.
quint32 SigningEngine::initializeLibrary() {
    Guard g(mutex_);
    if (!d_->loaded)
        return kLibraryNotLoaded;
    return d_->lib.Initialize();
}

void SigningEngine::finalizeLibrary() {
    Guard g(mutex_);
    if (d_->loaded)
        d_->lib.Finalize();
}

void SigningEngine::freeOwnerInfo() {
    Guard g(mutex_);
    if (d_->loaded)
        d_->lib.FreeCertOwnerInfo(&d_->keyOwnerInfo);
}

namespace {

// One enumeration call into a zeroed 5001-byte buffer; the name is read within the buffer.
template <typename Call> quint32 enumName(bool loaded, QString* name, Call call) {
    char buffer[SigningEngine::kMediaNameBufferSize] = {};
    const quint32 code = loaded ? call(buffer) : SigningEngine::kLibraryNotLoaded;
    // Ends the text inside the buffer even if the call filled it to the last byte.
    buffer[SigningEngine::kMediaNameBufferSize - 1] = '\0';
    if (name)
        *name = code == 0 ? AnsiTextToString(buffer) : QString();
    return code;
}

} // namespace

quint32 SigningEngine::enumKeyMediaType(quint32 type, QString* name) {
    Guard g(mutex_);
    return enumName(d_->loaded, name,
                    [&](char* buffer) { return d_->lib.EnumKeyMediaTypes(type, buffer); });
}

quint32 SigningEngine::enumKeyMediaDevice(quint32 type, quint32 device, QString* name) {
    Guard g(mutex_);
    return enumName(d_->loaded, name, [&](char* buffer) {
        return d_->lib.EnumKeyMediaDevices(type, device, buffer);
    });
}

QString SigningEngine::errorDescription(quint32 code) const {
    if (!d_->loaded)
        return msg::LibraryNotLoaded;
    return AnsiTextToString(d_->lib.GetErrorDesc(code));
}

} // namespace quill
