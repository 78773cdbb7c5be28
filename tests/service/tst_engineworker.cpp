// The engine's worker: work runs there one job at a time in the order handed over, under the
// engine lock, off the window's thread; values come back on the window's thread after what
// the work handed to it before; the message line's wait names both jobs.
#include "EngineWorker.h"
#include "FakeEuLibrary.h"
#include "SigningEngine.h"
#include "TestHost.h"
#include "WindowThreadQueue.h"

#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace quill;

class EngineWorkerTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        fakeeu::reset();
        host = std::make_unique<TestHost>();
        engine = std::make_unique<SigningEngine>(fakeeu::table(), *host);
        worker = std::make_unique<EngineWorker>(*engine, queue, std::chrono::seconds(16));
    }
    void cleanup() {
        worker.reset();
        engine.reset();
    }

    void jobsRunInOrderOffTheWindowAndComeBackOnIt() {
        QStringList order;
        std::atomic<int> running{0};
        bool overlapped = false, offWindow = true, lockHeld = true, backOnWindow = true;
        for (int i = 0; i < 5; ++i)
            worker->submit<int>(
                EngineJob::KeyTest,
                [&, i] {
                    overlapped = overlapped || running.fetch_add(1) > 0;
                    offWindow = offWindow && QThread::currentThread() != qApp->thread();
                    lockHeld = lockHeld && !engineFreeElsewhere();
                    // A line handed to the window before the value: it arrives first.
                    queue.run([&, i] { order << QStringLiteral("line %1").arg(i); });
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    running.fetch_sub(1);
                    return i;
                },
                [&](int i) {
                    backOnWindow = backOnWindow && QThread::currentThread() == qApp->thread();
                    order << QStringLiteral("value %1").arg(i);
                });
        QTRY_COMPARE(order.size(), 10);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(order[2 * i], QStringLiteral("line %1").arg(i));
            QCOMPARE(order[2 * i + 1], QStringLiteral("value %1").arg(i));
        }
        QVERIFY(!overlapped);
        QVERIFY(offWindow);
        QVERIFY(lockHeld);
        QVERIFY(backOnWindow);
        QVERIFY(!worker->busy());
    }

    // A thread that may wait (the local HTTP road's) gets its value back where it asked.
    void runGivesTheValueToTheWaitingThread() {
        int value = 0;
        std::thread road(
            [&] { value = worker->run<int>(EngineJob::HttpCommand, [] { return 42; }); });
        road.join();
        QCOMPARE(value, 42);
        worker->stop();
        // Stopped: the work runs on the caller's thread, still under the engine lock.
        QCOMPARE(worker->run<int>(EngineJob::HttpCommand, [] { return 7; }), 7);
    }

    // While one job holds the engine, another's wait names both and the time left at most.
    void waitTextNamesWhatHoldsTheEngine() {
        std::atomic<bool> release{false};
        worker->submit<bool>(
            EngineJob::HttpCommand,
            [&] {
                while (!release.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return true;
            },
            [](bool) {});
        QTRY_VERIFY(!worker->waitText(EngineJob::KeyTest).isEmpty());
        QCOMPARE(worker->waitText(EngineJob::KeyTest),
                 QStringLiteral("Проверка ключа ждёт окончания команды HTTP-сервера: не более "
                                "16 с"));
        QCOMPARE(worker->waitText(EngineJob::HttpCommand), QString()); // itself
        release = true;
        QTRY_VERIFY(!worker->busy());
        QCOMPARE(worker->waitText(EngineJob::KeyTest), QString());
    }

private:
    // True when another thread can take the engine lock now.
    bool engineFreeElsewhere() {
        bool free = false;
        std::thread other([&] {
            if (engine->lock().try_lock()) {
                engine->lock().unlock();
                free = true;
            }
        });
        other.join();
        return free;
    }

    WindowThreadQueue queue{1000};
    std::unique_ptr<TestHost> host;
    std::unique_ptr<SigningEngine> engine;
    std::unique_ptr<EngineWorker> worker;
};

QTEST_GUILESS_MAIN(EngineWorkerTest)
#include "tst_engineworker.moc"
