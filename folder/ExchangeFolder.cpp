#include "ExchangeFolder.h"

#include "AnsiCodec.h"
#include "FolderRequest.h"
#include "Journal.h"
#include "SigningEngine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

namespace quill {

namespace {

void wipe(QByteArray& bytes) {
    bytes.fill('\0');
    bytes.clear();
}

} // namespace

ExchangeFolder::ExchangeFolder(SigningEngine& engine, FolderHost& host)
    : removeFile([](const QString& path) { return QFile::remove(path); }),
      pause([](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); }), engine_(engine),
      host_(host) {}

QString ExchangeFolder::errorFilePath() const {
    std::lock_guard<std::mutex> lock(errorFileMutex_);
    return errorFilePath_;
}

ExchangeFolder::Stamp ExchangeFolder::stampOf(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    return {info.size(), info.lastModified()};
}

bool ExchangeFolder::readAtMost(const QString& path, qint64 limit, QByteArray* bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *bytes = file.read(limit);
    if (file.error() != QFileDevice::NoError)
        wipe(*bytes); // a read error counts as nothing read
    return true;
}

ExchangeFolder::Written ExchangeFolder::writeWhole(const QString& path, const QByteArray& bytes) {
    // Written under a temporary name and renamed: the accounting program, which waits for
    // the file to appear, never reads half of it.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Written::NotCreated;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return Written::WriteFailed;
    }
    return file.commit() ? Written::Yes : Written::WriteFailed;
}

void ExchangeFolder::DeleteFileWithRetry(const QString& path) {
    for (int attempt = 1; QFileInfo::exists(path) && attempt <= kDeleteTries; ++attempt) {
        if (removeFile(path))
            break;
        if (attempt < kDeleteTries)
            pause(100);
    }
    if (QFileInfo::exists(path))
        host_.journal().writeJournal(QStringLiteral("Ошибка удаления файла ") + path);
}

void ExchangeFolder::WriteTextFile(const QString& text) {
    host_.journal().writeJournal(text);
    std::lock_guard<std::mutex> lock(errorFileMutex_);
    if (!host_.fileExchangeActive() || errorFilePath_.isEmpty())
        return;
    // A file that cannot be created says nothing more; a failed write is journalled.
    if (writeWhole(errorFilePath_, toAnsi(text).left(kMaxErrorBytes)) == Written::WriteFailed)
        host_.journal().writeJournal(QStringLiteral("Error writing file ") + errorFilePath_);
}

void ExchangeFolder::switchOff() {
    host_.switchFileExchangeOff();
    host_.showKeyState();
}

void ExchangeFolder::ProcessExchangeFolder() {
    const QString folder = host_.exchangeFolderText();
    Journal& journal = host_.journal();
    if (folder.isEmpty()) {
        journal.writeJournal(QStringLiteral("Не указан каталог обмена."));
        switchOff();
        host_.showExchangeFolderSetting();
        journal.writeJournal(
            QStringLiteral("Для формирования ЭЦП в режиме \"Используя обмен файлами\" необходимо "
                           "указать доступный каталог обмена ") +
            (host_.passwordEditEmpty() ? QStringLiteral("и ввести пароль для доступа к ключам ")
                                       : QString()) +
            QStringLiteral("."));
        journal.writeJournal(QStringLiteral("Затем нажмите кнопку \"Запустить\"."));
        return;
    }
    const QFileInfo where(folder);
    if (!where.isDir() || !where.isReadable() || !where.isExecutable()) {
        journal.writeJournal(QStringLiteral("Нет доступа к каталогу обмена: \"") + folder +
                             QStringLiteral("\""));
        switchOff();
        return;
    }
    const QDir dir(folder);
    const QString request = dir.filePath(kRequestFile);
    if (!QFileInfo::exists(request))
        return;
    // A request that could not be deleted is not run again until the file changes.
    if (stuckRequest_.size >= 0 && stampOf(request) == stuckRequest_)
        return;
    stuckRequest_ = Stamp();

    {
        std::lock_guard<std::mutex> lock(errorFileMutex_);
        errorFilePath_ = dir.filePath(kErrorFile);
    }
    // Stale answers of an earlier request go before the new one is read.
    DeleteFileWithRetry(dir.filePath(kResultFile));
    DeleteFileWithRetry(dir.filePath(kErrorFile));

    QByteArray bytes;
    // One byte past what the road carries: the engine refuses a longer file, never cuts it.
    if (!readAtMost(request, FolderRequest::kMaxFile + 1, &bytes))
        return; // still being written or locked: the next scan tries again
    DeleteFileWithRetry(request);
    if (QFileInfo::exists(request)) {
        stuckRequest_ = stampOf(request);
        journal.writeJournal(
            QStringLiteral("Файл запроса не удалён; он будет выполнен снова, когда изменится: ") +
            request);
    }
    if (!bytes.isEmpty())
        runRequest(dir, bytes);
    wipe(bytes); // the password line was in it
}

