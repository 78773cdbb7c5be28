#include "JournalView.h"

#include "TextConv.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QThread>

namespace quill {

JournalView::JournalView(QPlainTextEdit* memo)
    : QObject(memo), memo_(memo), viewport_(memo->viewport()) {
    viewport_->installEventFilter(this);
}

void JournalView::writeJournal(const QString& text) {
    const QDateTime when = clock_(); // stamped when produced, not when shown
    runOnWindowThread([this, when, text] { appendEntry(when, text); });
}

void JournalView::bareJournal(const QString& text) {
    runOnWindowThread([this, text] { appendBare(text); });
}

void JournalView::runOnWindowThread(std::function<void()> action) {
    if (QThread::currentThread() == thread()) {
        drain();
        action();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(action));
    }
    QMetaObject::invokeMethod(this, &JournalView::drain, Qt::QueuedConnection);
}

void JournalView::drain() {
    for (;;) {
        std::function<void()> action;
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty())
                return;
            action = std::move(pending_.front());
            pending_.pop_front();
        }
        action();
    }
}

void JournalView::appendEntry(const QDateTime& when, const QString& text) {
    if (displayedLines_ > kMaxDisplayedLines)
        clear();
    appendBare(regionalDateTime(when) + QStringLiteral(" : ") + text);
}

void JournalView::appendBare(const QString& text) {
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
