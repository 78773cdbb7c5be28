#pragma once
// A watch on the exchange folder that tells when a file of one name has been completed
// there: closed after writing, or renamed into the folder. Events of other files are passed
// over, so the service's own answer files wake nothing. On a network file system the watch
// sees local changes only; the road's timer covers the rest. Windows tells only that the
// folder changed: the watch then wakes when a file of that name stands there.
#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

namespace quill {

class FolderWatch : public QObject {
    Q_OBJECT
public:
    explicit FolderWatch(const QString& fileName, QObject* parent = nullptr);
    ~FolderWatch() override;

    // Watches `folder`; nothing to do when it already does. A folder that went away, or was
    // renamed, is watched afresh under its name. False when it cannot be watched.
    bool follow(const QString& folder);
    void stop();
    bool watching() const;

signals:
    void fileCompleted();

private:
    // The platform's watch (FolderWatch{Posix,Windows}.cpp): inotify here, the folder's
    // change notices on Windows.
    struct Platform;

    void readEvents();
    void drop();

    QByteArray name_;
    QString folder_;
    std::unique_ptr<Platform> p_;
};

} // namespace quill
