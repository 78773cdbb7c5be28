#pragma once
// The journal's copy in a file, for whoever supports the program: every journal line as the
// window shows it, in UTF-8, in a file that rotates by size. Verbose-mode lines are not in
// it (they may carry data and the server's replies); a file that cannot be written never
// stops the program: lines are dropped, and that is said once.
#include <QFile>
#include <QString>

#include <functional>
#include <mutex>

namespace quill {

class SupportLog {
public:
    static constexpr qint64 kMaxBytes = 1024 * 1024; // per file
    static constexpr int kFiles = 5;                 // journal.log and journal.log.1 to .4

    // path: empty keeps no file.
    explicit SupportLog(const QString& path);
    ~SupportLog();

    // QUILLBOX_JOURNAL_LOG when set, else the platform's place: $XDG_STATE_HOME/quillbox
    // (~/.local/state/quillbox) or %LOCALAPPDATA%\Quillbox, file journal.log.
    static QString defaultPath();

    const QString& path() const { return path_; }
    // One journal line (its own line breaks kept) at the end of the file; any thread.
    void append(const QString& line);

    // Told, outside the file, when lines start being dropped and why (once per trouble).
    std::function<void(const QString&)> notice;

private:
    // The platform's place for the file.
    static QString platformPath();
    // Right after a failed write: whether the disk (or the user's quota) is full.
    static bool lastWriteNoSpace();
    bool ensureOpen(QString* why);
    bool rotate(QString* why);
    bool writeBytes(const QByteArray& bytes, QString* why);
    void troubled(const QString& why);

    std::mutex mutex_;
    QString path_;
    QFile file_;
    qint64 size_ = 0;
    qint64 dropped_ = 0;
    bool troubled_ = false;
};

// The first line of a run in the support log: the version, the mode, the roads that are on
// and the deployment file.
struct StartFacts {
    QString version;
    bool httpServerMode = false;
    int httpPort = 0;
    bool sharedMode = false;
    bool serverExchange = false;
    bool folderExchange = false;
    QString folder;
    QString deploymentFile; // empty: none named
};
QString startLine(const StartFacts& facts);

} // namespace quill
