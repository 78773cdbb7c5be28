// The key tab's work on the engine without the window: the key test with its hints, the key
// data and the library opened for the location list, over the scripted signature library,
// each handed to the engine's worker and back.
#include "EngineWorker.h"
#include "FakeEuLibrary.h"
#include "KeyTabController.h"
#include "ServiceController.h"
#include "TestHost.h"
#include "WindowThreadQueue.h"

#include <QtTest>

#include <memory>
#include <mutex>
#include <thread>

using namespace quill;
using fakeeu::fake;

namespace {

const QString kTesting = QStringLiteral("Проверка работоспособности электронного ключа...");
const QStringList kKeyData{QString(), QStringLiteral("Рег № ключа: 0001"),
                           QStringLiteral("Ф.И.О      : Owner"),
                           QStringLiteral("Организация: Org")};

} // namespace

class KeyTabControllerTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        fakeeu::reset();
        tested = 0;
        ended = -1;
        host = std::make_unique<TestHost>();
        host->passwordEdit = QStringLiteral("pw");
        engine = std::make_unique<SigningEngine>(fakeeu::table(), *host);
        worker = std::make_unique<EngineWorker>(*engine, queue, std::chrono::seconds(16));
        keyTab = std::make_unique<KeyTabController>(
            *engine, host->log,
            [this](EngineJob job, std::function<void()> work, std::function<void()> done) {
                ++submitted;
                worker->submit(job, std::move(work), std::move(done));
            });
        keyTab->keyFileSelected = [this] { return host->location.comboIndex == 0; };
        keyTab->userName = [] { return QStringLiteral("Пользователь 1"); };
        keyTab->showKeyTested = [this] { ++tested; };
        keyTab->testEnded = [this](bool ready) { ended = ready ? 1 : 0; };
    }
    void cleanup() {
        worker.reset();
        keyTab.reset();
        engine.reset();
    }

    // Lines of the journal, taken under its lock.
    QStringList lines() {
        QMutexLocker lock(&host->log.mutex);
        return host->log.lines;
    }
    // Runs `step` and waits for the work it handed over to come back.
    void settle(const std::function<void()>& step) {
        const int before = submitted;
        step();
        QCOMPARE(submitted, before + 1);
        QTRY_VERIFY(!worker->busy());
        QCoreApplication::processEvents(); // the value's way back
    }

    // A failed test ends with the unavailable line and the hints of the library's code (the
    // window's test has every code's texts); the file hint only while the key file is the
    // chosen location.
    void failedTestGivesTheCodesHints_data() {
        QTest::addColumn<quint32>("code");
        QTest::addColumn<int>("location");
        QTest::addColumn<QStringList>("hints");
        QTest::newRow("no key file, the file chosen")
            << quint32(EU_ERROR_NO_KEY_FILE) << 0
            << QStringList{"Неверно указано расположения файла с ключем."};
        QTest::newRow("no key file, a device chosen")
            << quint32(EU_ERROR_NO_KEY_FILE) << 1 << QStringList{};
        QTest::newRow("another code") << quint32(5) << 0 << QStringList{};
    }
    void failedTestGivesTheCodesHints() {
        QFETCH(quint32, code);
        QFETCH(int, location);
        QFETCH(QStringList, hints);
        fake().defaultReadCode = code;
        host->location.comboIndex = location;
        host->location.comboText = QStringLiteral("(1,0) USB [Device 0]");
        keyTab->testKey();
        QTRY_COMPARE(ended, 0);
        const QStringList lines = this->lines();
        QCOMPARE(lines.first(), kTesting);
        const QStringList tail = QStringList{kKeyUnavailable} + hints;
        QCOMPARE(lines.mid(lines.size() - tail.size()), tail);
        QCOMPARE(tested, 0);
    }

    void readyTestShowsTheKey() {
        fake().defaultReadCode = 0;
        keyTab->testKey();
        QTRY_COMPARE(ended, 1);
        const QStringList lines = this->lines();
        QCOMPARE(lines.first(), kTesting);
        const QStringList tail =
            QStringList{QStringLiteral("Электронный ключ пользователя Пользователь 1 готов к "
                                       "работе.")} +
            kKeyData;
        QCOMPARE(lines.mid(lines.size() - tail.size()), tail);
        QCOMPARE(tested, 1);
    }

    // While another road holds the engine, the test's first line is in the journal at once
    // and the window's thread goes on; the rest follows when the engine is free.
    void testWaitsForTheEngineWithoutTheWindow() {
        fake().defaultReadCode = 0;
        std::mutex held;
        held.lock();
        std::thread other([&] {
            std::lock_guard engineLock(engine->lock());
            std::lock_guard until(held);
        });
        QTRY_VERIFY(!engine->lock().try_lock() || (engine->lock().unlock(), false));
        keyTab->testKey();
        QCOMPARE(lines(), QStringList{kTesting});
        QTest::qWait(100); // the window's events go on meanwhile
        QCOMPARE(ended, -1);
        QCOMPARE(lines(), QStringList{kTesting});
        held.unlock();
        other.join();
        QTRY_COMPARE(ended, 1);
        QCOMPARE(lines().last(), kKeyData.last());
    }

    // The key data reads a key that is not held only when asked to.
    void keyData_data() {
        QTest::addColumn<bool>("readFirst");
        QTest::newRow("as held") << false;
        QTest::newRow("read first") << true;
    }
    void keyData() {
        QFETCH(bool, readFirst);
        fake().defaultReadCode = 0;
        settle([&] { keyTab->showKeyData(readFirst); });
        QCOMPARE(lines().isEmpty() ? QString() : lines().last(),
                 readFirst ? kKeyData.last() : kKeyUnavailable);
        QCOMPARE(engine->keyAvailable(), readFirst);
    }

    void libraryThatCannotStartSaysWhy() {
        fake().initializeWorks = false;
        fake().initializeCode = 7;
        std::optional<QList<KeyMediaType>> walked;
        bool back = false;
        const auto walk = [&] {
            back = false;
            keyTab->walkMedia([&](std::optional<QList<KeyMediaType>> media) {
                walked = std::move(media);
                back = true;
            });
        };
        walk();
        QTRY_VERIFY(back);
        QVERIFY(!walked);
        QCOMPARE(lines(), QStringList{SigningEngine::initializationErrorMessage(7)});
        fake().initializeWorks = true;
        walk();
        QTRY_VERIFY(back);
        QVERIFY(walked);
        QVERIFY(engine->libraryInitialized());
        QCOMPARE(lines().size(), 1);
    }

private:
    WindowThreadQueue queue{1000};
    std::unique_ptr<TestHost> host;
    std::unique_ptr<SigningEngine> engine;
    std::unique_ptr<EngineWorker> worker;
    std::unique_ptr<KeyTabController> keyTab;
    int submitted = 0;
    int tested = 0;
    int ended = -1; // 1 ready, 0 not, -1 not yet
};

QTEST_GUILESS_MAIN(KeyTabControllerTest)
#include "tst_keytabcontroller.moc"
