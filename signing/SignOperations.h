#pragma once
// The sign and verify operations over the held key: the data buffers, the four operations
// and the signer's text. Each runs under the engine lock of the key access it uses.
#include "KeyAccess.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

namespace quill {

// The library call at which an operation stopped.
enum class LibraryCall {
    None,
    SignDataContinue,
    SignDataEnd,
    SignDataInternal,
    VerifyDataBegin,
    VerifyDataContinue,
    VerifyDataEnd,
    VerifyDataInternal
};

// Outcome of one sign or verify operation.
struct OperationResult {
    bool ok = false;
    LibraryCall failedCall = LibraryCall::None; // None: ok, or refused by us
    quint32 code = 0;                           // LastLibraryError after the failing call
    QString message;        // "Ошибка при вызове <fn>() : <code> : <description>"
    QString description;    // the library's description of the code alone
    bool abandoned = false; // stopped by the caller, not by the library
};

class SignOperations {
public:
    static constexpr int kBufferSize = 20481; // DataBuffer, WorkBuffer
    static constexpr int kMaxData = 20480;    // data bytes per operation
    // Our code for data refused before the library: it would not reach it whole.
    static constexpr quint32 kDataRefused = 65534;
    // The longest signature text a verification takes: the largest body a road accepts, so
    // that an internal signature of kMaxData bytes made on a road is verified on it too.
    static constexpr int kMaxSignatureText = 50000;

    explicit SignOperations(KeyAccess& keys);
    ~SignOperations();
    SignOperations(const SignOperations&) = delete;
    SignOperations& operator=(const SignOperations&) = delete;

    // Data that would not reach the library whole (longer than kMaxData bytes in the ANSI
    // code page, or holding a NUL that would cut it) is marked, never cut and signed: the
    // operations that hand the data over refuse it with kDataRefused and a text that says why.
    void LoadDataText(const QString& text);
    // The refusal of data longer than kMaxData bytes: "Данные для ЭЦП длиннее 20480 байт: ЭЦП
    // не сформирована." when signing, "... не проверена." when verifying.
    static QString dataTooLongText(bool signing);
    QByteArray loadedData() const; // DataForCryptingPointer .. + Bytes
    quint32 dataForCryptingBytes() const;
    // Copies bytes into DataBuffer (at most its size) and points the data range at `count`
    // bytes from `offset` (-1: to the end), kept inside what was copied. Bytes longer than
    // the buffer mean the road's input was cut: every operation refuses until the next load.
    void loadDataBytes(QByteArrayView bytes, int offset, int count = -1);

    OperationResult SignExternal(QString* signature);
    OperationResult SignInternal(QString* signedText);
    // dataAfterBegin, when given, runs once EUVerifyDataBegin has taken the signature: it may
    // load the signed data then (loadDataBytes); false abandons the operation (abandoned set).
    OperationResult UnSignExternal(const QString& signatureText, QString* signerInfoText,
                                   const std::function<bool()>& dataAfterBegin = {});
    // signedText: at most kMaxSignatureText bytes in the ANSI code page, no NUL. data: the
    // bytes given back (at most kMaxData, more is refused), kept in WorkBuffer.
    OperationResult UnSignInternal(const QString& signedText, QByteArray* data,
                                   QString* signerInfoText);
    QString BuildSignerInfoJson();

private:
    struct State;
    OperationResult failure(LibraryCall call, quint32 code) const;
    void resetSignerInfo();
    void putInWorkBuffer(const QByteArray& ansi);
    bool refusesData(bool signing, OperationResult* refusal) const;
    // Without the library an operation ends at its first call, with kLibraryNotLoaded.
    bool notLoaded(LibraryCall first, OperationResult* stop);
    // The steps of a verification before its first library call; false with *stop set when
    // it ends there.
    bool prepareVerification(const QString& text, LibraryCall first, OperationResult* stop);
    static bool refusesSignature(const QByteArray& ansi, OperationResult* refusal);

    KeyAccess& keys_;
    std::unique_ptr<State> d_;
};

} // namespace quill
