#include "FolderWatch.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>

namespace quill {

FolderWatch::FolderWatch(const QString& fileName, QObject* parent)
    : QObject(parent), name_(fileName.toUtf8()) {}

FolderWatch::~FolderWatch() {
    stop();
}

bool FolderWatch::follow(const QString& folder) {
    if (wd_ >= 0 && folder == folder_ && systemWatcher_->directories().contains(folder))
        return true;
    if (!systemWatcher_) {
        systemWatcher_ = new QFileSystemWatcher(this);
        connect(systemWatcher_, &QFileSystemWatcher::directoryChanged, this,
                &FolderWatch::readEvents);
    }
    drop();
    folder_ = folder;
    wd_ = systemWatcher_->addPath(folder) ? 0 : -1;
    return wd_ >= 0;
}

void FolderWatch::drop() {
    if (systemWatcher_ && !systemWatcher_->directories().isEmpty())
        systemWatcher_->removePaths(systemWatcher_->directories());
    wd_ = -1;
}

void FolderWatch::stop() {
    drop();
    delete systemWatcher_;
    systemWatcher_ = nullptr;
    folder_.clear();
}

void FolderWatch::readEvents() {
    // A folder that went away, or was renamed, is no longer watched; follow() watches it anew.
    if (!systemWatcher_->directories().contains(folder_)) {
        wd_ = -1;
        return;
    }
    if (QFileInfo::exists(QDir(folder_).filePath(QString::fromUtf8(name_))))
        emit fileCompleted();
}

} // namespace quill
