// The journal box under a flood: cut texts, a bounded hand-over from worker threads, bare
// lines that cannot grow it without end, no undo history.
#include "JournalView.h"
#include "WindowThreadQueue.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>

#include <thread>

using namespace quill;

namespace {

QStringList blocks(QPlainTextEdit& memo) {
    QStringList out;
    for (QTextBlock b = memo.document()->begin(); b.isValid(); b = b.next())
        out << b.text();
    return out;
}

} // namespace

class JournalViewTest : public QObject {
    Q_OBJECT
private slots:
    void floodFromAWorkerIsBoundedAndCounted() {
        QPlainTextEdit memo;
        memo.resize(520, 200);
        JournalView journal(&memo);
        // 2500 lines of 60 000 characters each, while the window's thread is not looking.
        const QString huge(60000, QLatin1Char('M'));
        std::thread worker([&] {
            for (int i = 0; i < 2500; ++i)
                journal.bareJournal(QStringLiteral("HTTPServerCommandOther(): Command=") + huge);
        });
        worker.join();
        QCOMPARE(journal.droppedLines(), 2500 - JournalView::kMaxPendingLines);
        // The window shows what was kept in turns; then one entry says how many were dropped.
        QTRY_VERIFY_WITH_TIMEOUT(
            blocks(memo).last().endsWith(QStringLiteral(
                " : Строк протокола пропущено: 500 (окно не успевало их показывать)")),
            60000);
        QVERIFY(blocks(memo).size() <= JournalView::kMaxBareLines + 1);
        QCOMPARE(journal.droppedLines(), 0);
        // Lines after the flood go through again, cut with a mark that tells the length.
        std::thread([&] { journal.writeJournal(QStringLiteral("после ") + huge); }).join();
        QTRY_VERIFY(blocks(memo).last().contains(QStringLiteral(" : после MMM")));
        const QString kept = blocks(memo).last();
        QVERIFY(kept.contains(QStringLiteral(" : после MMM")));
        QVERIFY(kept.size() < JournalView::kMaxTextChars + 100);
        QVERIFY(kept.endsWith(QStringLiteral("M … (обрезано, всего символов: 60006)")));
    }

    void otherWorkKeepsItsPlaceAmongLinesAndIsNeverDropped() {
        QPlainTextEdit memo;
        memo.resize(520, 200);
        WindowThreadQueue queue(JournalView::kMaxPendingLines);
        JournalView journal(&memo, &queue);
        QList<int> shownWhenRun;
        std::thread worker([&] {
            journal.bareJournal(QStringLiteral("first"));
            queue.run([&] { shownWhenRun << int(blocks(memo).size()); });
            for (int i = 0; i < JournalView::kMaxPendingLines + 10; ++i)
                journal.bareJournal(QStringLiteral("flood"));
            // The lines are at their bound: this still goes, after every line kept.
            queue.run([&] { shownWhenRun << int(blocks(memo).size()); });
        });
        worker.join();
        QCOMPARE(journal.droppedLines(), 11);
        QTRY_COMPARE_WITH_TIMEOUT(shownWhenRun.size(), 2, 60000);
        QCOMPARE(shownWhenRun[0], 1);
        QCOMPARE(shownWhenRun[1], JournalView::kMaxPendingLines);
    }

    void bareLinesAloneCannotGrowTheBox() {
        QPlainTextEdit memo;
        memo.resize(520, 200);
        JournalView journal(&memo);
        for (int i = 0; i < 3 * JournalView::kMaxBareLines; ++i)
            journal.bareJournal(QStringLiteral("HTTPServerException(): Message=bad method"));
        QVERIFY(journal.displayedLines() <= JournalView::kMaxBareLines + 1);
        QVERIFY(journal.displayedLines() > JournalView::kMaxDisplayedLines);
        // Emptying the box leaves no undo history behind.
        QCOMPARE(memo.document()->availableUndoSteps(), 0);
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    JournalViewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journalview.moc"
