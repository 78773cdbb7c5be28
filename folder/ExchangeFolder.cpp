#include "ExchangeFolder.h"
#include "ExchangeFolderText.h"

#include "AnsiCodec.h"
#include "FolderRequest.h"
#include "FolderWatch.h"
#include "Journal.h"
#include "SecretMemory.h"
#include "SignCommand.h"
#include "SigningEngine.h"
#include "TextConv.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace quill {

using namespace folder_text;

ExchangeFolder::ExchangeFolder(SigningEngine& engine, FolderHost& host)
    : removeFile([](const QString& path) { return QFile::remove(path); }),
      pause([](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); }),
      writeFile(
          [](const QString& path, const QByteArray& bytes, const std::function<void()>& midway) {
              return writeSynced(path, bytes, midway);
          }),
      moveFile([](const QString& from, const QString& to) { return renameReplacing(from, to); }),
      engine_(engine), host_(host), watch_(std::make_unique<FolderWatch>(kRequestFile)) {
    QObject::connect(watch_.get(), &FolderWatch::fileCompleted, [this] {
        if (onRequest_)
            onRequest_();
    });
}

ExchangeFolder::~ExchangeFolder() = default;

bool (*ExchangeFolder::killsAt)(const char* instant) = nullptr;

void ExchangeFolder::killPoint(const char* instant) const {
    if (killsAt && killsAt(instant))
        endProcessNow();
}

void ExchangeFolder::journalOnce(const QString& text) {
    // A full disk is tried again at every scan: the journal says it once.
    if (text == lastTrouble_)
        return;
    lastTrouble_ = text;
    host_.journal().writeJournal(text);
}

void ExchangeFolder::watchFolder(std::function<void()> onRequest) {
    onRequest_ = std::move(onRequest);
    if (!onRequest_)
        watch_->stop();
}

bool ExchangeFolder::watching() const {
    return watch_->watching();
}

bool ExchangeFolder::retryUntilGone(const QString& path, const std::function<bool()>& act) {
    for (int attempt = 1; QFileInfo::exists(path) && attempt <= kDeleteTries; ++attempt) {
        if (act())
            break;
        if (attempt < kDeleteTries)
            pause(100);
    }
    return !QFileInfo::exists(path);
}

void ExchangeFolder::DeleteFileWithRetry(const QString& path) {
    if (!retryUntilGone(path, [&] { return removeFile(path); }))
        host_.journal().writeJournal(QStringLiteral("Ошибка удаления файла ") + path);
}

void ExchangeFolder::WriteTextFile(const QString& message) {
    // One line, in the journal as in the file that the accounting program reads.
    const QString text = singleLine(message);
    host_.journal().writeJournal(text);
    answerError(text);
}

void ExchangeFolder::answerError(const QString& text) {
    std::lock_guard<std::mutex> lock(errorFileMutex_);
    if (!host_.fileExchangeActive() || !serving_ || errorFilePath_.isEmpty())
        return;
    // The last message is the one the file holds; it is written with the rest of the answer.
    answer_.error = toAnsi(singleLine(text)).left(kMaxErrorBytes);
}

bool ExchangeFolder::reachable(const QString& folder) {
    const QFileInfo where(folder);
    const bool ok = where.isDir() && where.isReadable() && where.isExecutable();
    Journal& journal = host_.journal();
    // A folder on a share may blink: the road stays on and says so once each way.
    if (!ok && unreachable_ != folder) {
        journal.writeJournal(QStringLiteral("Нет доступа к каталогу обмена: \"") + folder +
                             QStringLiteral("\""));
        unreachable_ = folder;
    } else if (ok && !unreachable_.isEmpty()) {
        if (unreachable_ == folder)
            journal.writeJournal(QStringLiteral("Каталог обмена снова доступен: \"") + folder +
                                 QStringLiteral("\""));
        unreachable_.clear();
    }
    return ok;
}

void ExchangeFolder::ProcessExchangeFolder() {
    const QString folder = host_.exchangeFolderText();
    if (!acceptFolder(folder))
        return;
    follow(folder);
    scan(folder);
}

bool ExchangeFolder::acceptFolder(const QString& folder) {
    if (!folder.isEmpty())
        return true;
    Journal& journal = host_.journal();
    journal.writeJournal(QStringLiteral("Не указан каталог обмена."));
    host_.switchFileExchangeOff();
    host_.showKeyState();
    host_.showExchangeFolderSetting();
    journal.writeJournal(
        QStringLiteral("Для формирования ЭЦП в режиме \"Используя обмен файлами\" необходимо "
                       "указать доступный каталог обмена ") +
        (host_.passwordEditEmpty() ? QStringLiteral("и ввести пароль для доступа к ключам ")
                                   : QString()) +
        QStringLiteral("."));
    journal.writeJournal(QStringLiteral("Затем нажмите кнопку \"Запустить\"."));
    return false;
}

