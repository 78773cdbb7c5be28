#include "JournalView.h"

#include "TextConv.h"
#include "WindowThreadQueue.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

namespace quill {

JournalView::JournalView(QPlainTextEdit* memo, WindowThreadQueue* queue)
    : QObject(memo), memo_(memo), viewport_(memo->viewport()),
      queue_(queue ? queue : new WindowThreadQueue(kMaxPendingLines, this)) {
    queue_->reportDropped = [this](int dropped) {
        appendEntry(clock_(), QStringLiteral("Строк протокола пропущено: %1 (окно не успевало их "
                                             "показывать)")
                                  .arg(dropped));
    };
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
    queue_->offer(std::move(append));
}

int JournalView::droppedLines() {
    return queue_->dropped();
}

void JournalView::drain() {
    queue_->drain();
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
