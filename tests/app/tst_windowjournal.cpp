// The window's journal and its diagnostic modes: entries and their cap, lines from other
// threads, the help text, and the keys that switch verbose and developer mode.
#include "JournalView.h"
#include "MainForm.h"
#include "WindowFixture.h"
#include "WindowTestTools.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QtTest>

#include <memory>
#include <thread>

using namespace quill;
using namespace quill::test;

// Drives a started main window and checks what its journal shows. Tests write through the form,
// through the service's journal or by simulated keys and clicks, then read the result back as
// displayed lines or as entry texts without their time stamps. Each test that needs a window
// builds its own Workplace and form, so no journal text or mode passes from one test to the next.
// Most clear the journal first, because their counts and compares are exact.
class TestWindowJournal : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { demoKey(); }

    void journalEntries() {
        // The form is declared after the workplace, so it is released first when the test ends;
        // keep this order.
        Workplace place;
        auto form = place.start();
        form->journalView().clear();
        form->WriteJournal(QString());
        form->WriteJournal(QStringLiteral("первая\r\nвторая"));
        const QStringList lines = journalLines(form.get());
        // Two writes give three lines: an empty text still makes an entry, and the CR LF inside
        // the second text splits it into two lines without leaving a stray CR.
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].endsWith(QStringLiteral(" : ")));
        QVERIFY(QRegularExpression(QStringLiteral("^\\S+ \\d\\d?:\\d\\d:\\d\\d : $"))
                    .match(lines[0])
                    .hasMatch());
        QVERIFY(lines[1].endsWith(QStringLiteral(" : первая")));
        // Only the first line of an entry is stamped; a continuation line is the bare text.
        QCOMPARE(lines[2], QStringLiteral("вторая"));
    }

    void journalCap() {
        Workplace place;
        auto form = place.start();
        JournalView& journal = form->journalView();
        journal.clear();
        for (int i = 0; i < 999; ++i)
            form->WriteJournal(QStringLiteral("строка"));
        QCOMPARE(journal.displayedLines(), 999);
        // This write finds 999 lines and makes 1000. The limit is tested before the new entry is
        // added, and only more than 1000 lines already present empty the journal.
        form->WriteJournal(QStringLiteral("тысячная"));
        form->WriteJournal(QStringLiteral("1001")); // 1000 present: no emptying
        QCOMPARE(journalLines(form.get()).size(), 1001);
        form->WriteBareJournal(QStringLiteral("bare")); // bare lines never empty it
        QCOMPARE(journalLines(form.get()).size(), 1002);
        // With 1002 lines present, the stamped write empties the journal first and then adds
        // itself, so its own text is all that remains.
        form->WriteJournal(QStringLiteral("после"));
        QCOMPARE(journalTexts(form.get()), QStringList{QStringLiteral("после")});
    }

    void journalCapCountsWrappedPieces() {
        Workplace place;
        auto form = place.start();
        JournalView& journal = form->journalView();
        journal.clear();
        const QString longText = QStringLiteral("слово ").repeated(60); // wraps at 519 px
        form->WriteJournal(longText);
        // One entry on an empty journal, so the displayed line count is the number of pieces it
        // wraps into.
        const int piecesPerEntry = journal.displayedLines();
        QVERIFY2(piecesPerEntry >= 3, qPrintable(QString::number(piecesPerEntry)));
        int entries = 1;
        // Stops at the first count above 1000, the state in which the next write must empty the
        // journal. With three pieces per entry that takes 334 entries.
        while (journal.displayedLines() <= 1000) {
            form->WriteJournal(longText);
            ++entries;
        }
        QVERIFY(entries < 1000); // far fewer entries than 1000 filled it
        form->WriteJournal(QStringLiteral("новая"));
        QCOMPARE(journalTexts(form.get()), QStringList{QStringLiteral("новая")});
        QCOMPARE(journal.displayedLines(), 1);
    }

    void linesFromOtherThreadsKeepTheirOrder() {
        Workplace place;
        auto form = place.start();
        form->journalView().clear();
        // The lambda captures by reference, so the thread must be joined before the form goes. Put
        // no QVERIFY or QCOMPARE before the join: they return on failure, and destroying a
        // joinable std::thread ends the process.
        std::thread worker([&] {
            for (int i = 0; i < 50; ++i)
                form->service().journal().writeJournal(QString::number(i));
        });
        worker.join();
        form->WriteJournal(QStringLiteral("окно")); // after the worker's lines
        QStringList expected;
        for (int i = 0; i < 50; ++i)
            expected << QString::number(i);
        expected << QStringLiteral("окно");
        QCOMPARE(journalTexts(form.get()), expected);
    }

    void modeSwitches() {
        Workplace place;
        auto form = place.start();
        auto* help = control<QPushButton>(form.get(), "HelpBitBtn");
        auto* word = control<QLabel>(form.get(), "HTTPStateLabel");
        auto* interval = control<QLineEdit>(form.get(), "CheckIntervalEdit");
        // isHidden() reports the widget's own hidden state; isVisible() would also be false when
        // merely a parent is not shown.
        QVERIFY(word->isHidden() && interval->isHidden());
        form->activateWindow();
        help->setFocus();
        // Focus may arrive only after events are processed, so the test waits for it instead of
        // checking once.
        QTRY_VERIFY(help->hasFocus());
        form->journalView().clear();

        QTest::keyClick(help, Qt::Key_V); // no Shift: nothing
        QTest::keyClick(help, Qt::Key_D);
        QVERIFY(journalLines(form.get()).isEmpty());

        QTest::keyClick(help, Qt::Key_V, Qt::ShiftModifier);
        QVERIFY(!word->isHidden() && !interval->isHidden());
        QVERIFY(!interval->isEnabled());
        // Extra modifiers do not matter as long as Shift is among them: Ctrl here and Alt below
        // still switch the mode.
        QTest::keyClick(help, Qt::Key_V, Qt::ShiftModifier | Qt::ControlModifier);
        QVERIFY(word->isHidden() && interval->isHidden());
        QTest::keyClick(help, Qt::Key_D, Qt::ShiftModifier | Qt::AltModifier);
        QTest::keyClick(help, Qt::Key_D, Qt::ShiftModifier);
        QCOMPARE(journalTexts(form.get()),
                 (QStringList{"Verbose mode ON", "Verbose mode OFF", "Developer mode ON",
                              "Developer mode OFF"}));

        // Elsewhere the keys do nothing.
        auto* edit = control<QLineEdit>(form.get(), "SignDataEdit");
        control<QTabWidget>(form.get(), "Pages")->setCurrentIndex(0);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_V, Qt::ShiftModifier);
        // Still the four mode messages from above, so the key press in the edit field added none.
        QCOMPARE(journalLines(form.get()).size(), 4);
    }

    void helpAndClearJournal() {
        Workplace place;
        auto form = place.start();
        // An earlier entry, there to show that the help replaces the journal's content instead of
        // following it.
        form->WriteJournal(QStringLiteral("прежнее"));
        QTest::mouseClick(control<QPushButton>(form.get(), "HelpBitBtn"), Qt::LeftButton);
        const QStringList lines = journalLines(form.get());
        QCOMPARE(lines, HelpLines());
        QCOMPARE(lines.size(), 19);
        auto* clear = form->findChild<QAction*>(QStringLiteral("PopupMenu_ClearJournal"));
        QVERIFY(clear);
        clear->trigger();
        QVERIFY(journalLines(form.get()).isEmpty());
    }
};

// Hands the test out as a plain QObject owned by the caller, which is all QTest::qExec needs, so
// the class can stay private to this source file.
std::unique_ptr<QObject> makeWindowJournalTests() {
    return std::make_unique<TestWindowJournal>();
}

#include "tst_windowjournal.moc"
