#pragma once
// The signing engine: the library, the held key, the password for the next read, the data
// buffers and the signer record. It exists once; one operation runs at a time (lock()).
#include "EuLibrary.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>

namespace quill {

class Journal;

enum class KeyOutcome { KeyNotRead, KeyNotReady, KeyReady };

// The display argument of a key read: ShowInfo lets it write the message line.
enum class KeyDisplay { Quiet, ShowInfo };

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

// Where the key is read from, as the window shows it. A snapshot, so that a worker thread
// never reads a widget.
struct KeyLocation {
    bool fromCommandLine = false; // KeyLocationFromCommandLine
    int commandLineType = 0;      // CommandLineKeyType
    int commandLineDevice = 0;    // CommandLineKeyDevice
    int comboIndex = 0;           // TypeIndexComboBox selection, -1 for none
    QString comboText;            // its text
    QString keyFileName;          // KeyFileNameEdit
};

// What the engine needs from the window. Methods marked (any thread) may be called from a
// worker thread and must not block on the window's thread.
class KeyAccessHost {
public:
    virtual ~KeyAccessHost() = default;
    virtual Journal& journal() = 0;                                                 // (any thread)
    virtual void setMessageLine(const QString& text, bool red) = 0;                 // (any thread)
    virtual void stopService() = 0;                                                 // (any thread)
    virtual void returnErrorMessageToServer(const QString& text, quint32 code) = 0; // (any thread)
    virtual void writeTextFile(const QString& text) = 0;                            // (any thread)
    virtual KeyLocation keyLocation() const = 0;                                    // (any thread)

    // Users: interactive reads only, on the window's thread.
    virtual int userCount() const = 0;
    virtual QString userPassword(int index) const = 0;
    virtual int currentUser() const = 0;
    // CurrentUser := index; unless shared mode, UserComboBox selects that entry.
    virtual void setCurrentUser(int index) = 0;
    virtual QString passwordEditText() const = 0;
    virtual void setPasswordEditText(const QString& text) = 0;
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

class SigningEngine {
public:
    static constexpr int kBufferSize = 20481; // DataBuffer, WorkBuffer
    static constexpr int kMaxData = 20480;    // data bytes per operation
    static constexpr int kKeyPasswordSize = 66;
    static constexpr int kMaxPasswordChars = 65;
    static constexpr int kMaxKeyFileNameChars = 500;
    static constexpr int kMediaPasswordSize = 65; // KeyMedia password field, NUL included
    static constexpr int kMediaNameBufferSize = 5001;
    // Our code for "the library could not be loaded or lacks a function": what
    // initializeLibrary() and every operation give when the table is incomplete.
    static constexpr quint32 kLibraryNotLoaded = 65535;
    // Our code for data refused before the library: it would not reach it whole.
    static constexpr quint32 kDataRefused = 65534;
    // The longest signature text a verification takes: the largest body a road accepts, so
    // that an internal signature of kMaxData bytes made on a road is verified on it too.
    static constexpr int kMaxSignatureText = 50000;

    SigningEngine(const EuLibrary& library, KeyAccessHost& host);
    ~SigningEngine();
    SigningEngine(const SigningEngine&) = delete;
    SigningEngine& operator=(const SigningEngine&) = delete;

    // The engine lock: hold it across a whole request (key read + operation).
    std::recursive_mutex& lock() { return mutex_; }

    // --- key access ---
    bool OpenSigningKey(bool requestMode, KeyDisplay display);
    quint32 ReadKeyFromMedia();
    void SetKeyMediaValues();
    void ShowKeyReadError(KeyDisplay display, const QString& description);
    bool ReopenSigningKey(KeyDisplay display);
    // report, when given, takes the read's failures instead of the host's
    // returnErrorMessageToServer: for a road that answers its own requests.
    KeyOutcome OpenKeyForRequest(const QString& password,
                                 const std::function<void(const QString&, quint32)>& report = {});

    void clearKeyPassword();                  // all 66 bytes zero
    void setKeyPassword(const QString& text); // ANSI form, at most 65 characters
    // The password as bytes already in the ANSI code page (up to a NUL, at most 65).
    void setKeyPasswordBytes(QByteArrayView ansi);
    QByteArray keyPassword() const; // bytes up to the NUL
    QString lastRequestPassword() const;
    quint32 lastLibraryError() const;

    // The key-available flag and the owner fields that the window shows.
    bool keyAvailable() const;
    QString keySerial() const;
    QString keyOwner() const;
    QString keyOrganisation() const;
    // "Ключ № <serial>" CR LF "Владелец: <owner>": the message line of a held key.
    QString keyOwnerMessage() const;
    // The journal text of a library that cannot be initialised, with its code.
    static QString initializationErrorMessage(quint32 code);
    // Type and device index held in KeyMedia (SetKeyMediaValues, command line).
    quint32 keyMediaType() const;
    quint32 keyMediaDevice() const;

    // Library lifecycle used by the window.
    bool libraryLoaded() const;      // every function of the table is there
    bool libraryInitialized() const; // EUIsInitialized, false when not loaded
    quint32 initializeLibrary();     // EUInitialize
    void finalizeLibrary();          // EUFinalize
    void freeOwnerInfo();            // EUFreeCertOwnerInfo at closing
    // Media enumeration for the key location list (5001-byte zeroed buffer per call).
    quint32 enumKeyMediaType(quint32 type, QString* name);
    quint32 enumKeyMediaDevice(quint32 type, quint32 device, QString* name);

    // --- data path ---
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
    quint32 readKey(bool requestMode);
    bool interactiveRead(KeyDisplay display);
    bool readsFromToken();
    bool successEnding();
    void reportRequestError(const QString& text, quint32 code);
    void takeLocation(bool requestMode);
    void copyPasswordToMedia();
    void passwordFromEdit();
    QString errorDescription(quint32 code) const;
    QString readErrorText() const;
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

    mutable std::recursive_mutex mutex_;
    std::unique_ptr<State> d_;
};

} // namespace quill
