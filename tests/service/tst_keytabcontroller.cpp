// The key tab's work on the engine without the window: the key test with its hints, the key
// data and the library opened for the location list, over the scripted signature library.
#include "EngineLockProbe.h"
#include "FakeEuLibrary.h"
#include "KeyTabController.h"
#include "ServiceController.h"
#include "TestHost.h"

#include <QtTest>

#include <memory>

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
        testedUnderLock = false;
        host = std::make_unique<TestHost>();
        host->passwordEdit = QStringLiteral("pw");
        engine = std::make_unique<SigningEngine>(fakeeu::table(), *host);
        keyTab = std::make_unique<KeyTabController>(*engine, host->log);
        keyTab->keyFileSelected = [this] { return host->location.comboIndex == 0; };
        keyTab->userName = [] { return QStringLiteral("Пользователь 1"); };
        keyTab->showKeyTested = [this] {
            ++tested;
            testedUnderLock = lockedElsewhere(*engine);
        };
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
        QVERIFY(!keyTab->testKey());
        const QStringList& lines = host->log.lines;
        QCOMPARE(lines.first(), kTesting);
        const QStringList tail = QStringList{kKeyUnavailable} + hints;
        QCOMPARE(lines.mid(lines.size() - tail.size()), tail);
        QCOMPARE(tested, 0);
    }

    void readyTestShowsTheKeyInsideTheOperation() {
        fake().defaultReadCode = 0;
        QVERIFY(keyTab->testKey());
        const QStringList& lines = host->log.lines;
        QCOMPARE(lines.first(), kTesting);
        const QStringList tail =
            QStringList{QStringLiteral("Электронный ключ пользователя Пользователь 1 готов к "
                                       "работе.")} +
            kKeyData;
        QCOMPARE(lines.mid(lines.size() - tail.size()), tail);
        QCOMPARE(tested, 1);
        QVERIFY(testedUnderLock);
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
        keyTab->showKeyData(readFirst);
        QCOMPARE(host->log.lines.isEmpty() ? QString() : host->log.lines.last(),
                 readFirst ? kKeyData.last() : kKeyUnavailable);
        QCOMPARE(engine->keyAvailable(), readFirst);
    }

    void libraryThatCannotStartSaysWhy() {
        fake().initializeWorks = false;
        fake().initializeCode = 7;
        QVERIFY(!keyTab->openLibrary());
        QCOMPARE(host->log.lines, QStringList{SigningEngine::initializationErrorMessage(7)});
        fake().initializeWorks = true;
        QVERIFY(keyTab->openLibrary());
        QVERIFY(engine->libraryInitialized());
        QCOMPARE(host->log.lines.size(), 1);
    }

private:
    std::unique_ptr<TestHost> host;
    std::unique_ptr<SigningEngine> engine;
    std::unique_ptr<KeyTabController> keyTab;
    int tested = 0;
    bool testedUnderLock = false;
};

QTEST_GUILESS_MAIN(KeyTabControllerTest)
#include "tst_keytabcontroller.moc"
