#pragma once
// Opening a settings store file that may not be usable as it is, apart from what the store
// keeps in it: a file that is no readable store (garbage, cut short, a folder in its place) is
// moved aside under a time-stamped name and a fresh one is made; a file that another process
// holds locked past the store's own wait leaves the run to its defaults; a file that may only
// be read is opened for reading and nothing is saved. Each case ends in the text that tells
// the user. How a file is opened and checked is the store's.
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <sys/types.h>

namespace quill {

class StoreRecovery {
public:
    // What one try of the store's found.
    enum class Opened { Ok, Damaged, Locked, Failed };
    struct Outcome {
        bool opened = false;
        bool readOnly = false;
        QString trouble; // for the user; empty when there is none
        QString error;   // diagnostics of a failure of the file itself
    };

    explicit StoreRecovery(QString path);

    // Opens the file through `tryOpen`, called with whether the file may only be read, and
    // recovers as above. The file's folder must exist.
    Outcome open(const std::function<Opened(bool readOnly)>& tryOpen);

    // Seams for tests. Creates the file when it is missing, born with mode 0600 whatever the
    // umask; false, with errno set, when it cannot be opened for writing.
    std::function<bool(const QByteArray& native)> createFile;
    // The time in the name of a file moved aside.
    std::function<QDateTime()> now;

private:
    bool moveAside(Outcome& outcome);

    QString path_;
};

// The text of a store that another process holds locked.
QString lockedStoreTrouble(const QString& path);

// Mode `mode` on a file or folder of ours; left alone when somebody else owns it.
void tightenMode(const QString& path, mode_t mode);

} // namespace quill
