// The journal box under a flood: cut texts, a bounded hand-over from worker threads, bare
// lines that cannot grow it without end, no undo history.
#include "JournalView.h"
#include "TextConv.h"
#include "WindowThreadQueue.h"

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

#include <atomic>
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

    // The support log takes the window's lines with their stamps, but nothing verbose mode
    // writes, however the caller wrote it: through verboseJournal, behind its own look at
    // the mode, as a bare line, or from a worker that looked while the mode was on.
    void supportLogLeavesVerboseLinesInTheWindow() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.log"));
        QPlainTextEdit memo;
        JournalView journal(&memo);
        const QDateTime when(QDate(2024, 12, 13), QTime(22, 21, 5));
        const QString stamp = regionalDateTime(when) + QStringLiteral(" : ");
        journal.setClock([when] { return when; });
        journal.keepSupportLog(path);
        journal.writeJournal(QStringLiteral("до"));
        journal.setVerbose(true);
        journal.verboseJournal(QStringLiteral("секрет-1"));
        if (journal.verbose())
            journal.writeJournal(QStringLiteral("секрет-2"));
        journal.verboseBare(QStringLiteral("секрет-3"));
        std::atomic<int> workerLooked{-1};
        std::atomic<bool> off{false};
        std::thread worker([&] {
            workerLooked = journal.verbose() ? 1 : 0;
            while (!off.load())
                std::this_thread::yield();
            journal.writeJournal(QStringLiteral("секрет-4")); // its look was before the switch
            if (!journal.verbose())
                journal.writeJournal(QStringLiteral("после у работника"));
        });
        while (workerLooked.load() < 0)
            std::this_thread::yield();
        journal.setVerbose(false);
        off = true;
        worker.join();
        QCOMPARE(workerLooked.load(), 1);
        journal.writeJournal(QStringLiteral("после"));
        journal.drain();

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY2(!text.contains(QStringLiteral("секрет")), qPrintable(text));
        QVERIFY(text.startsWith(stamp + QStringLiteral("до\n")));
        QVERIFY(text.contains(QStringLiteral(" : Verbose mode ON")));
        QVERIFY(text.contains(QStringLiteral(" : после у работника\n")));
        QVERIFY(text.endsWith(stamp + QStringLiteral("после\n")));
        // The window has them all.
        QCOMPARE(blocks(memo).filter(QStringLiteral("секрет")).size(), 4);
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
