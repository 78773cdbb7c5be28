// What the exchange folder does with what an earlier run left behind (a taken request, a
// half-written or a finished answer), and with a disk that is full: nothing cut is ever
// published, the request is kept, and it is answered once there is room, with no restart.
// The program killed at each of these instants is tst_folderprocess.
#include "FolderFixture.h"
#include "SmallDisk.h"

using namespace quill;
using namespace quill::test;

namespace {

const QString kRequest = ExchangeFolder::kRequestFile;
const QString kResult = ExchangeFolder::kResultFile;
const QString kError = ExchangeFolder::kErrorFile;
const QString kTaken = ExchangeFolder::kTakenRequest;
const QString kTaken2 = ExchangeFolder::kTakenSignedData;
const QString kNoSpace = QStringLiteral("недостаточно места на диске");

} // namespace

class TestFolderRecovery : public QObject {
    Q_OBJECT
    FolderFixture fx;

    void scan() { fx.folder->ProcessExchangeFolder(); }
    int ran() const {
        return int(fx.host->lines.filter(QStringLiteral("Обработка команды")).size());
    }
    bool noneOfOurs() const {
        for (const QString& name :
             {kTaken, kTaken2, ExchangeFolder::kResultPart, ExchangeFolder::kResultDone,
              ExchangeFolder::kErrorPart, ExchangeFolder::kErrorDone})
            if (fx.exists(name))
                return false;
        return true;
    }

private slots:
    void initTestCase() {
        QString why;
        QVERIFY2(fx.makeKey(&why), qPrintable(why));
    }
    void init() { fx.start(); }
    void cleanup() { fx.stop(); }

    // Each row is a folder as a run killed at some instant leaves it.
    void earlierRunFinished_data() {
        QTest::addColumn<QStringList>("left");  // name=content pairs
        QTest::addColumn<QByteArray>("result"); // "SIGNED": a fresh whole signature
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("runAgain");
        const QString taken =
            kTaken + "=" +
            QString::fromLatin1(request("SignInternal", kPassword, "документ").toBase64());
        QTest::newRow("taken, not answered")
            << QStringList{taken} << QByteArray("SIGNED") << QString() << true;
        QTest::newRow("taken, its answer cut short")
            << QStringList{taken,
                           ExchangeFolder::kResultPart + "=" + QByteArray("MIIcut").toBase64()}
            << QByteArray("SIGNED") << QString() << true;
        QTest::newRow("taken, its answer finished")
            << QStringList{taken,
                           ExchangeFolder::kResultDone + "=" + QByteArray("ANSWER").toBase64()}
            << QByteArray("ANSWER") << QString() << false;
        QTest::newRow("answer finished, request dropped")
            << QStringList{ExchangeFolder::kResultDone + "=" + QByteArray("ANSWER").toBase64()}
            << QByteArray("ANSWER") << QString() << false;
        QTest::newRow("error finished")
            << QStringList{taken, ExchangeFolder::kErrorDone + "=" +
                                      toAnsi(QStringLiteral("Ошибка")).toBase64()}
            << QByteArray() << QStringLiteral("Ошибка") << false;
        QTest::newRow("signed data of a dropped request")
            << QStringList{kTaken2 + "=" + QByteArray("data").toBase64()} << QByteArray()
            << QString() << false;
    }
    void earlierRunFinished() {
        QFETCH(QStringList, left);
        QFETCH(QByteArray, result);
        QFETCH(QString, error);
        QFETCH(bool, runAgain);
        for (const QString& pair : left) {
            const qsizetype eq = pair.indexOf('=');
            QVERIFY(fx.put(pair.left(eq), QByteArray::fromBase64(pair.mid(eq + 1).toLatin1())));
        }
        scan();
        QVERIFY(noneOfOurs());
        QCOMPARE(ran(), runAgain ? 1 : 0);
        if (result == "SIGNED") {
            QVERIFY(wholeSignature(fx.result()));
            QCOMPARE(fx.dataInside(fx.result()), QByteArray("документ"));
        } else {
            QCOMPARE(fx.result(), result);
        }
        QCOMPARE(fx.error(), error);
        // Nothing more at the next scan: answered once.
        const int before = ran();
        scan();
        QCOMPARE(ran(), before);
    }