void ExchangeFolder::follow(const QString& folder) {
    if (onRequest_)
        watch_->follow(folder);
}

void ExchangeFolder::scan(const QString& folder) {
    if (!reachable(folder))
        return;
    const QDir dir(folder);
    if (finishEarlierRun(dir))
        return;
    FolderFile file = FolderFile::open(dir.filePath(kRequestFile));
    switch (file.kind()) {
    case FolderFile::Kind::Absent:
        writers_.forget();
        return;
    case FolderFile::Kind::Unopenable:
        return; // the next scan tries again
    case FolderFile::Kind::NotRegular:
        // Once per object, however its times move (a folder's change with its content).
        if (file.stamp().device != refusedRequest_.device ||
            file.stamp().inode != refusedRequest_.inode)
            refuse(dir, file.stamp());
        return;
    case FolderFile::Kind::Regular:
        break;
    }
    // A request that could not be deleted is not run again until another file stands there.
    if (stuckRequest_.valid() && file.stamp() == stuckRequest_)
        return;
    if (writers_.check(file) != WriterCheck::State::Finished)
        return; // its writer's close, or a later look, brings it back
    stuckRequest_ = FileStamp();
    take(dir, file);
}

void ExchangeFolder::refuse(const QDir& dir, const FileStamp& stamp) {
    refusedRequest_ = stamp;
    beginServing(dir, false);
    DeleteFileWithRetry(dir.filePath(kResultFile));
    DeleteFileWithRetry(dir.filePath(kErrorFile));
    WriteTextFile(QStringLiteral("Файл запроса не является обычным файлом и не будет прочитан: ") +
                  dir.filePath(kRequestFile));
    endServing();
}

void ExchangeFolder::take(const QDir& dir, FolderFile& file) {
    const QString request = dir.filePath(kRequestFile);
    // Stale answers of an earlier request go before the new one is read.
    DeleteFileWithRetry(dir.filePath(kResultFile));
    DeleteFileWithRetry(dir.filePath(kErrorFile));
    // One byte past what the road carries: the engine refuses a longer file, never cuts it.
    QByteArray bytes = file.read(FolderRequest::kMaxFile + 1);
    // Taken by a rename: its name goes for the client as a delete would, and the request
    // stays on the disk, ours, until its answer is.
    const QString taken = dir.filePath(kTakenRequest);
    // Whether our rename worked, not whether the name is free: the client may put its next
    // request there at once, and that one is not ours to delete.
    bool tookIt = false;
    retryUntilGone(request, [&] { return tookIt = moveFile(request, taken).ok; });
    file.close(); // and with it the lease
    if (!tookIt && QFileInfo::exists(request)) {
        // Neither renamed nor deleted: run once, as the request file stays.
        DeleteFileWithRetry(request);
        if (QFileInfo::exists(request)) {
            stuckRequest_ = stampOfPath(request.toStdString());
            host_.journal().writeJournal(
                QStringLiteral(
                    "Файл запроса не удалён; он будет выполнен снова, когда изменится: ") +
                request);
        }
    }
    killPoint("taken");
    beginServing(dir, tookIt && QFileInfo::exists(taken));
    if (!bytes.isEmpty())
        runRequest(dir, bytes);
    wipe(bytes); // the password line was in it
    endServing();
}

