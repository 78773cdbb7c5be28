#pragma once
// The journal box: time-stamped entries with the 1000-displayed-line cap, bare lines, and a
// hand-over from worker threads through the window's thread queue, which keeps lines and the
// window's other work in the order they were produced. What a
// flood of lines can cost is bounded: texts are cut, the hand-over holds a bounded number of
// lines (the rest are dropped and counted), bare lines alone cannot grow the box without end,
// and the box keeps no undo history.
#include "Journal.h"

#include <QDateTime>
#include <QObject>
#include <atomic>
#include <functional>
#include <memory>

class QPlainTextEdit;

namespace quill {

class WindowThreadQueue;
class SupportLog;

class JournalView : public QObject, public Journal {
    Q_OBJECT
public:
    static constexpr int kMaxDisplayedLines = 1000;
    // Bare lines never empty the journal below this; past it they do.
    static constexpr int kMaxBareLines = 2 * kMaxDisplayedLines;
    // Characters of one text kept; the rest is replaced by a mark saying how long it was.
    static constexpr int kMaxTextChars = 2000;
    // Lines waiting for the window's thread at most; more are dropped and counted.
    static constexpr int kMaxPendingLines = 2000;

    // `text` cut to kMaxTextChars with the mark, or unchanged.
    static QString cutText(const QString& text);

    // queue: the window's, shared with its other work (it holds at most kMaxPendingLines
    // lines); without one the view makes its own.
    explicit JournalView(QPlainTextEdit* memo, WindowThreadQueue* queue = nullptr);
    ~JournalView() override;

    // Journal (any thread).
    void writeJournal(const QString& text) override;
    void bareJournal(const QString& text) override;
    bool verbose() const override;
    void setVerbose(bool on);

    // Every line also goes to this file (empty: none), but for verbose mode's: a line from a
    // thread that last saw verbose mode on stays in the window alone.
    void keepSupportLog(const QString& path);
    // A line for the file alone, stamped as the window stamps them.
    void supportLine(const QString& text);

    // Lines dropped so far because the window's thread lagged (and not yet reported).
    int droppedLines();
    // Runs what worker threads handed over so far.
    void drain();

    void clear();
    // Lines as displayed, wrapped pieces counted.
    int displayedLines() const { return displayedLines_; }
    // The clock seam for entries.
    void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A journal line from any thread; dropped while the window's thread lags too far.
    void handOverLine(std::function<void()> append);
    void appendEntry(const QDateTime& when, const QString& text);
    void appendBare(const QString& text);
    void appendText(const QString& text);
    int linesFor(const QString& text) const;
    void recount();

    QPlainTextEdit* memo_;
    QObject* viewport_; // compared only: it is gone before the box when the window closes
    int displayedLines_ = 0;
    std::atomic<bool> verbose_{false};
    std::function<QDateTime()> clock_ = [] { return QDateTime::currentDateTime(); };
    WindowThreadQueue* queue_;
    std::unique_ptr<SupportLog> log_;
};

} // namespace quill