    // The request taken with its signed data: run again, the signed data is found where the
    // first run put it.
    void takenWithItsSignedData() {
        QVERIFY(fx.scan(request("SignExternal", kPassword, "підписані дані")));
        const QByteArray signature = fx.result();
        QVERIFY(fx.put(kTaken, request("UnSignExternal", kPassword, signature)));
        QVERIFY(fx.put(kTaken2, "підписані дані"));
        QFile::remove(fx.file(kResult));
        scan();
        QVERIFY(noneOfOurs());
        QVERIFY2(fromAnsi(fx.result()).contains(QStringLiteral("Петренко Олена")),
                 qPrintable(fromAnsi(fx.result())));
    }

    // The disk is full when the answer is written (every write fails as ENOSPC would):
    // nothing appears, the request is kept under our name, the journal says why once; once
    // there is room the next scan writes the answer, without signing again.
    void fullDiskKeepsTheRequest_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("answer");
        QTest::newRow("result") << request("SignInternal", kPassword, QByteArray(8192, 'x'))
                                << kResult;
        QTest::newRow("error") << request("SignInternal", QStringLiteral("чужий"), "x") << kError;
    }
    void fullDiskKeepsTheRequest() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, answer);
        bool full = true;
        int writes = 0;
        fx.folder->writeFile = [&](const QString& path, const QByteArray& data,
                                   const std::function<void()>& midway) {
            ++writes;
            if (full)
                return FileOutcome::failed(true, QStringLiteral("No space left on device"));
            return writeSynced(path, data, midway);
        };
        QVERIFY(fx.scan(bytes));
        QVERIFY(!fx.exists(kResult) && !fx.exists(kError));
        QVERIFY(fx.exists(kTaken));
        const QString said = QStringLiteral("Ошибка записи файла ") + fx.file(answer) +
                             QStringLiteral(": недостаточно места на диске. Ответ будет записан, "
                                            "когда место освободится.");
        QVERIFY2(fx.journalled(said) == 1, qPrintable(fx.host->lines.join('\n')));
        scan();
        scan();
        QCOMPARE(fx.journalled(said), 1);
        QVERIFY(writes >= 3);
        QVERIFY(!fx.exists(kResult) && !fx.exists(kError));

        full = false;
        scan();
        QVERIFY(noneOfOurs());
        QCOMPARE(ran(), answer == kResult ? 1 : 0);
        if (answer == kResult) {
            QVERIFY(wholeSignature(fx.result()));
            QCOMPARE(fx.journalled(QStringLiteral("Команда SignInternal обработана.")), 1);
        } else {
            QVERIFY(fx.error().startsWith(QStringLiteral("Ошибка при считывании ключа: 24")));
        }
        // The next request is served at once.
        QVERIFY(fx.scan(request("SignExternal", kPassword, "next")));
        QVERIFY(wholeSignature(fx.result()));
    }

    // A real full disk: a small tmpfs filled up (root only), an 8 KiB SignInternal.
    void realFullDisk() {
        const SmallDisk disk(fx.exchange->path(), QStringLiteral("64k"));
        if (!disk.mounted())
            QSKIP(qPrintable(disk.why()));
        QVERIFY(fx.put(kRequest, request("SignInternal", kPassword, QByteArray(8192, 'z'))));
        {
            // Everything else the disk holds.
            QFile filler(fx.file("filler"));
            QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'f');
            while (filler.write(block) == block.size()) {
            }
            const QByteArray byte(1, 'f');
            while (filler.write(byte) == 1) {
            }
        }
        scan();
        QVERIFY(!fx.exists(kRequest));
        QVERIFY(!fx.exists(kResult) && !fx.exists(kError));
        QVERIFY(fx.exists(kTaken));
        QVERIFY(!fx.exists(ExchangeFolder::kResultPart));
        QCOMPARE(fx.host->lines.filter(kNoSpace).size(), 1);
        QVERIFY(fx.host->lines.filter(kNoSpace).at(0).contains(fx.file(kResult)));
        QCOMPARE(fx.journalled(QStringLiteral("Команда SignInternal обработана.")), 0);
        scan();
        QCOMPARE(fx.host->lines.filter(kNoSpace).size(), 1);

        QVERIFY(QFile::remove(fx.file("filler")));
        scan();
        QVERIFY(noneOfOurs());
        const QByteArray result = fx.result();
        QVERIFY(wholeSignature(result));
        QCOMPARE(fx.journalled(QStringLiteral("Команда SignInternal обработана.")), 1);
        QCOMPARE(fx.dataInside(result), QByteArray(8192, 'z'));
    }
};

QTEST_GUILESS_MAIN(TestFolderRecovery)
#include "tst_folderrecovery.moc"
