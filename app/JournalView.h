#pragma once
// The journal box: time-stamped entries with the 1000-displayed-line cap, bare lines, and a
// hand-over from worker threads that keeps everything in the order it was produced.
#include "Journal.h"

#include <QDateTime>
#include <QObject>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

class QPlainTextEdit;

namespace quill {

class JournalView : public QObject, public Journal {
    Q_OBJECT
public:
    static constexpr int kMaxDisplayedLines = 1000;

    explicit JournalView(QPlainTextEdit* memo);

    // Journal (any thread).
    void writeJournal(const QString& text) override;
    void bareJournal(const QString& text) override;
    bool verbose() const override { return verbose_.load(); }
    void setVerbose(bool on) { verbose_.store(on); }

    // Runs an action on the window's thread after everything handed over before it; on the
    // window's thread it runs at once, after the pending hand-overs.
    void runOnWindowThread(std::function<void()> action);
    // Runs what worker threads handed over so far.
    void drain();

    void clear();
    // Lines as displayed, wrapped pieces counted.
    int displayedLines() const { return displayedLines_; }
    // The clock seam for entries.
    void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void appendEntry(const QDateTime& when, const QString& text);
    void appendBare(const QString& text);
    int linesFor(const QString& text) const;
    void recount();

    QPlainTextEdit* memo_;
    QObject* viewport_; // compared only: it is gone before the box when the window closes
    int displayedLines_ = 0;
    std::atomic<bool> verbose_{false};
    std::function<QDateTime()> clock_ = [] { return QDateTime::currentDateTime(); };
    std::mutex mutex_;
    std::deque<std::function<void()>> pending_;
};

} // namespace quill
