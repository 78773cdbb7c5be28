#pragma once
// The exchange folder road between the accounting program and the service: a request file
// appears in the folder, a scan takes it once its writer is done, runs its command with the
// key, and leaves a result file or an error file. The service checks the folder setting and
// follows the folder with the watch on the window's thread (acceptFolder, follow), and runs
// the scan itself where the engine runs (scan), one at a time.
//
// A request is answered exactly once whatever instant the process dies at. It is taken by
// renaming it to a name of ours (its name goes for the client as a delete would); the answer
// is written under a temporary name, synced and renamed to a finished name; then the taken
// request is dropped and the answer renamed into place. Every scan first finishes what an
// earlier run left: a finished answer is published, a half-written one is discarded, a taken
// request without a finished answer is run again. An answer that does not fit on the disk is
// kept and written at a later scan; the taken request stays until then.
#include "FolderFile.h"

#include <QByteArray>
#include <QDir>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quill {

class FolderWatch;
class Journal;
class SigningEngine;

// What a scan needs from the window.
class FolderHost {
public:
    virtual ~FolderHost() = default;
    virtual Journal& journal() = 0;                 // (any thread)
    virtual bool fileExchangeActive() const = 0;    // the folder switch (any thread)
    virtual QString exchangeFolderText() const = 0; // the folder as the user set it
    virtual void switchFileExchangeOff() = 0;       // the switch off, the road stopped
    virtual void showKeyState() = 0;                // ShowKeyState
    virtual void showExchangeFolderSetting() = 0;   // the folder's setting, for the user to mend
    virtual bool passwordEditEmpty() const = 0;     // no password typed
};

class ExchangeFolder {
public:
    static inline const QString kRequestFile = QStringLiteral("DORV_Sign_Data.txt");
    static inline const QString kSignedDataFile = QStringLiteral("DORV_Sign_Data2.txt");
    static inline const QString kResultFile = QStringLiteral("DORV_Sign_Result.txt");
    static inline const QString kErrorFile = QStringLiteral("DORV_Sign_Error.txt");
    // The road's own files in the folder.
    static inline const QString kTakenRequest = QStringLiteral(".quillbox-request");
    static inline const QString kTakenSignedData = QStringLiteral(".quillbox-signed-data");
    static inline const QString kResultPart = QStringLiteral(".quillbox-result.part");
    static inline const QString kResultDone = QStringLiteral(".quillbox-result.done");
    static inline const QString kErrorPart = QStringLiteral(".quillbox-error.part");
    static inline const QString kErrorDone = QStringLiteral(".quillbox-error.done");
    static constexpr int kMaxErrorBytes = 4000;
    static constexpr int kDeleteTries = 11;

    ExchangeFolder(SigningEngine& engine, FolderHost& host);
    ~ExchangeFolder();

    // One scan of the folder the host names: the three steps below on one thread.
    void ProcessExchangeFolder();
    // False, with the road switched off and the user told, when no folder is set.
    bool acceptFolder(const QString& folder);
    // The watch follows the folder (on the thread the watch lives on).
    void follow(const QString& folder);
    // Takes a complete request, runs it and answers; what an earlier run left first.
    void scan(const QString& folder);
    // Deletes a file, trying again after 100 ms, 11 tries in all; journals a failure.
    void DeleteFileWithRetry(const QString& path);
    // Journals the text and, while a request is being served (and the road is on), writes it
    // (ANSI, at most 4000 bytes) into the error file.
    void WriteTextFile(const QString& text);

    // From the next scan on, a watch on the folder calls `onRequest` as soon as a request
    // file is complete; null stops the watch (the timer alone).
    void watchFolder(std::function<void()> onRequest);
    bool watching() const;

    // Seams for tests: how a file is deleted, how a retry waits, the writer test, how an
    // answer file is written (a full disk), and where the process is ended as by a kill -9:
    // killsAt(instant) true at a named instant of a request's road. Only the test copy of the
    // program sets it (tests/folder/KillAtSeam.cpp); the shipped program leaves it empty.
    std::function<bool(const QString&)> removeFile;
    std::function<void(int milliseconds)> pause;
    std::function<FileOutcome(const QString&, const QByteArray&, const std::function<void()>&)>
        writeFile;
    std::function<FileOutcome(const QString& from, const QString& to)> moveFile;
    static bool (*killsAt)(const char* instant);
    WriterCheck& writerCheck() { return writers_; }

private:
    // What a request gets: an error file, a result file, or both (another part of the
    // program reported while the request ran), written together at the end of its run.
    struct Answer {
        QString folder;
        std::optional<QByteArray> error;
        std::optional<QByteArray> result;
        QString command;
        QString resultLine; // journalled once the result is in place
        bool taken = false; // a taken request stands in the folder until the answer is
    };
    bool reachable(const QString& folder);
    void take(const QDir& dir, FolderFile& file);
    void refuse(const QDir& dir, const FileStamp& stamp);
    void runRequest(const QDir& dir, const QByteArray& bytes);
    bool readSignedData(const QDir& dir, const QString& command);
    void beginServing(const QDir& dir, bool taken);
    void endServing();
    // Writes the answer's files and publishes them; false (the answer kept for a later
    // scan) when the disk is full.
    bool deliver(Answer& answer);
    FileOutcome writeDone(const QDir& dir, const QString& part, const QString& done,
                          const QByteArray& bytes);
    // Renames the finished answers into place; earlier: left by an earlier run or scan.
    void publish(const QDir& dir, bool earlier);
    // What an earlier run left in the folder; true when the scan has done its work.
    bool finishEarlierRun(const QDir& dir);
    void dropTaken(const QDir& dir);
    void killPoint(const char* instant) const;
    // The request being served answers with `text` (already journalled).
    void answerError(const QString& text);
    void journalOnce(const QString& text);
    // Runs `act` until `path` is gone, 11 tries in all with 100 ms between them; true when
    // it is gone.
    bool retryUntilGone(const QString& path, const std::function<bool()>& act);

    SigningEngine& engine_;
    FolderHost& host_;
    std::unique_ptr<FolderWatch> watch_;
    std::function<void()> onRequest_;
    WriterCheck writers_;
    FileStamp stuckRequest_;        // a request file that stayed after its run
    FileStamp refusedRequest_;      // something not a regular file, reported once
    QString unreachable_;           // the folder journalled as out of reach
    std::optional<Answer> waiting_; // an answer that did not fit on the disk yet
    FileStamp doneTaken_;           // a taken request answered but not dropped
    QString lastTrouble_;           // the trouble journalled last, said once

    mutable std::mutex errorFileMutex_;
    QString errorFilePath_; // ErrorFilePath
    bool serving_ = false;  // a request is being served
    Answer answer_;         // of the request being served
};

} // namespace quill
