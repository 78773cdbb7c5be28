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

FolderWatch::FolderWatch(const QString& fileName, QObject* parent)
    : QObject(parent), name_(QFile::encodeName(fileName)) {}

FolderWatch::~FolderWatch() {
    stop();
}

bool FolderWatch::follow(const QString& folder) {
    if (wd_ >= 0 && folder == folder_)
        return true;
    if (fd_ < 0) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0)
            return false;
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &FolderWatch::readEvents);
    }
    drop();
    folder_ = folder;
    wd_ = inotify_add_watch(fd_, QFile::encodeName(folder).constData(), kMask);
    return wd_ >= 0;
}

void FolderWatch::drop() {
    if (wd_ >= 0 && fd_ >= 0)
        inotify_rm_watch(fd_, wd_);
    wd_ = -1;
}

void FolderWatch::stop() {
    drop();
    delete notifier_;
    notifier_ = nullptr;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    folder_.clear();
}

void FolderWatch::readEvents() {
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    bool completed = false;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                completed = true; // events were lost: look anyway
            } else if (e->wd != wd_) {
                continue; // a watch dropped before
            } else if (e->mask & IN_IGNORED) {
                wd_ = -1; // the folder is gone; the next follow() watches it again
            } else if (e->mask & (IN_MOVE_SELF | IN_DELETE_SELF)) {
                drop(); // the name now means another folder, or none
            } else if (e->len > 0 && name_ == static_cast<const char*>(e->name)) {
                completed = true;
            }
        }
    }
    if (completed)
        emit fileCompleted();
}

} // namespace quill
