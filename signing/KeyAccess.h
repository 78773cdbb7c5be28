#pragma once
// Key access: the library and its lifecycle, the held key and its owner, the password for the
// next read, and the one engine lock under which every key read and every sign or verify
// operation runs (SignOperations takes the same lock).
#include "EuLibrary.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quill {

class Journal;

enum class KeyOutcome { KeyNotRead, KeyNotReady, KeyReady };

// The display argument of a key read: ShowInfo lets it write the message line.
enum class KeyDisplay { Quiet, ShowInfo };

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

// The key users and the typed password, as the window keeps them (the window's thread only).
// The engine never calls them: it is handed a snapshot of the users (KeyUsersSnapshot), and
// a read tells which user's password it ended with (KeyRead::user, KeyAccessHost::userChosen).
class KeyUsers {
public:
    virtual ~KeyUsers() = default;
    virtual int userCount() const = 0;
    virtual QString userPassword(int index) const = 0;
    virtual int currentUser() const = 0;
    // The user now selected (the user list follows, unless in shared mode).
    virtual void setCurrentUser(int index) = 0;
    // The password field's text.
    virtual QString typedPassword() const = 0;
    virtual void setTypedPassword(const QString& text) = 0;
};

// The users' cached passwords and the current user, taken on the window's thread when a road
// hands work to the engine. An interactive read tries the current user's password, then,
// when it is wrong, each user's in turn.
struct KeyUsersSnapshot {
    std::vector<QString> passwords;
    int current = -1;

    QString password(int index) const {
        return index >= 0 && size_t(index) < passwords.size() ? passwords[size_t(index)]
                                                              : QString();
    }
    // At most kUserSlots users.
    static KeyUsersSnapshot of(const KeyUsers& users);
};

// What a key read gave: whether the key is ready, the library's code, the text a road's
// answer carries when it is not (already in the journal), and the user whose password the
// read ended with (-1: the users were not tried).
struct KeyRead {
    bool ready = false;
    quint32 code = 0;
    QString failure;
    int user = -1;
    explicit operator bool() const { return ready; }
};

// What the engine needs from the program. Methods marked (any thread) may be called from a
// worker thread and must not block on the window's thread.
class KeyAccessHost {
public:
    virtual ~KeyAccessHost() = default;
    virtual Journal& journal() = 0;                                                 // (any thread)
    virtual void setMessageLine(const QString& text, bool red) = 0;                 // (any thread)
    virtual void stopService() = 0;                                                 // (any thread)
    virtual void returnErrorMessageToServer(const QString& text, quint32 code) = 0; // (any thread)
    virtual KeyLocation keyLocation() const = 0;                                    // (any thread)
    // An interactive read ended with this user's password (the user tried last): the window
    // selects that user and shows its password, as the read left them.
    virtual void userChosen(int index) = 0; // (any thread)
};

class KeyAccess {
public:
    static constexpr int kKeyPasswordSize = 66;
    static constexpr int kMaxPasswordChars = 65;
    static constexpr int kMaxKeyFileNameChars = 500;
    static constexpr int kMediaPasswordSize = 65; // KeyMedia password field, NUL included
    static constexpr int kMediaNameBufferSize = 5001;
    // Our code for "the library could not be loaded or lacks a function": what
    // initializeLibrary() and every operation give when the table is incomplete.
    static constexpr quint32 kLibraryNotLoaded = 65535;

    KeyAccess(const EuLibrary& library, KeyAccessHost& host);
    ~KeyAccess();
    KeyAccess(const KeyAccess&) = delete;
    KeyAccess& operator=(const KeyAccess&) = delete;

    // The engine lock: hold it across a whole request (key read + operation).
    std::recursive_mutex& lock() { return mutex_; }

    KeyRead OpenSigningKey(bool requestMode, KeyDisplay display);
    quint32 ReadKeyFromMedia();
    void SetKeyMediaValues();
    void ShowKeyReadError(KeyDisplay display, const QString& description);
    KeyRead ReopenSigningKey(KeyDisplay display);
    // The users the next interactive reads try (any thread; kept apart from the engine lock).
    void setUsers(KeyUsersSnapshot users);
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

    // The key-available flag and the owner fields that the window shows: read without the
    // engine lock, so that the window never waits for an operation to see them.
    bool keyAvailable() const;
    QString keySerial() const;
    QString keyOwner() const;
    QString keyOrganisation() const;
    // The end of the held key's certificate (seconds since 1970, UTC); none without a key or
    // from a library that does not tell it.
    std::optional<qint64> keyNotAfter() const;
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

    // --- what the operations share, under the lock ---
    const EuLibrary& library() const;
    // Keeps the code of the library's last call (LastLibraryError) and gives it back.
    quint32 noteLibraryError(quint32 code);
    // The library's description of a code (ours for kLibraryNotLoaded).
    QString errorDescription(quint32 code) const;
    // After a signature: the library's note of a standby network service that served it,
    // journalled when the library gives one.
    void journalServiceNote();

private:
    struct State;
    bool openSigningKey(bool requestMode, KeyDisplay display);
    bool interactiveRead(KeyDisplay display);
    bool readsFromToken();
    bool successEnding();
    void reportRequestError(const QString& text, quint32 code);
    void takeLocation(bool requestMode);
    void copyPasswordToMedia();
    void tryPassword(const QString& password);
    QString readErrorText() const;
    // The read failed with `text`: journalled as one line, and given to the road.
    void noteFailure(const QString& text);
    void publishFacts();

    mutable std::recursive_mutex mutex_;
    std::unique_ptr<State> d_;
    // What the window reads of the held key, apart from the engine lock.
    struct Facts {
        bool available = false;
        QString serial, owner, organisation;
        std::optional<qint64> notAfter;
    };
    mutable std::mutex factsMutex_;
    Facts facts_;
    std::mutex usersMutex_;
    KeyUsersSnapshot users_;
};

} // namespace quill
