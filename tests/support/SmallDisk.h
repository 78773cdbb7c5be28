#pragma once
// A real full disk for tests: a small tmpfs mounted over a folder (root only), unmounted when
// this goes. Where mounting is impossible, `why` says so for the test's QSKIP.
#include <QFile>
#include <QProcess>
#include <QString>

#include <sys/mount.h>
#include <unistd.h>

namespace quill::test {

class SmallDisk {
public:
    SmallDisk(const QString& folder, const QString& size) : folder_(folder) {
        if (::geteuid() != 0) {
            why_ = QStringLiteral("mounting a small tmpfs needs root");
            return;
        }
        mounted_ = QProcess::execute(QStringLiteral("mount"),
                                     {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                      QStringLiteral("-o"), QStringLiteral("size=") + size,
                                      QStringLiteral("tmpfs"), folder}) == 0;
        if (!mounted_)
            why_ =
                QStringLiteral("cannot mount a tmpfs here (no CAP_SYS_ADMIN in this container?)");
    }
    ~SmallDisk() {
        if (mounted_)
            ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const QString& why() const { return why_; }

private:
    QString folder_;
    QString why_;
    bool mounted_ = false;
};

} // namespace quill::test
