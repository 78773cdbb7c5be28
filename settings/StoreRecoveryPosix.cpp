/*
 * Opens a settings store file in at most two tries and clears what stands in the way. A folder at
 * the path is moved off first, a probing create tells a writable file from a read-only one, and
 * then the caller's try decides. Only a damaged, writable file leads on to moving aside, a fresh
 * file and one last try. The same outcome record passes through these steps, so the text set by
 * moving aside stays when the new file opens.
 */
#include "StoreRecovery.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quill {

namespace {

bool createMissingFile(const QByteArray& native) {
    // Without O_EXCL or O_TRUNC an existing file keeps its contents, so this also tests for write
    // access; a failure leaves errno for the caller.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

QString lockedStoreTrouble(const QString& path) {
    return QStringLiteral("Файл настроек %1 занят другим процессом: работа идёт с настройками по "
                          "умолчанию")
        .arg(path);
}

void tightenMode(const QString& path, mode_t mode) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // The mask drops the file type bits: a regular file of 0100644 gives 0644, which differs from
    // 0600 and is changed.
    if (::stat(native.constData(), &st) == 0 && st.st_uid == ::geteuid() &&
        (st.st_mode & 07777) != mode)
        ::chmod(native.constData(), mode);
}

StoreRecovery::StoreRecovery(QString path)
    : createFile(createMissingFile), now([] { return QDateTime::currentDateTime(); }),
      path_(std::move(path)) {}

StoreRecovery::Outcome StoreRecovery::open(const std::function<Opened(bool readOnly)>& tryOpen) {
    Outcome outcome;
    // Opening a folder for writing fails with EISDIR, which would end below as an error, so it
    // goes first.
    if (QFileInfo(path_).isDir() && !moveAside(outcome))
        return outcome;
    // Created here so that it is born with mode 0600 whatever the umask.
    const QByteArray native = QFile::encodeName(path_);
    if (!createFile(native)) {
        // errno is read before another call can change it. A missing file that may not be created
        // also gives EACCES, but is not readable and ends as an error.
        outcome.readOnly = (errno == EACCES || errno == EROFS) && QFileInfo(path_).isReadable();
        if (!outcome.readOnly) {
            outcome.error = QStringLiteral("cannot open the store file");
            return outcome;
        }
    } else {
        tightenMode(path_, 0600);
    }
    switch (tryOpen(outcome.readOnly)) {
    case Opened::Ok:
        outcome.opened = true;
        if (outcome.readOnly)
            outcome.trouble = QStringLiteral("Файл настроек %1 доступен только для чтения: "
                                             "настройки не будут сохранены")
                                  .arg(path_);
        return outcome;
    case Opened::Locked:
        // The store has waited its while already; the run goes on without it.
        outcome.trouble = lockedStoreTrouble(path_);
        return outcome;
    case Opened::Failed:
        return outcome;
    case Opened::Damaged:
        break;
    }
    // A file that may only be read is nobody's to move.
    if (outcome.readOnly || !moveAside(outcome))
        return outcome;
    createFile(native);
    tightenMode(path_, 0600);
    outcome.opened = tryOpen(false) == Opened::Ok;
    return outcome;
}

// The unreadable store is kept beside, under its name with the time it was found.
bool StoreRecovery::moveAside(Outcome& outcome) {
    const QString aside =
        path_ + QStringLiteral(".damaged-") + now().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (::rename(QFile::encodeName(path_).constData(), QFile::encodeName(aside).constData()) != 0) {
        outcome.error = QStringLiteral("cannot move the damaged store aside");
        return false;
    }
    // SQLite finds a rollback journal by the database's name; left here, it could be played back
    // into the fresh file.
    const QString journal = path_ + QStringLiteral("-journal");
    if (QFileInfo::exists(journal))
        ::rename(QFile::encodeName(journal).constData(),
                 QFile::encodeName(aside + QStringLiteral("-journal")).constData());
    outcome.trouble =
        QStringLiteral("Файл настроек %1 не читается: он сохранён как %2, создан новый")
            .arg(path_, aside);
    return true;
}

} // namespace quill
