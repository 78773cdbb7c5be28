#pragma once
// The exchange folder road between the accounting program and the service: a request file
// appears in the folder, a scan takes it once its writer is done, runs its command with the
// key, and leaves a result file or an error file. Scans run on the window's thread, from its
// timer and from a watch on the folder; WriteTextFile may be called from any thread.
#include "FolderFile.h"

#include <QByteArray>
#include <QDir>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

class QThread;

namespace quill {

class FolderWatch;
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
    ~ExchangeFolder();

    // One scan of the folder.
    void ProcessExchangeFolder();
    // Deletes a file, trying again after 100 ms, 11 tries in all; journals a failure.
    void DeleteFileWithRetry(const QString& path);
    // Journals the text and, while a request of this road is being served on the calling
    // thread (and the road is on), writes it (ANSI, at most 4000 bytes) into the error file.
    void WriteTextFile(const QString& text);

    // From the next scan on, a watch on the folder calls `onRequest` as soon as a request
    // file is complete; null stops the watch (the timer alone).
    void watchFolder(std::function<void()> onRequest);
    bool watching() const;

    // Seams for tests: how a file is deleted, how a retry waits, the writer test.
    std::function<bool(const QString&)> removeFile;
    std::function<void(int milliseconds)> pause;
    WriterCheck& writerCheck() { return writers_; }

private:
    enum class Written { Yes, NotCreated, WriteFailed };
    // Creates the file anew with exactly these bytes, all at once to a reader.
    static Written writeWhole(const QString& path, const QByteArray& bytes);
    bool reachable(const QString& folder);
    void take(const QDir& dir, FolderFile& file);
    void refuse(const QDir& dir, const FileStamp& stamp);
    void runRequest(const QDir& dir, const QByteArray& bytes);
    bool readSignedData(const QDir& dir, const QString& command);
    void beginServing(const QDir& dir);
    void endServing();

    SigningEngine& engine_;
    FolderHost& host_;
    std::unique_ptr<FolderWatch> watch_;
    std::function<void()> onRequest_;
    WriterCheck writers_;
    FileStamp stuckRequest_;   // a request file that stayed after its run
    FileStamp refusedRequest_; // something not a regular file, reported once
    QString unreachable_;      // the folder journalled as out of reach

    mutable std::mutex errorFileMutex_;
    QString errorFilePath_;            // ErrorFilePath
    QThread* servingThread_ = nullptr; // the thread serving a request, if any
    bool answered_ = false;            // the request has its result or error file
};

} // namespace quill
