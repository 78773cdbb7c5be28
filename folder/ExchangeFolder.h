#pragma once
// The exchange folder road between the accounting program and the service: a request file
// appears in the folder, a scan reads and deletes it, runs its command with the key, and
// leaves a result file or an error file. Scans run on the window's thread from its timer;
// WriteTextFile may be called from any thread.
#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QString>

#include <functional>
#include <mutex>

namespace quill {

class Journal;
class SigningEngine;

// What a scan needs from the window.
class FolderHost {
public:
    virtual ~FolderHost() = default;
    virtual Journal& journal() = 0;                 // (any thread)
    virtual bool fileExchangeActive() const = 0;    // ActivateFileExchange (any thread)
    virtual QString exchangeFolderText() const = 0; // ExchangeCatalogEdit1
    virtual void switchFileExchangeOff() = 0;       // uncheck; its handler stops the timer
    virtual void showKeyState() = 0;                // ShowKeyState
    virtual void showExchangeFolderSetting() = 0;   // ControlSheet, focus on the folder edit
    virtual bool passwordEditEmpty() const = 0;     // PasswordEdit
};

class ExchangeFolder {
public:
    static inline const QString kRequestFile = QStringLiteral("DORV_Sign_Data.txt");
    static inline const QString kSignedDataFile = QStringLiteral("DORV_Sign_Data2.txt");
    static inline const QString kResultFile = QStringLiteral("DORV_Sign_Result.txt");
    static inline const QString kErrorFile = QStringLiteral("DORV_Sign_Error.txt");
    static constexpr int kMaxErrorBytes = 4000;
    static constexpr int kDeleteTries = 11;

    ExchangeFolder(SigningEngine& engine, FolderHost& host);

    // One scan of the folder.
    void ProcessExchangeFolder();
    // Deletes a file, trying again after 100 ms, 11 tries in all; journals a failure.
    void DeleteFileWithRetry(const QString& path);
    // Journals the text and, while the road is on and a request has been seen, writes it
    // (ANSI, at most 4000 bytes) into the error file.
    void WriteTextFile(const QString& text);

    QString errorFilePath() const;

    // Seams for tests: how a file is deleted and how a retry waits.
    std::function<bool(const QString&)> removeFile;
    std::function<void(int milliseconds)> pause;

private:
    // The file's identity, to know a request file that could not be deleted.
    struct Stamp {
        qint64 size = -1;
        QDateTime modified;
        bool operator==(const Stamp&) const = default;
    };
    static Stamp stampOf(const QString& path);

    // Reads at most `limit` bytes; false when the file cannot be opened.
    static bool readAtMost(const QString& path, qint64 limit, QByteArray* bytes);
    enum class Written { Yes, NotCreated, WriteFailed };
    // Creates the file anew with exactly these bytes, all at once to a reader.
    static Written writeWhole(const QString& path, const QByteArray& bytes);
    void runRequest(const QDir& dir, const QByteArray& bytes);
    void switchOff();

    SigningEngine& engine_;
    FolderHost& host_;
    mutable std::mutex errorFileMutex_;
    QString errorFilePath_; // ErrorFilePath
    Stamp stuckRequest_;    // a request that stayed after its run
};

} // namespace quill
