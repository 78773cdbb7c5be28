#include "FolderFile.h"

#include "SecretMemory.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace quill {

namespace {

// A writer that opens a file we hold a lease on makes the kernel signal us (SIGIO), and
// SIGIO's default action ends the process. The lease is let go within a read anyway, so the
// signal carries nothing for us. A handler somebody else installed is left alone.
void ignoreLeaseBreaks() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
            !(current.sa_flags & SA_SIGINFO))
            std::signal(SIGIO, SIG_IGN);
    });
}

FileOutcome failure(int error) {
    return FileOutcome::failed(error == ENOSPC || error == EDQUOT,
                               QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

FileOutcome writeSynced(const QString& path, const QByteArray& bytes,
                        const std::function<void()>& midway) {
    const QByteArray name = QFile::encodeName(path);
    // Made anew, never opened through what stands there: a link that another user of the
    // folder put under this name would otherwise send our bytes to a file of its choosing.
    if (::unlink(name.constData()) != 0 && errno != ENOENT)
        return failure(errno);
    const int fd =
        ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return failure(errno);
    const auto fail = [&](int error) {
        ::close(fd);
        ::unlink(name.constData());
        return failure(error);
    };
    qsizetype done = 0;
    const qsizetype half = midway ? bytes.size() / 2 : -1;
    while (done < bytes.size()) {
        const qsizetype want = done < half ? half - done : bytes.size() - done;
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(want));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(errno);
        done += n;
        if (done == half)
            midway();
    }
    // Blocks are allocated at the latest here on some file systems: a full disk may show
    // only now.
    if (::fsync(fd) != 0)
        return fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(name.constData());
        return failure(error);
    }
    return {};
}

FileOutcome renameReplacing(const QString& from, const QString& to) {
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return failure(errno);
    return {};
}

void endProcessNow() {
    ::raise(SIGKILL);
    ::_exit(137);
}

void FolderFile::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

FolderFile FolderFile::open(const QString& path) {
    FolderFile f;
    const QByteArray name = QFile::encodeName(path);
    bool regular = false;
    f.stamp_ = stampOfPath(name.toStdString(), &regular);
    if (!f.stamp_.valid()) {
        f.kind_ = errno == ENOENT || errno == ENOTDIR ? Kind::Absent : Kind::Unopenable;
        return f;
    }
    // Devices are not even opened: opening some of them acts.
    if (!regular) {
        f.kind_ = Kind::NotRegular;
        return f;
    }
    // The name may have been given to a FIFO since: never wait in open, and look again at
    // what was opened.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        f.kind_ = errno == ENOENT ? Kind::Absent : Kind::Unopenable;
        return f;
    }
    const FileStamp opened = stampOfOpenFile(fd, &regular);
    if (!opened.valid()) {
        ::close(fd);
        f.kind_ = Kind::Unopenable;
        return f;
    }
    f.stamp_ = opened;
    if (!regular) {
        ::close(fd);
        f.kind_ = Kind::NotRegular;
        return f;
    }
    f.fd_ = fd;
    f.kind_ = Kind::Regular;
    return f;
}

QByteArray FolderFile::read(qint64 limit) const {
    QByteArray bytes;
    if (fd_ < 0 || limit <= 0)
        return bytes;
    bytes.resize(limit);
    qint64 got = 0;
    while (got < limit) {
        const ssize_t n = ::pread(fd_, bytes.data() + got, static_cast<size_t>(limit - got), got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            wipeMemory(bytes.data(), std::size_t(bytes.size()));
            return {};
        }
        if (n == 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    return bytes;
}

FolderFile::Lease FolderFile::takeReadLease() const {
    ignoreLeaseBreaks();
    if (::fcntl(fd_, F_SETLEASE, F_RDLCK) == 0)
        return Lease::Granted;
    return errno == EAGAIN ? Lease::WriterOpen : Lease::Unavailable;
}

} // namespace quill
