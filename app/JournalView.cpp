#include "JournalView.h"

#include "TextConv.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QThread>

#include <utility>

namespace quill {

namespace {
// The longest the window's thread spends on journal lines before its other events.
constexpr qint64 kDrainMs = 50;
} // namespace

JournalView::JournalView(QPlainTextEdit* memo)
    : QObject(memo), memo_(memo), viewport_(memo->viewport()) {
    // An undo history would keep every line ever shown, emptied journals included.
    memo_->setUndoRedoEnabled(false);
    viewport_->installEventFilter(this);
}

QString JournalView::cutText(const QString& text) {
    if (text.size() <= kMaxTextChars)
        return text;
    return text.left(kMaxTextChars) +
           QStringLiteral(" … (обрезано, всего символов: %1)").arg(text.size());
}

void JournalView::writeJournal(const QString& text) {
    const QDateTime when = clock_(); // stamped when produced, not when shown
    handOverLine([this, when, text = cutText(text)] { appendEntry(when, text); });
}

void JournalView::bareJournal(const QString& text) {
    handOverLine([this, text = cutText(text)] { appendBare(text); });
}

void JournalView::handOverLine(std::function<void()> append) {
    post(std::move(append), true);
}

void JournalView::runOnWindowThread(std::function<void()> action) {
    post(std::move(action), false);
}

void JournalView::post(std::function<void()> action, bool line) {
    if (QThread::currentThread() == thread()) {
        drain();
        action();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Control changes always go; journal lines only while the window keeps up.
        if (line && pendingLines_ >= kMaxPendingLines) {
            ++dropped_;
            return;
        }
        pendingLines_ += line ? 1 : 0;
        pending_.push_back([this, line, action = std::move(action)] {
            if (line) {
                std::lock_guard lock(mutex_);
                --pendingLines_;
            }
            action();
        });
        // One queued call drains them all: a flood does not flood the event queue.
        if (drainPosted_)
            return;
        drainPosted_ = true;
    }
    QMetaObject::invokeMethod(this, &JournalView::drain, Qt::QueuedConnection);
}

int JournalView::droppedLines() {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void JournalView::drain() {
    // What is pending now, not what keeps arriving meanwhile: under a flood the window's
    // other events (a close, a signal, a timer) get their turn between batches.
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(pending_);
    }
    // And for a bounded time: what is left waits for the next turn, ahead of newer lines.
    QElapsedTimer spent;
    spent.start();
    while (!batch.empty() && spent.elapsed() < kDrainMs) {
        auto action = std::move(batch.front());
        batch.pop_front();
        action();
    }
    int dropped = 0;
    {
        std::lock_guard lock(mutex_);
        while (!batch.empty()) {
            pending_.push_front(std::move(batch.back()));
            batch.pop_back();
        }
        if (!pending_.empty()) {
            drainPosted_ = true;
            QMetaObject::invokeMethod(this, &JournalView::drain, Qt::QueuedConnection);
            return;
        }
        drainPosted_ = false;
        dropped = std::exchange(dropped_, 0);
    }
    if (dropped > 0)
        appendEntry(clock_(), QStringLiteral("Строк протокола пропущено: %1 (окно не успевало их "
                                             "показывать)")
                                  .arg(dropped));
}

void JournalView::appendEntry(const QDateTime& when, const QString& text) {
    if (displayedLines_ > kMaxDisplayedLines)
        clear();
    appendText(regionalDateTime(when) + QStringLiteral(" : ") + text);
}

void JournalView::appendBare(const QString& text) {
    if (displayedLines_ > kMaxBareLines)
        clear();
    appendText(text);
}

void JournalView::appendText(const QString& text) {
    // Each line break of the text starts a displayed line of its own.
    QString normalised = text;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    memo_->appendPlainText(normalised);
    displayedLines_ += linesFor(normalised);
    memo_->verticalScrollBar()->setValue(memo_->verticalScrollBar()->maximum());
}

void JournalView::clear() {
    memo_->clear();
    displayedLines_ = 0;
}

int JournalView::linesFor(const QString& text) const {
    const qreal width = memo_->viewport()->width() - 2 * memo_->document()->documentMargin();
    QTextOption option = memo_->document()->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    int lines = 0;
    for (const QString& piece : text.split(QLatin1Char('\n'))) {
        if (piece.isEmpty() || width <= 0) {
            ++lines;
            continue;
        }
        QTextLayout layout(piece, memo_->font());
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ++lines;
        }
        layout.endLayout();
    }
    return lines;
}

void JournalView::recount() {
    displayedLines_ = 0;
    if (memo_->document()->isEmpty())
        return;
    for (QTextBlock b = memo_->document()->begin(); b.isValid(); b = b.next())
        displayedLines_ += linesFor(b.text());
}

bool JournalView::eventFilter(QObject* watched, QEvent* event) {
    // Wrapping follows the box's width, so the count does too.
    if (event->type() == QEvent::Resize && watched == viewport_)
        recount();
    return QObject::eventFilter(watched, event);
}

} // namespace quill
