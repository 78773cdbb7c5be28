// The manual panel's signing without the window, over the scripted signature library: what
// is refused before the key is read, and what the journal and the clipboard get of a
// signature on either side of the clipboard's bound (the real library's are far shorter).
#include "EngineWorker.h"
#include "FakeEuLibrary.h"
#include "ManualPanelController.h"
#include "SigningEngine.h"
#include "TestHost.h"
#include "WindowThreadQueue.h"

#include <QtTest>

#include <memory>

using namespace quill;
using fakeeu::fake;

namespace {

// A copied signature journals one line, kSignedAndCopied; one over the bound journals two, kSigned
// and then kNotCopied.
const QString kSigned = QStringLiteral("ЭЦП успешно сформирована.");
const QString kSignedAndCopied =
    QStringLiteral("ЭЦП успешно сформирована и помещена в буфер обмена.");
const QString kNotCopied = QStringLiteral("ЭЦП длиннее 10000 символов и в буфер обмена не "
                                          "помещена: скопируйте её из поля \"Результат ЭЦП\".");

} // namespace

// Each row drives one sign() call through the real engine and worker. Lambdas stand in for the
// window and append their names to seams, so both the calls and their order can be compared.
class ManualPanelControllerTest : public QObject {
    Q_OBJECT
private slots:
    // The scripted library is reset before the engine is built on its table, and the read code 0
    // lets the key read succeed.
    void init() {
        fakeeu::reset();
        fake().defaultReadCode = 0;
        seams.clear();
        shown.clear();
        // A non-empty start value tells a clipboard left alone (refused data) from one that was
        // emptied (signature too long).
        clipboard = QStringLiteral("прежнее");
        // Each callback ANDs its own check into this flag, so a single call on another thread
        // leaves it false for good.
        onWindowThread = true;
        host = std::make_unique<TestHost>();
        host->passwordEdit = QStringLiteral("pw");
        engine = std::make_unique<SigningEngine>(fakeeu::table(), *host);
        worker = std::make_unique<EngineWorker>(*engine, queue, std::chrono::seconds(16));
        panel = std::make_unique<ManualPanelController>(
            *engine, host->log,
            [this](EngineJob job, std::function<void()> work, std::function<void()> done) {
                worker->submit(job, std::move(work), std::move(done));
            });
        panel->showSignature = [this](const QString& signature) {
            seams << QStringLiteral("show");
            shown = signature;
            onWindowThread = onWindowThread && QThread::currentThread() == qApp->thread();
        };
        panel->setClipboard = [this](const QString& text) {
            seams << QStringLiteral("copy");
            clipboard = text;
            onWindowThread = onWindowThread && QThread::currentThread() == qApp->thread();
        };
        panel->clearClipboard = [this] {
            seams << QStringLiteral("clear");
            clipboard.clear();
            onWindowThread = onWindowThread && QThread::currentThread() == qApp->thread();
        };
    }

    // The worker goes first, while the panel and engine its jobs use still exist. The host stays
    // until the next init() replaces it, so it outlives the engine built on it.
    void cleanup() {
        worker.reset();
        panel.reset();
        engine.reset();
    }

    // What cannot be signed whole is refused before the key is read. The signature the
    // operation made is shown and given to the clipboard (or the clipboard emptied) on the
    // window's thread once the operation is over.
    void signing_data() {
        // An empty expectedSeams marks a row as refused; signing() takes the expected outcome from
        // it.
        QTest::addColumn<QString>("data");
        QTest::addColumn<int>("signatureLength"); // of the library's answer
        QTest::addColumn<QStringList>("expectedSeams");
        QTest::addColumn<QStringList>("journalTail");
        const QStringList refused;
        QTest::newRow("empty line")
            << QString() << 9 << refused << QStringList{"Не заполнено \"поле Данные для ЭЦП\""};
        // One character over the limit, the shortest data that must be refused.
        QTest::newRow("data too long") << QString(SigningEngine::kMaxData + 1, u'a') << 9 << refused
                                       << QStringList{SigningEngine::dataTooLongText(true)};
        // This row and the next sit on either side of the bound: 10000 is the last length copied,
        // 10001 the first that empties the clipboard.
        QTest::newRow("10000 characters: copied")
            << QStringLiteral("abc") << 10000 << QStringList{"show", "copy"}
            << QStringList{"Формирование ЭЦП ...", kSignedAndCopied};
        QTest::newRow("10001 characters: clipboard emptied")
            << QStringLiteral("abc") << 10001 << QStringList{"show", "clear"}
            << QStringList{"Формирование ЭЦП ...", kSigned, kNotCopied};
    }
    void signing() {
        QFETCH(QString, data);
        QFETCH(int, signatureLength);
        QFETCH(QStringList, expectedSeams);
        QFETCH(QStringList, journalTail);
        // The length counts the closing '=': 10000 gives 9999 'M' and one '='. It must be at least
        // 1, so refused rows carry 9 too.
        const QByteArray signature = QByteArray(signatureLength - 1, 'M') + '=';
        fake().signText = signature;
        // -1 means not called back yet. The callback is expected on refusal as well, and
        // QTRY_VERIFY runs the event loop that brings it.
        int signedOk = -1;
        panel->sign(data, [&](bool ok) { signedOk = ok ? 1 : 0; });
        QTRY_VERIFY(signedOk >= 0);
        const bool ok = signedOk == 1;
        QCOMPARE(ok, !expectedSeams.isEmpty());
        QCOMPARE(seams, expectedSeams);
        QVERIFY(onWindowThread);
        const QStringList lines = host->log.lines;
        if (ok) {
            QCOMPARE(shown, QString::fromLatin1(signature));
            QCOMPARE(clipboard, expectedSeams.last() == QLatin1String("copy")
                                    ? QString::fromLatin1(signature)
                                    : QString());
            QCOMPARE(fake().lastData, QByteArray("abc"));
            QCOMPARE(fake().readPasswords.size(), 1);
            // Only the tail is compared, as reading the key may journal lines before it; a refusal
            // must match the whole journal.
            QCOMPARE(lines.mid(lines.size() - journalTail.size()), journalTail);
        } else {
            QCOMPARE(clipboard, QStringLiteral("прежнее"));
            QCOMPARE(fake().readPasswords.size(), 0); // the key is not even read
            QCOMPARE(lines, journalTail);
        }
    }

private:
    std::unique_ptr<TestHost> host;
    std::unique_ptr<SigningEngine> engine;
    // One queue serves every row. Declared before the worker, it is destroyed after it.
    WindowThreadQueue queue{1000};
    std::unique_ptr<EngineWorker> worker;
    std::unique_ptr<ManualPanelController> panel;
    QStringList seams;
    QString shown;
    QString clipboard;
    bool onWindowThread = true;
};

// No GUI application is created, so the clipboard exists here only as the callbacks' string.
QTEST_GUILESS_MAIN(ManualPanelControllerTest)
#include "tst_manualpanelcontroller.moc"
