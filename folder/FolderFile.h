#pragma once
// Taking a file that another program writes into the exchange folder: opened without ever
// blocking, regular files only, and only once its writer has finished with it.
#include "FileStamp.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace quill {

// What became of writing or renaming one of the road's own files.
struct FileOutcome {
    bool ok = true;
    bool noSpace = false; // the disk (or the user's quota) is full: worth trying again later
    QString why;          // the system's words, when not ok
    static FileOutcome failed(bool noSpace, const QString& why) { return {false, noSpace, why}; }
};

// Creates `path` anew (replacing a file of ours left there) with exactly `bytes`, flushed to
// the disk before it returns; every write, the sync and the close are checked. On failure
// the file is removed. `midway`, when set, runs once half of the bytes are written (a test
// seam for a process that dies there).
FileOutcome writeSynced(const QString& path, const QByteArray& bytes,
                        const std::function<void()>& midway = {});
// Renames `from` to `to` in one step, replacing a file under `to`.
FileOutcome renameReplacing(const QString& from, const QString& to);
// Ends the process at once, as a kill -9 does: no handler, no clean-up (test seam).
[[noreturn]] void endProcessNow();

// A file opened for reading, closed (and any lease on it let go) when this goes.
class FolderFile {
public:
    enum class Kind {
        Absent,     // nothing under the name
        Unopenable, // a regular file that cannot be opened now (permissions, a lock)
        NotRegular, // a FIFO, a socket, a device, a folder: never read
        Regular     // open, descriptor valid
    };

    FolderFile() = default;
    FolderFile(FolderFile&& other) noexcept;
    FolderFile& operator=(FolderFile&& other) noexcept;
    ~FolderFile();

    // Only a regular file is opened, and without blocking: a FIFO put under the name cannot
    // hold the caller.
    static FolderFile open(const QString& path);

    Kind kind() const { return kind_; }
    const FileStamp& stamp() const { return stamp_; }
    int descriptor() const { return fd_; }
    // At most `limit` bytes from the start; a read error gives nothing.
    QByteArray read(qint64 limit) const;
    void close();

    // A read lease on the open file: Granted when no process has it open for writing (and
    // none may open it so until it is closed); Unavailable where the system or the file
    // gives no leases (Windows: a writer that has the file open already kept open() out).
    enum class Lease { Granted, WriterOpen, Unavailable };
    Lease takeReadLease() const;

private:
    Kind kind_ = Kind::Absent;
    FileStamp stamp_;
    int fd_ = -1;
};

// Tells when the writer of a request file is done with it.
//
// Where the system allows, a read lease is the test: the kernel refuses it while any process
// has the file open for writing, so a writer that pauses between two parts for however long
// is never taken half-way, and a finished file is taken at once. The lease is held until the
// file is closed, so no writer can start on it while it is read.
//
// Where a lease cannot be had (a file of another user, a network file system, Windows), the
// file must look the same (inode, size, both times) across looks kSettleMs apart. An empty file
// waits the same way whatever the lease says: a writer may create it first and open it again.
class WriterCheck {
public:
    static constexpr qint64 kSettleMs = 1000;
    enum class State { Writing, Settling, Finished };

    WriterCheck();

    State check(const FolderFile& file);
    // Forgets a file that was waited on (it was taken or went away).
    void forget() { waited_ = FileStamp(); }

    // Seams for tests: the clock in milliseconds, and whether leases are tried at all.
    std::function<qint64()> clock;
    bool leases = true;

private:
    FileStamp waited_;
    qint64 waitedSince_ = 0;
};

} // namespace quill
