/*
 * Hands one open descriptor from FolderFile to FolderFile and judges when a file may be taken. A
 * caller repeats WriterCheck::check() with a freshly opened file until it answers Finished. A
 * granted lease settles that at once for a file with bytes in it; otherwise the stamp remembered
 * between calls has to stay unchanged long enough.
 */
#include "FolderFile.h"

#include <QElapsedTimer>

namespace quill {

FolderFile::FolderFile(FolderFile&& other) noexcept
    : kind_(other.kind_), stamp_(other.stamp_), fd_(other.fd_) {
    // With -1 here the moved-from object closes nothing; otherwise two destructors would close the
    // same descriptor.
    other.fd_ = -1;
    other.kind_ = Kind::Absent;
}

FolderFile& FolderFile::operator=(FolderFile&& other) noexcept {
    if (this != &other) {
        close();
        kind_ = other.kind_;
        stamp_ = other.stamp_;
        fd_ = other.fd_;
        other.fd_ = -1;
        other.kind_ = Kind::Absent;
    }
    return *this;
}

FolderFile::~FolderFile() {
    close();
}

WriterCheck::WriterCheck() {
    clock = [] {
        static QElapsedTimer started = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return started.elapsed();
    };
}

WriterCheck::State WriterCheck::check(const FolderFile& file) {
    const FileStamp& stamp = file.stamp();
    bool leased = false;
    if (leases && file.descriptor() >= 0) {
        switch (file.takeReadLease()) {
        case FolderFile::Lease::Granted:
            leased = true;
            break;
        case FolderFile::Lease::WriterOpen:
            return State::Writing; // open for writing somewhere; its close brings us back
        case FolderFile::Lease::Unavailable:
            break; // no lease on this file here: look twice
        }
    }
    if (leased && stamp.size > 0) {
        forget();
        return State::Finished;
    }
    const qint64 now = clock();
    // A new or changed stamp restarts the wait: first seen at 0 ms and changed at 900, the file is
    // Finished at 1900 at the earliest.
    if (!(stamp == waited_)) {
        waited_ = stamp;
        waitedSince_ = now;
        return State::Settling;
    }
    if (now - waitedSince_ < kSettleMs)
        return State::Settling;
    forget();
    return State::Finished;
}

} // namespace quill