void ExchangeFolder::runRequest(const QDir& dir, const QByteArray& bytes) {
    FolderRequest r = parseFolderRequest(bytes);
    if (r.kind == FolderRequest::Kind::LineTooLong) {
        WriteTextFile(QStringLiteral("Ошибка обработки запроса: строка команды или пароля "
                                     "длиннее %1 байт.")
                          .arg(FolderRequest::kMaxLine));
        return;
    }
    std::lock_guard<std::recursive_mutex> engineLock(engine_.lock());
    // The request's password serves this and later key readings, whatever the road.
    engine_.setKeyPasswordBytes(r.password);
    wipe(r.password);
    if (r.kind != FolderRequest::Kind::Complete)
        return;
    engine_.loadDataBytes(bytes, r.dataOffset, r.dataBytes);
    if (!engine_.OpenSigningKey(false, QString()))
        return; // the key access has reported it, into the error file too

    const QString command = fromAnsi(r.command);
    host_.journal().writeJournal(QStringLiteral("Обработка команды ") + command +
                                 QStringLiteral("..."));
    const QByteArray data = bytes.sliced(r.dataOffset, r.dataBytes);
    QByteArray result;
    OperationResult outcome;
    outcome.ok = true;
    if (r.command == "SignExternal" || r.command == "SignInternal") {
        QString signature;
        outcome = r.command == "SignExternal" ? engine_.SignExternal(&signature)
                                              : engine_.SignInternal(&signature);
        result = toAnsi(signature);
    } else if (r.command == "UnSignInternal") {
        outcome = engine_.UnSignInternal(fromAnsi(data), &result, nullptr);
    } else if (r.command == "UnSignExternal") {
        const QString signedData = dir.filePath(kSignedDataFile);
        QString signerInfo;
        outcome = engine_.UnSignExternal(fromAnsi(data), &signerInfo, [&] {
            QByteArray signedBytes;
            if (!QFileInfo::exists(signedData) ||
                !readAtMost(signedData, FolderRequest::kMaxFile + 1, &signedBytes))
                return false;
            DeleteFileWithRetry(signedData);
            if (signedBytes.isEmpty()) {
                WriteTextFile(QStringLiteral("Ошибка обработки команды ") + command +
                              QStringLiteral(" : нет файла с подписанными данными ") +
                              kSignedDataFile + QStringLiteral("."));
                return false;
            }
            engine_.loadDataBytes(signedBytes, 0);
            return true;
        });
        result = toAnsi(signerInfo);
    }
    if (outcome.abandoned)
        return;
    if (!outcome.ok) {
        WriteTextFile(outcome.message);
        return;
    }
    if (writeWhole(dir.filePath(kResultFile), result) != Written::Yes)
        return;
    host_.journal().writeJournal(QStringLiteral("Команда ") + command +
                                 QStringLiteral(" обработана."));
}

} // namespace quill
