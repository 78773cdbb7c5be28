// The window's queue runs work in the order it was handed over, also when a turn is cut by
// its time bound and more work arrives meanwhile; what an action hands over on the window's
// thread runs as part of it.
#include "WindowThreadQueue.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTest>

#include <chrono>
#include <thread>

using namespace quill;

namespace {
// Longer than one turn of the queue may take, so that the turn stops after this action.
constexpr auto kPastTheTurn = std::chrono::milliseconds(120);
} // namespace

class WindowThreadQueueTest : public QObject {
    Q_OBJECT
private slots:
    void orderKeptPastACutTurn_data() {
        QTest::addColumn<bool>("handedOverFromAnAction");
        // A1 fills the turn; B comes from another thread while A1 runs; X is handed over
        // on the window's thread last of all.
        QTest::newRow("X from an action of the cut turn") << true;
        QTest::newRow("X from the window's thread after the cut turn") << false;
    }
    void orderKeptPastACutTurn() {
        QFETCH(bool, handedOverFromAnAction);
        WindowThreadQueue queue(10);
        QStringList ran;
        const auto handX = [&] { queue.run([&] { ran << "X"; }); };
        std::thread worker([&] {
            queue.run([&] {
                ran << "A1";
                std::this_thread::sleep_for(kPastTheTurn);
                std::thread other([&] { queue.run([&] { ran << "B"; }); });
                other.join();
                if (handedOverFromAnAction)
                    handX();
            });
            queue.run([&] {
                ran << "A2";
                std::this_thread::sleep_for(kPastTheTurn);
            });
            queue.offer([&] { ran << "A3"; });
        });
        worker.join();
        queue.drain(); // one turn, cut after A1
        if (!handedOverFromAnAction) {
            QCOMPARE(ran, QStringList{"A1"});
            handX();
        }
        // X handed over from inside A1 is A1's own and runs with it; B, from another thread
        // meanwhile, stays behind the rest of the cut turn either way.
        const QStringList expected = handedOverFromAnAction
                                         ? QStringList{"A1", "X", "A2", "A3", "B"}
                                         : QStringList{"A1", "A2", "A3", "B", "X"};
        QTRY_COMPARE(ran, expected);
        // Nothing left behind for a later turn.
        queue.drain();
        QCOMPARE(ran.size(), 5);
    }

    // What a turn leaves waits at the front: work handed over from other threads meanwhile
    // comes after it.
    void restOfACutTurnStaysAheadOfNewerWork() {
        WindowThreadQueue queue(10);
        QStringList ran;
        std::thread worker([&] {
            queue.run([&] {
                ran << "A1";
                std::this_thread::sleep_for(kPastTheTurn);
                std::thread other([&] { queue.offer([&] { ran << "B"; }); });
                other.join();
            });
            queue.run([&] { ran << "A2"; });
        });
        worker.join();
        QTRY_COMPARE(ran, (QStringList{"A1", "A2", "B"}));
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    WindowThreadQueueTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowthreadqueue.moc"