void ExchangeFolder::runRequest(const QDir& dir, const QByteArray& bytes) {
    FolderRequest r = parseFolderRequest(bytes);
    if (r.kind == FolderRequest::Kind::LineTooLong) {
        WriteTextFile(QStringLiteral("Ошибка обработки запроса: строка команды или пароля "
                                     "длиннее %1 байт.")
                          .arg(FolderRequest::kMaxLine));
        return;
    }
    // The name shown never reaches past the command line's first break: what follows may be
    // the password.
    const QString command = fromAnsi(r.name);
    if (!r.named) {
        WriteTextFile(QStringLiteral("Ошибка обработки запроса: в файле запроса нет перевода "
                                     "строки после команды."));
        return;
    }
    if (commandLineBroken(r)) {
        // Not a command at all; its password line is not known, so KeyPassword stays.
        WriteTextFile(commandError(command, QStringLiteral("строка команды содержит LF или "
                                                           "нулевой байт; строки файла запроса "
                                                           "разделяются CR LF.")));
        return;
    }
    std::lock_guard<std::recursive_mutex> engineLock(engine_.lock());
    if (r.kind != FolderRequest::Kind::Complete) {
        // The password line still serves later key readings, whatever the road.
        engine_.setKeyPasswordBytes(r.password);
        wipe(r.password);
        WriteTextFile(commandError(command, QStringLiteral("нет данных в файле запроса ") +
                                                kRequestFile + QStringLiteral(".")));
        return;
    }
    engine_.loadDataBytes(bytes, r.dataOffset, r.dataBytes);
    bool keyReady;
    if (r.password.isEmpty()) {
        // No password: the key the user has opened, or the users' passwords. A failure the
        // key access journalled is the answer.
        engine_.clearKeyPassword();
        const KeyRead read = engine_.OpenSigningKey(false, KeyDisplay::Quiet);
        keyReady = read.ready;
        if (!keyReady && !read.failure.isEmpty())
            answerError(read.failure);
    } else {
        // A named password is checked whatever key is held: a wrong one signs nothing.
        QString password = fromAnsi(r.password);
        wipe(r.password);
        keyReady = engine_.OpenKeyForRequest(password, [this](const QString& text, quint32) {
            WriteTextFile(text);
        }) == KeyOutcome::KeyReady;
        wipeMemory(password.data(), sizeof(QChar) * std::size_t(password.size()));
    }
    if (!keyReady) {
        // The key access has reported its failure; one that gave no text still answers.
        if (!answer_.error)
            WriteTextFile(commandError(command, QStringLiteral("ключ не считан.")));
        return;
    }

    host_.journal().writeJournal(QStringLiteral("Обработка команды ") + command +
                                 QStringLiteral("..."));
    const SignCommand which = signCommandNamed(command);
    const bool verifying =
        which == SignCommand::UnSignExternal || which == SignCommand::UnSignInternal;
    // A verification takes the bytes after the header lines as its signature or signed text.
    const QString signatureText =
        verifying ? fromAnsi(bytes.sliced(r.dataOffset, r.dataBytes)) : QString();
    const SignCommandResult ran =
        runSignCommand(engine_, which, signatureText, [&] { return readSignedData(dir, command); });
    const OperationResult& outcome = ran.outcome;
    QByteArray result;
    switch (which) {
    case SignCommand::SignExternal:
    case SignCommand::SignInternal:
        result = toAnsi(ran.signature);
        break;
    case SignCommand::UnSignExternal:
        result = toAnsi(ran.signerInfo);
        break;
    case SignCommand::UnSignInternal:
        result = ran.data;
        break;
    case SignCommand::Unknown:
        break;
    }
    if (outcome.abandoned)
        return; // readSignedData has answered
    if (!outcome.ok) {
        WriteTextFile(outcome.message);
        return;
    }
    answer_.command = command;
    answer_.result = result;
    answer_.resultLine = QStringLiteral("Команда ") + command + QStringLiteral(" обработана.");
}

bool ExchangeFolder::readSignedData(const QDir& dir, const QString& command) {
    const QString path = dir.filePath(kSignedDataFile);
    const QString missing = commandError(
        command, QStringLiteral("нет файла с подписанными данными ") + kSignedDataFile + ".");
    // A request run again after a crash finds its signed data where the first run put it.
    const QString taken = dir.filePath(kTakenSignedData);
    const bool again = answer_.taken && QFileInfo::exists(taken);
    FolderFile file = FolderFile::open(again ? taken : path);
    if (file.kind() == FolderFile::Kind::Absent) {
        WriteTextFile(missing);
        return false;
    }
    if (file.kind() != FolderFile::Kind::Regular) {
        WriteTextFile(commandError(
            command, QStringLiteral("не удалось открыть файл с подписанными данными ") +
                         kSignedDataFile + "."));
        return false;
    }
    QByteArray signedBytes = file.read(FolderRequest::kMaxFile + 1);
    file.close();
    // Kept with the taken request until the answer is on the disk.
    if (!again && !(answer_.taken && moveFile(path, taken).ok))
        DeleteFileWithRetry(path);
    killPoint("signed-data-taken");
    if (signedBytes.isEmpty()) {
        WriteTextFile(missing);
        return false;
    }
    engine_.loadDataBytes(signedBytes, 0);
    return true;
}

} // namespace quill
