#include "SupportLog.h"

#include <QDir>
#include <QFileInfo>

namespace quill {

namespace {

const QString kNoSpace = QStringLiteral("недостаточно места на диске");

QString rotated(const QString& path, int n) {
    return path + QLatin1Char('.') + QString::number(n);
}

} // namespace

SupportLog::SupportLog(const QString& path) : path_(path) {}

QString SupportLog::defaultPath() {
    const QString named = qEnvironmentVariable("QUILLBOX_JOURNAL_LOG");
    return named.isEmpty() ? platformPath() : named;
}

SupportLog::~SupportLog() = default;

bool SupportLog::ensureOpen(QString* why) {
    if (file_.isOpen())
        return true;
    QDir().mkpath(QFileInfo(path_).absolutePath());
    file_.setFileName(path_);
    // Unbuffered: each line reaches the system at once, and a failed write shows at once.
    // Names of key owners and of files are in it: the user's alone, from its creation on (and
    // a file made before is narrowed too).
    const QFileDevice::Permissions own = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, own)) {
        *why = file_.errorString();
        return false;
    }
    file_.setPermissions(own);
    size_ = file_.size();
    return true;
}

bool SupportLog::rotate(QString* why) {
    file_.close();
    // The live file moves aside first: while a reader holds it (Windows lets no rename
    // happen then) the history stays whole and the file grows past its size until it can go.
    const QString aside = path_ + QStringLiteral(".rotating");
    QFile::remove(aside);
    if (!QFile::rename(path_, aside))
        return ensureOpen(why);
    QFile::remove(rotated(path_, kFiles - 1));
    for (int n = kFiles - 2; n >= 1; --n)
        if (QFileInfo::exists(rotated(path_, n)))
            QFile::rename(rotated(path_, n), rotated(path_, n + 1));
    QFile::rename(aside, rotated(path_, 1));
    return ensureOpen(why);
}

bool SupportLog::writeBytes(const QByteArray& bytes, QString* why) {
    if (!ensureOpen(why))
        return false;
    if (size_ > 0 && size_ + bytes.size() > kMaxBytes && !rotate(why))
        return false;
    const qint64 written = file_.write(bytes);
    if (written == bytes.size()) {
        size_ += written;
        return true;
    }
    const bool noSpace = lastWriteNoSpace();
    *why = noSpace ? kNoSpace : file_.errorString();
    // No half line stays behind: the next line starts at a line's start.
    file_.resize(size_);
    file_.close();
    return false;
}

void SupportLog::troubled(const QString& why) {
    ++dropped_;
    if (troubled_)
        return;
    troubled_ = true;
    if (notice)
        notice(QStringLiteral("Протокол не записывается в файл ") + path_ + QStringLiteral(": ") +
               why + QStringLiteral(". Строки пропускаются, пока запись не станет возможной."));
}

void SupportLog::append(const QString& line) {
    if (path_.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    QByteArray bytes = line.toUtf8() + '\n';
    // Once it can be written again, the file says how many lines it missed; with the line,
    // in one write, so that the trouble is over only when both are in.
    if (troubled_)
        bytes.prepend(QStringLiteral("(строк протокола не записано: %1)\n").arg(dropped_).toUtf8());
    QString why;
    if (writeBytes(bytes, &why)) {
        troubled_ = false;
        dropped_ = 0;
    } else {
        troubled(why);
    }
}

QString startLine(const StartFacts& f) {
    const auto onOff = [](bool on) {
        return on ? QStringLiteral("вкл.") : QStringLiteral("выкл.");
    };
    QString mode = QStringLiteral("обычный");
    if (f.httpServerMode)
        mode = QStringLiteral("HTTP-сервер, порт %1").arg(f.httpPort);
    else if (f.sharedMode)
        mode = QStringLiteral("общий (SHAREDMODE)");
    return QStringLiteral("Запуск Квиллбокс %1; режим: %2; обмен с сервером: %3; обмен через "
                          "каталог: %4; локальный HTTP-сервер: %5; файл развертывания: %6")
        .arg(f.version, mode, onOff(f.serverExchange),
             f.folderExchange ? QStringLiteral("вкл. (") + f.folder + QLatin1Char(')')
                              : onOff(false),
             onOff(f.httpServerMode),
             f.deploymentFile.isEmpty() ? QStringLiteral("не задан") : f.deploymentFile);
}

} // namespace quill
