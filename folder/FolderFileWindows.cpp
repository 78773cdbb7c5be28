#include "FolderFile.h"

#include "SecretMemory.h"

#include <QDir>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

// Windows: a request file is opened for reading while others may read or delete it but not
// write it. A writer that still has it open makes that open fail with a sharing violation
// (Unopenable: the next scan tries again), and while it is open no writer can start on it.
namespace quill {

namespace {

const wchar_t* wide(const QString& s) {
    return reinterpret_cast<const wchar_t*>(s.utf16());
}

FileOutcome failure(DWORD error) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString why =
        text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("ошибка %1").arg(error);
    if (text)
        LocalFree(text);
    return FileOutcome::failed(error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL, why);
}

} // namespace

FileOutcome writeSynced(const QString& path, const QByteArray& bytes,
                        const std::function<void()>& midway) {
    const QString native = QDir::toNativeSeparators(path);
    HANDLE h = CreateFileW(wide(native), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return failure(GetLastError());
    const auto fail = [&](DWORD error) {
        CloseHandle(h);
        DeleteFileW(wide(native));
        return failure(error);
    };
    qsizetype done = 0;
    const qsizetype half = midway ? bytes.size() / 2 : -1;
    while (done < bytes.size()) {
        const qsizetype want = done < half ? half - done : bytes.size() - done;
        DWORD n = 0;
        if (!WriteFile(h, bytes.constData() + done, DWORD(want), &n, nullptr))
            return fail(GetLastError());
        if (n == 0)
            return fail(ERROR_WRITE_FAULT);
        done += qsizetype(n);
        if (done == half)
            midway();
    }
    if (!FlushFileBuffers(h))
        return fail(GetLastError());
    if (!CloseHandle(h)) {
        const DWORD error = GetLastError();
        DeleteFileW(wide(native));
        return failure(error);
    }
    return {};
}

FileOutcome renameReplacing(const QString& from, const QString& to) {
    if (!MoveFileExW(wide(QDir::toNativeSeparators(from)), wide(QDir::toNativeSeparators(to)),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return failure(GetLastError());
    return {};
}

void endProcessNow() {
    TerminateProcess(GetCurrentProcess(), 137);
    ExitProcess(137);
}

void FolderFile::close() {
    if (fd_ >= 0)
        ::_close(fd_); // closes the handle under it
    fd_ = -1;
}

FolderFile FolderFile::open(const QString& path) {
    FolderFile f;
    const QString native = QDir::toNativeSeparators(path);
    // Folders need the backup flag to be opened at all; they are then refused as not regular.
    HANDLE h = CreateFileW(wide(native), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            f.kind_ = Kind::Absent;
        } else {
            // A sharing violation (its writer has it open) or no right to read: the stamp
            // still tells what stands there.
            f.stamp_ = stampOfPath(native.toStdString());
            f.kind_ = Kind::Unopenable;
        }
        return f;
    }
    bool regular = false;
    f.stamp_ = stampOfOpenFile(h, &regular);
    if (!f.stamp_.valid()) {
        CloseHandle(h);
        f.kind_ = Kind::Unopenable;
        return f;
    }
    if (!regular) {
        CloseHandle(h);
        f.kind_ = Kind::NotRegular;
        return f;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        f.kind_ = Kind::Unopenable;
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
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
    bytes.resize(limit);
    qint64 got = 0;
    while (got < limit) {
        // From the start whatever was read before, as pread does.
        OVERLAPPED at{};
        at.Offset = DWORD(quint64(got) & 0xFFFFFFFFu);
        at.OffsetHigh = DWORD(quint64(got) >> 32);
        DWORD n = 0;
        const DWORD want = DWORD(qMin<qint64>(limit - got, 1 << 30));
        if (!ReadFile(h, bytes.data() + got, want, &n, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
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
    return Lease::Unavailable;
}

} // namespace quill
