/*
 * Turns Qt's folder change notices into fileCompleted(). follow() creates the watcher once and
 * moves it from folder to folder; drop() empties it but keeps it for reuse. A notice names no
 * file, so readEvents() looks for the name itself.
 */
#include "FolderWatch.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>

namespace quill {

struct FolderWatch::Platform {
    QFileSystemWatcher* watcher = nullptr; // the folder's change notices
    bool watching = false;
};

FolderWatch::FolderWatch(const QString& fileName, QObject* parent)
    : QObject(parent), name_(fileName.toUtf8()), p_(std::make_unique<Platform>()) {}

FolderWatch::~FolderWatch() {
    stop();
}

bool FolderWatch::watching() const {
    return p_->watching;
}

bool FolderWatch::follow(const QString& folder) {
    // The flag alone is not enough: Qt takes a vanished folder off its list by itself.
    if (p_->watching && folder == folder_ && p_->watcher->directories().contains(folder))
        return true;
    if (!p_->watcher) {
        p_->watcher = new QFileSystemWatcher(this);
        connect(p_->watcher, &QFileSystemWatcher::directoryChanged, this, &FolderWatch::readEvents);
    }
    drop();
    folder_ = folder;
    p_->watching = p_->watcher->addPath(folder);
    return p_->watching;
}

void FolderWatch::drop() {
    // Qt warns when asked to remove an empty list.
    if (p_->watcher && !p_->watcher->directories().isEmpty())
        p_->watcher->removePaths(p_->watcher->directories());
    p_->watching = false;
}

void FolderWatch::stop() {
    drop();
    delete p_->watcher;
    p_->watcher = nullptr;
    folder_.clear();
}

void FolderWatch::readEvents() {
    // A folder that went away, or was renamed, is no longer watched; follow() watches it anew.
    if (!p_->watcher->directories().contains(folder_)) {
        p_->watching = false;
        return;
    }
    // This tests presence only, so the signal can come while the file is still being written, and
    // again on later changes in the folder.
    if (QFileInfo::exists(QDir(folder_).filePath(QString::fromUtf8(name_))))
        emit fileCompleted();
}

} // namespace quill
