// The answer's way to the client: written whole beside the request, then put in place, and
// what a killed or starved run left behind finished at the next scan.
#include "ExchangeFolder.h"
#include "ExchangeFolderText.h"

#include "AnsiCodec.h"
#include "FolderRequest.h"
#include "FolderWatch.h"
#include "Journal.h"
#include "SecretMemory.h"
#include "SignCommand.h"
#include "SigningEngine.h"

#include <QFile>
#include <QFileInfo>

namespace quill {

using namespace folder_text;

void ExchangeFolder::beginServing(const QDir& dir, bool taken) {
    std::lock_guard<std::mutex> lock(errorFileMutex_);
    errorFilePath_ = dir.filePath(kErrorFile);
    serving_ = true;
    answer_ = Answer();
    answer_.folder = dir.path();
    answer_.taken = taken;
}

void ExchangeFolder::endServing() {
    Answer answer;
    {
        std::lock_guard<std::mutex> lock(errorFileMutex_);
        serving_ = false;
        answer = std::move(answer_);
        answer_ = Answer();
    }
    if (!deliver(answer))
        waiting_ = std::move(answer);
}

FileOutcome ExchangeFolder::writeDone(const QDir& dir, const QString& part, const QString& done,
                                      const QByteArray& bytes) {
    const QString partPath = dir.filePath(part);
    FileOutcome written =
        writeFile(partPath, bytes,
                  killsAt && killsAt("writing") ? std::function<void()>(endProcessNow) : nullptr);
    if (!written.ok)
        return written;
    killPoint("synced");
    // The finished name says the bytes are all on the disk: only such an answer is published
    // after a crash.
    written = moveFile(partPath, dir.filePath(done));
    if (!written.ok)
        QFile::remove(partPath);
    return written;
}

bool ExchangeFolder::deliver(Answer& a) {
    const QDir dir(a.folder);
    Journal& journal = host_.journal();
    const auto fullDisk = [&](const QString& name) {
        // Nothing is published; the taken request stays, and the answer is written at a
        // later scan, once there is room.
        QFile::remove(dir.filePath(kResultDone));
        QFile::remove(dir.filePath(kErrorDone));
        journalOnce(QStringLiteral("Ошибка записи файла ") + dir.filePath(name) +
                    QStringLiteral(": недостаточно места на диске. Ответ будет записан, когда "
                                   "место освободится."));
        return false;
    };
    if (a.result) {
        const FileOutcome written = writeDone(dir, kResultPart, kResultDone, *a.result);
        if (!written.ok && written.noSpace)
            return fullDisk(kResultFile);
        if (!written.ok) {
            journal.writeJournal(QStringLiteral("Ошибка записи файла ") +
                                 dir.filePath(kResultFile) + QStringLiteral(": ") + written.why);
            a.result.reset();
            const QString text =
                commandError(a.command, QStringLiteral("не удалось записать файл ") + kResultFile +
                                            QStringLiteral("."));
            journal.writeJournal(text);
            a.error = toAnsi(text).left(kMaxErrorBytes);
        }
    }
    if (a.error) {
        const FileOutcome written = writeDone(dir, kErrorPart, kErrorDone, *a.error);
        if (!written.ok && written.noSpace)
            return fullDisk(kErrorFile);
        if (!written.ok) {
            journal.writeJournal(QStringLiteral("Error writing file ") + dir.filePath(kErrorFile));
            a.error.reset();
        }
    }
    killPoint("written");
    if (a.taken)
        dropTaken(dir);
    killPoint("dropped");
    // Cleared first: a failure of this publish is journalled once, here or by the next scan.
    lastTrouble_.clear();
    publish(dir, false);
    if (a.result)
        journal.writeJournal(a.resultLine);
    killPoint("published");
    return true;
}

void ExchangeFolder::publish(const QDir& dir, bool earlier) {
    // The error before the result, as a request that reports and then succeeds leaves them.
    for (const auto& [done, name] :
         {std::pair{kErrorDone, kErrorFile}, std::pair{kResultDone, kResultFile}}) {
        const QString from = dir.filePath(done);
        if (!QFileInfo::exists(from))
            continue;
        const FileOutcome moved = moveFile(from, dir.filePath(name));
        if (!moved.ok) // a later scan tries again
            journalOnce(QStringLiteral("Ошибка записи файла ") + dir.filePath(name) +
                        QStringLiteral(": ") + moved.why);
        else if (earlier)
            host_.journal().writeJournal(QStringLiteral("Записан ранее подготовленный ответ: ") +
                                         dir.filePath(name));
    }
}

void ExchangeFolder::dropTaken(const QDir& dir) {
    const QString taken = dir.filePath(kTakenRequest);
    DeleteFileWithRetry(taken);
    // Answered: never run again in this run, even if it stays.
    doneTaken_ = stampOfPath(taken.toStdString());
    DeleteFileWithRetry(dir.filePath(kTakenSignedData));
}

bool ExchangeFolder::finishEarlierRun(const QDir& dir) {
    if (waiting_) {
        if (!deliver(*waiting_))
            return true;
        waiting_.reset();
        return false;
    }
    // Cut short before its sync: never published.
    for (const QString& part : {kResultPart, kErrorPart})
        if (QFileInfo::exists(dir.filePath(part)))
            QFile::remove(dir.filePath(part));
    if (QFileInfo::exists(dir.filePath(kResultDone)) ||
        QFileInfo::exists(dir.filePath(kErrorDone))) {
        if (QFileInfo::exists(dir.filePath(kTakenRequest)))
            dropTaken(dir);
        publish(dir, true);
        return false;
    }
    const QString taken = dir.filePath(kTakenRequest);
    FolderFile file = FolderFile::open(taken);
    if (file.kind() == FolderFile::Kind::Regular &&
        !(doneTaken_.valid() && file.stamp() == doneTaken_)) {
        host_.journal().writeJournal(
            QStringLiteral("Выполняется запрос, оставшийся без ответа после прошлого запуска "
                           "программы: ") +
            taken);
        beginServing(dir, true);
        QByteArray bytes = file.read(FolderRequest::kMaxFile + 1);
        file.close();
        if (!bytes.isEmpty())
            runRequest(dir, bytes);
        wipe(bytes);
        endServing();
        return true;
    }
    if (file.kind() == FolderFile::Kind::Absent &&
        QFileInfo::exists(dir.filePath(kTakenSignedData)))
        DeleteFileWithRetry(dir.filePath(kTakenSignedData));
    return false;
}

} // namespace quill
