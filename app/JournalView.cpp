#include "JournalView.h"

#include "SupportLog.h"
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

JournalView::~JournalView() = default;

namespace {
// Whether this thread's last look at verbose mode found it on: the lines it writes then may
// be verbose mode's own (data, replies), whichever way the caller wrote them.
thread_local bool sawVerbose = false;
} // namespace

bool JournalView::verbose() const {
    sawVerbose = verbose_.load();
    return sawVerbose;
}

void JournalView::setVerbose(bool on) {
    if (verbose_.exchange(on) == on)
        return;
    if (on)
        supportLine(QStringLiteral("Verbose mode ON: до его выключения строки протокола пишутся "
                                   "только в окне"));
    else
        sawVerbose = false; // the switch's own thread: its next lines are ordinary ones
}

void JournalView::keepSupportLog(const QString& path) {
    log_ = std::make_unique<SupportLog>(path);
    // The trouble is the window's news alone: the file cannot take it.
    log_->notice = [this](const QString& text) {
        const QDateTime when = clock_();
        handOverLine([this, when, text] { appendEntry(when, text); });
    };
}

void JournalView::supportLine(const QString& text) {
    if (log_)
        log_->append(regionalDateTime(clock_()) + QStringLiteral(" : ") + text);
}

QString JournalView::cutText(const QString& text) {
    if (text.size() <= kMaxTextChars)
        return text;
    return text.left(kMaxTextChars) +
           QStringLiteral(" … (обрезано, всего символов: %1)").arg(text.size());
}

void JournalView::writeJournal(const QString& text) {
    const QDateTime when = clock_(); // stamped when produced, not when shown
    QString cut = cutText(text);
    if (log_ && !verbose_.load() && !sawVerbose)
        log_->append(regionalDateTime(when) + QStringLiteral(" : ") + cut);
    handOverLine([this, when, text = std::move(cut)] { appendEntry(when, text); });
}

void JournalView::bareJournal(const QString& text) {
    QString cut = cutText(text);
    if (log_ && !verbose_.load() && !sawVerbose)
        log_->append(cut);
    handOverLine([this, text = std::move(cut)] { appendBare(text); });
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
