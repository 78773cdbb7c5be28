/*
 * Turns inotify records into one fileCompleted() signal. follow() opens the inotify descriptor on
 * first use and puts a single folder watch on it; the notifier then calls readEvents() from the
 * event loop. When the folder goes away or moves, only the watch is given up: the descriptor
 * stays, and a later follow() adds a new watch to it.
 */
#include "FolderWatch.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace quill {

namespace {

// IN_CREATE too: a FIFO or a link made under the name is never closed after writing.
constexpr uint32_t kMask =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

struct FolderWatch::Platform {
    int fd = -1; // inotify's
    int wd = -1; // the folder's watch
    QSocketNotifier* notifier = nullptr;
};

FolderWatch::FolderWatch(const QString& fileName, QObject* parent)
    : QObject(parent), name_(QFile::encodeName(fileName)), p_(std::make_unique<Platform>()) {}

FolderWatch::~FolderWatch() {
    stop();
}

bool FolderWatch::watching() const {
    return p_->wd >= 0;
}

bool FolderWatch::follow(const QString& folder) {
    if (p_->wd >= 0 && folder == folder_)
        return true;
    if (p_->fd < 0) {
        p_->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (p_->fd < 0)
            return false;
        p_->notifier = new QSocketNotifier(p_->fd, QSocketNotifier::Read, this);
        connect(p_->notifier, &QSocketNotifier::activated, this, &FolderWatch::readEvents);
    }
    // The old watch goes first. If adding the new one fails, wd stays negative, so watching() is
    // false and the next follow() tries again.
    drop();
    folder_ = folder;
    p_->wd = inotify_add_watch(p_->fd, QFile::encodeName(folder).constData(), kMask);
    return p_->wd >= 0;
}

void FolderWatch::drop() {
    if (p_->wd >= 0 && p_->fd >= 0)
        inotify_rm_watch(p_->fd, p_->wd);
    p_->wd = -1;
}

void FolderWatch::stop() {
    drop();
    // The notifier goes before the descriptor it listens on is closed.
    delete p_->notifier;
    p_->notifier = nullptr;
    if (p_->fd >= 0)
        ::close(p_->fd);
    p_->fd = -1;
    folder_.clear();
}

void FolderWatch::readEvents() {
    // Aligned because records are read in place, with room for sixteen that carry the longest
    // names.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    bool completed = false;
    for (;;) {
        const ssize_t n = ::read(p_->fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // The descriptor does not block: an emptied queue gives EAGAIN and ends the loop.
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            // Tested before the watch number, since an overflow record carries wd -1 and would
            // otherwise be passed over as foreign.
            if (e->mask & IN_Q_OVERFLOW) {
                completed = true; // events were lost: look anyway
            } else if (e->wd != p_->wd) {
                continue; // a watch dropped before
            } else if (e->mask & IN_IGNORED) {
                p_->wd = -1; // the folder is gone; the next follow() watches it again
            } else if (e->mask & (IN_MOVE_SELF | IN_DELETE_SELF)) {
                drop(); // the name now means another folder, or none
            } else if (e->len > 0 && name_ == static_cast<const char*>(e->name)) {
                completed = true;
            }
        }
    }
    // Emitted after the queue is drained: several matching records give one signal, and a slot may
    // call stop() or follow() without upsetting the loop.
    if (completed)
        emit fileCompleted();
}

} // namespace quill
