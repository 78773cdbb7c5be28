// The data buffers and the four sign and verify operations, with the signer's text.
#include "EngineState.h"

#include "AnsiCodec.h"
#include "TextConv.h"

#include <QDateTime>

#include <algorithm>
#include <iterator>

namespace quill {

using Guard = std::lock_guard<std::recursive_mutex>;

namespace {

// Copies at most `limit` bytes of `bytes`, stopping at a NUL; returns the count copied.
qsizetype copyText(char* dst, const QByteArray& bytes, qsizetype limit) {
    // The count is the nearest of three ends: the first NUL, the end of the bytes, the limit.
    // "ab", NUL, "cd" with a limit of 20480 copies 2 bytes. No terminator is written, so the
    // caller has to provide one.
    const qsizetype nul = bytes.indexOf('\0');
    const qsizetype n = std::min<qsizetype>(nul >= 0 ? nul : bytes.size(), limit);
    std::memcpy(dst, bytes.constData(), static_cast<size_t>(n));
    return n;
}

// The seventeen text fields of SignerInfo, in the record's order.
struct Field {
    const char* name;
    // A pointer to member, so the table holds no record of its own and is applied to one with
    // info.*f.text.
    char* EU_SIGN_INFO::*text;
};
// BuildSignerInfoJson walks this table from top to bottom, so the order here is the order of the
// lines in the signer's text, and each name is printed as it stands.
constexpr Field kSignerFields[] = {
    {"Issuer", &EU_SIGN_INFO::pszIssuer},
    {"IssuerCN", &EU_SIGN_INFO::pszIssuerCN},
    {"Serial", &EU_SIGN_INFO::pszSerial},
    {"Subject", &EU_SIGN_INFO::pszSubject},
    {"SubjectCN", &EU_SIGN_INFO::pszSubjCN},
    {"SubjectOrg", &EU_SIGN_INFO::pszSubjOrg},
    {"SubjectOrgUnit", &EU_SIGN_INFO::pszSubjOrgUnit},
    {"SubjectTitle", &EU_SIGN_INFO::pszSubjTitle},
    {"SubjectState", &EU_SIGN_INFO::pszSubjState},
    {"SubjectLocality", &EU_SIGN_INFO::pszSubjLocality},
    {"SubjectFullName", &EU_SIGN_INFO::pszSubjFullName},
    {"SubjectAddress", &EU_SIGN_INFO::pszSubjAddress},
    {"SubjectPhone", &EU_SIGN_INFO::pszSubjPhone},
    {"SubjectEMail", &EU_SIGN_INFO::pszSubjEMail},
    {"SubjectDNS", &EU_SIGN_INFO::pszSubjDNS},
    {"SubjectEDRPOUCode", &EU_SIGN_INFO::pszSubjEDRPOUCode},
    {"SubjectDRFOCode", &EU_SIGN_INFO::pszSubjDRFOCode},
};

// The library's names of the calls, in LibraryCall's order.
constexpr const char* kCallNames[] = {"",
                                      "EUSignDataContinue",
                                      "EUSignDataEnd",
                                      "EUSignDataInternal",
                                      "EUVerifyDataBegin",
                                      "EUVerifyDataContinue",
                                      "EUVerifyDataEnd",
                                      "EUVerifyDataInternal"};
// failure() indexes the names by the enum value, with the empty string standing for None. This
// stops the build when a call is added at the end of one list only; it compares counts, so two
// names swapped would still pass.
static_assert(std::size(kCallNames) == static_cast<size_t>(LibraryCall::VerifyDataInternal) + 1);

OperationResult succeeded() {
    OperationResult r;
    r.ok = true;
    return r;
}

QString line(const QString& name, const QString& value) {
    return u'"' + name + QStringLiteral("\":\"") + value + u'"';
}

QString signingTime(const EU_SYSTEMTIME& t) {
    // Field by field as a calendar date and time, no time-zone conversion.
    const QDateTime when(QDate(t.wYear, t.wMonth, t.wDay),
                         QTime(t.wHour, t.wMinute, t.wSecond, t.wMilliseconds));
    return regionalDateTimeOrDate(when);
}

} // namespace

// Only a reference to the key access is kept, so that object has to outlive this one.
// SigningEngine ensures it by naming KeyAccess first among its bases: it is built earlier and
// destroyed later.
SignOperations::SignOperations(KeyAccess& keys) : keys_(keys), d_(std::make_unique<State>()) {}

// Defined here, where State is a complete type, because destroying the unique_ptr needs one.
SignOperations::~SignOperations() = default;

// Builds the outcome of a library call that returned an error: ok keeps its default of false, and
// the description is looked up from the code through the key access.
OperationResult SignOperations::failure(LibraryCall call, quint32 code) const {
    OperationResult r;
    r.failedCall = call;
    r.code = code;
    r.description = keys_.errorDescription(code);
    r.message = msg::CallError + QLatin1String(kCallNames[static_cast<int>(call)]) +
                QStringLiteral("() : ") + QString::number(code) + QStringLiteral(" : ") +
                r.description;
    return r;
}

namespace {

// Why data or a signature text is refused before it reaches the library.
enum class Refusal { TooLong, HasNul, SignatureTooLong, SignatureHasNul };

QString refusalOutcome(bool signing) {
    return signing ? QStringLiteral("ЭЦП не сформирована.") : QStringLiteral("ЭЦП не проверена.");
}

// "Данные для ЭЦП длиннее 20480 байт: ЭЦП не сформирована." and kin.
QString dataRefusedText(Refusal why, bool signing) {
    const QString outcome = refusalOutcome(signing);
    switch (why) {
    case Refusal::TooLong:
        return SignOperations::dataTooLongText(signing);
    case Refusal::HasNul:
        return QStringLiteral("Данные для ЭЦП содержат символ с кодом 0: ") + outcome;
    case Refusal::SignatureTooLong:
        return QStringLiteral("Текст ЭЦП длиннее %1 байт: ")
                   .arg(SignOperations::kMaxSignatureText) +
               outcome;
    case Refusal::SignatureHasNul:
        return QStringLiteral("Текст ЭЦП содержит символ с кодом 0: ") + outcome;
    }
    // The switch returns for each Refusal value; this return only serves a value outside the
    // enumeration.
    return outcome;
}

// failedCall stays None because no call failed, so a refusal is told from other outcomes by code,
// kDataRefused. With no call to name, message and description carry the same text.
OperationResult refused(Refusal why, bool signing) {
    OperationResult r;
    r.code = SignOperations::kDataRefused;
    r.description = dataRefusedText(why, signing);
    r.message = r.description;
    return r;
}

} // namespace

QString SignOperations::dataTooLongText(bool signing) {
    return QStringLiteral("Данные для ЭЦП длиннее %1 байт: ").arg(kMaxData) +
           refusalOutcome(signing);
}

// Looks only at the mark left by the last load and does not measure the data again. TooLong and
// InputCut give the same text; the difference between them matters in prepareVerification.
// *refusal is written only when the answer is true.
bool SignOperations::refusesData(bool signing, OperationResult* refusal) const {
    switch (d_->data) {
    case State::Data::Whole:
        return false;
    case State::Data::HasNul:
        *refusal = refused(Refusal::HasNul, signing);
        return true;
    case State::Data::TooLong:
    case State::Data::InputCut:
        *refusal = refused(Refusal::TooLong, signing);
        return true;
    }
    return false;
}

// A NUL is tested first, so a text that both holds one and is too long is reported for the NUL.
// The limit is inclusive: 50000 bytes pass, 50001 are refused. Signing is passed as false because
// only verifications take a signature text.
bool SignOperations::refusesSignature(const QByteArray& ansi, OperationResult* refusal) {
    if (ansi.contains('\0'))
        *refusal = refused(Refusal::SignatureHasNul, false);
    else if (ansi.size() > kMaxSignatureText)
        *refusal = refused(Refusal::SignatureTooLong, false);
    else
        return false;
    return true;
}

void SignOperations::LoadDataText(const QString& text) {
    Guard g(keys_.lock());
    State& s = *d_;
    // The limits count bytes in the ANSI code page, so the text is converted before it is
    // measured.
    const QByteArray ansi = toAnsi(text);
    // The buffer still gets what it can hold (the verbose journal shows it), but a text that
    // does not fit whole is marked and never handed over.
    s.data = ansi.contains('\0')      ? State::Data::HasNul
             : ansi.size() > kMaxData ? State::Data::TooLong
                                      : State::Data::Whole;
    const qsizetype n = copyText(s.dataBuffer, ansi, kMaxData);
    // A text of 20481 bytes is marked TooLong, 20480 of them are copied, and the NUL lands at
    // index 20480, the last place in the buffer.
    s.dataBuffer[n] = '\0';
    s.dataOffset = 0;
    s.dataBytes = static_cast<quint32>(n);
}

// Takes the bytes as they are: a NUL among them does not change the mark, which depends on lengths
// alone.
void SignOperations::loadDataBytes(QByteArrayView bytes, int offset, int count) {
    Guard g(keys_.lock());
    State& s = *d_;
    const qsizetype n = std::min<qsizetype>(bytes.size(), kBufferSize);
    std::memcpy(s.dataBuffer, bytes.data(), static_cast<size_t>(n));
    // Input that fills the buffer leaves no room for a terminator, so the end of the data is given
    // by dataBytes and not by a NUL.
    if (n < kBufferSize)
        s.dataBuffer[n] = '\0';
    // Keeps the range inside the copied bytes. With 100 bytes, offset 90 and count 30, rest is 10
    // and dataBytes becomes 10; an offset of 120 is pulled back to 100 and leaves an empty range.
    s.dataOffset = std::clamp<qsizetype>(offset, 0, n);
    const qsizetype rest = n - s.dataOffset;
    s.dataBytes = static_cast<quint32>(count < 0 ? rest : std::min<qsizetype>(count, rest));
    // The length asked for, before trimming to the buffer, is what is held against kMaxData. For
    // 20481 bytes taken to the end, offset 0 asks for 20481 and is TooLong, while offset 1 asks
    // for 20480 and is Whole.
    const qsizetype asked = count < 0 ? bytes.size() - s.dataOffset : count;
    // InputCut is tested first because it is the stronger mark: it also stops verifications that
    // take their data from the signed text.
    s.data = bytes.size() > kBufferSize ? State::Data::InputCut
             : asked > kMaxData         ? State::Data::TooLong
                                        : State::Data::Whole;
}

// Returns a copy of the current range, made by length, so it may hold NULs and stays valid after
// the next load.
QByteArray SignOperations::loadedData() const {
    Guard g(keys_.lock());
    return QByteArray(d_->dataBuffer + d_->dataOffset, d_->dataBytes);
}

quint32 SignOperations::dataForCryptingBytes() const {
    Guard g(keys_.lock());
    return d_->dataBytes;
}

// The missing library is recorded like an error of its own calls, and the outcome names the call
// that would have come first.
bool SignOperations::notLoaded(LibraryCall first, OperationResult* stop) {
    if (keys_.libraryLoaded())
        return false;
    *stop = failure(first, keys_.noteLibraryError(KeyAccess::kLibraryNotLoaded));
    return true;
}

// Signs in two calls: SignDataContinue takes the data, SignDataEnd gives the signature. The engine
// lock is held across both, so no other thread can load data or start an operation between them.
OperationResult SignOperations::SignExternal(QString* signature) {
    Guard g(keys_.lock());
    State& s = *d_;
    const EuLibrary& lib = keys_.library();
    quint32 code = 0;
    OperationResult stop;
    // The data is judged before the library is looked for, so data that is too long is reported as
    // refused even when no library is loaded.
    if (refusesData(true, &stop) || notLoaded(LibraryCall::SignDataContinue, &stop))
        return stop;
    code = keys_.noteLibraryError(lib.SignDataContinue(s.dataPointer(), s.dataBytes));
    if (code != 0)
        return failure(LibraryCall::SignDataContinue, code);
    // Drops the pointer left by an earlier operation, so an old result cannot be taken for this
    // one.
    s.resultText = nullptr;
    code = keys_.noteLibraryError(lib.SignDataEnd(&s.resultText, &s.resultBytes, &s.resultCount));
    if (code != 0)
        return failure(LibraryCall::SignDataEnd, code);
    keys_.journalServiceNote();
    if (signature)
        *signature = AnsiTextToString(s.resultText);
    return succeeded();
}

// Signs in one call whose result is the signed text itself. Checks, locking and the clearing of
// the old pointer follow SignExternal.
OperationResult SignOperations::SignInternal(QString* signedText) {
    Guard g(keys_.lock());
    State& s = *d_;
    const EuLibrary& lib = keys_.library();
    quint32 code = 0;
    OperationResult stop;
    if (refusesData(true, &stop) || notLoaded(LibraryCall::SignDataInternal, &stop))
        return stop;
    s.resultText = nullptr;
    code = keys_.noteLibraryError(lib.SignDataInternal(
        -1, s.dataPointer(), s.dataBytes, &s.resultText, &s.resultBytes, &s.resultCount));
    if (code != 0)
        return failure(LibraryCall::SignDataInternal, code);
    keys_.journalServiceNote();
    if (signedText)
        *signedText = AnsiTextToString(s.resultText);
    return succeeded();
}

// Clears only the flags. With bFilled at 0 BuildSignerInfoJson gives an empty text, so the signer
// of an earlier verification is not shown again.
void SignOperations::resetSignerInfo() {
    d_->signerInfo.bFilled = 0;
    d_->signerInfo.bTime = 0;
    d_->signerInfo.bTimeStamp = 0;
}

void SignOperations::putInWorkBuffer(const QByteArray& ansi) {
    // Zero-filled first, so the text always ends with a NUL inside the buffer.
    std::memset(d_->workBuffer, 0, sizeof d_->workBuffer);
    copyText(d_->workBuffer, ansi, kMaxSignatureText);
}

// Other marks on the loaded data are not looked at here: UnSignExternal may still load its data
// after the first call, and UnSignInternal takes it from the signed text. Nothing is reset or
// copied until the checks have passed.
bool SignOperations::prepareVerification(const QString& text, LibraryCall first,
                                         OperationResult* stop) {
    State& s = *d_;
    const QByteArray ansi = toAnsi(text);
    // A road's input cut at the buffer: even a signed text inside it is refused.
    if (s.data == State::Data::InputCut ? refusesData(false, stop) : refusesSignature(ansi, stop))
        return false;
    if (notLoaded(first, stop))
        return false;
    resetSignerInfo();
    putInWorkBuffer(ansi);
    return true;
}

OperationResult SignOperations::UnSignExternal(const QString& signatureText,
                                               QString* signerInfoText,
                                               const std::function<bool()>& dataAfterBegin) {
    // The lock is recursive and held to the end, so dataAfterBegin can call loadDataBytes on this
    // same thread without blocking.
    Guard g(keys_.lock());
    State& s = *d_;
    const EuLibrary& lib = keys_.library();
    quint32 code = 0;
    OperationResult refusal;
    if (!prepareVerification(signatureText, LibraryCall::VerifyDataBegin, &refusal))
        return refusal;
    code = keys_.noteLibraryError(lib.VerifyDataBegin(s.workBuffer, nullptr, 0));
    if (code != 0)
        return failure(LibraryCall::VerifyDataBegin, code);
    if (dataAfterBegin && !dataAfterBegin()) {
        // An abandoned outcome has ok false, code 0 and failedCall None; the abandoned flag alone
        // tells the caller what happened.
        OperationResult abandoned;
        abandoned.abandoned = true;
        return abandoned;
    }
    // The library has begun; the data it would have got in part is not handed over at all.
    if (refusesData(false, &refusal))
        return refusal;
    // The range is read only now, after the hook, so data loaded by dataAfterBegin is what gets
    // verified.
    code = keys_.noteLibraryError(lib.VerifyDataContinue(s.dataPointer(), s.dataBytes));
    if (code != 0)
        return failure(LibraryCall::VerifyDataContinue, code);
    code = keys_.noteLibraryError(lib.VerifyDataEnd(&s.signerInfo));
    if (code != 0)
        return failure(LibraryCall::VerifyDataEnd, code);
    // Built even when the caller wants no text, because building it also returns the signer record
    // to the library.
    const QString text = BuildSignerInfoJson();
    if (signerInfoText)
        *signerInfoText = text;
    return succeeded();
}

OperationResult SignOperations::UnSignInternal(const QString& signedText, QByteArray* data,
                                               QString* signerInfoText) {
    Guard g(keys_.lock());
    State& s = *d_;
    const EuLibrary& lib = keys_.library();
    quint32 code = 0;
    OperationResult refusal;
    if (!prepareVerification(signedText, LibraryCall::VerifyDataInternal, &refusal))
        return refusal;
    // Both are cleared because the code below reads the pointer and the count together to decide
    // whether data came back.
    s.resultBytes = nullptr;
    s.resultCount = 0;
    code = keys_.noteLibraryError(lib.VerifyDataInternal(s.workBuffer, nullptr, 0, &s.resultBytes,
                                                         &s.resultCount, &s.signerInfo));
    if (code != 0)
        return failure(LibraryCall::VerifyDataInternal, code);
    // Comes before the length check, so the signer record is released on the refusal path too.
    const QString text = BuildSignerInfoJson();
    // The data given back stays in WorkBuffer; more than kMaxData bytes would be cut there.
    std::memset(s.workBuffer, 0, sizeof s.workBuffer);
    // The library has accepted the signature by now, yet the outcome is a refusal, and neither
    // *data nor *signerInfoText is written.
    if (s.resultBytes && s.resultCount > static_cast<uint32_t>(kMaxData))
        return refused(Refusal::TooLong, false);
    // A null pointer counts as no data whatever the count says, and the caller then gets an empty
    // array.
    const qsizetype n = s.resultBytes ? static_cast<qsizetype>(s.resultCount) : 0;
    if (n > 0)
        std::memcpy(s.workBuffer, s.resultBytes, static_cast<size_t>(n));
    if (data)
        *data = QByteArray(s.workBuffer, n);
    if (signerInfoText)
        *signerInfoText = text;
    return succeeded();
}

// Gives lines of the form "name":"value" parted by CRLF, without braces or commas: the table's
// fields, two flags, then the time, with no CRLF after the last. An unfilled record gives an empty
// text.
QString SignOperations::BuildSignerInfoJson() {
    Guard g(keys_.lock());
    State& s = *d_;
    EU_SIGN_INFO& info = s.signerInfo;
    QString text;
    if (info.bFilled) {
        const QString crlf = QStringLiteral("\r\n");
        for (const Field& f : kSignerFields)
            text += line(QLatin1String(f.name), AnsiTextToString(info.*f.text)) + crlf;
        const auto flag = [](uint32_t v) {
            return v ? QStringLiteral("true") : QStringLiteral("false");
        };
        text += line(QStringLiteral("bTime"), flag(info.bTime)) + crlf;
        text += line(QStringLiteral("bTimeStamp"), flag(info.bTimeStamp)) + crlf;
        text += line(QStringLiteral("Time"), signingTime(info.Time));
    }
    // Has to follow the loop above, which copies the record's strings into text before the library
    // takes them back. It runs for an unfilled record as well.
    if (keys_.libraryLoaded())
        keys_.library().FreeSignInfo(&info);
    return text;
}

} // namespace quill
