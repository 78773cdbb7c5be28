// How the exchange folder takes its request files: only once their writer is done, never a
// FIFO or anything else that is not a file, not again when one cannot be deleted, through a
// folder that goes away and comes back, and at once when a watch sees the file completed.
#include "FifoRescue.h"
#include "FolderFixture.h"

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

using namespace quill;
using namespace quill::test;

namespace {

const QString kRequest = ExchangeFolder::kRequestFile;
const QString kResult = ExchangeFolder::kResultFile;
const QString kError = ExchangeFolder::kErrorFile;

// Runs `scan`; false when a FIFO held it.
bool returnsWithoutBlocking(const std::function<void()>& scan, const QString& fifo) {
    FifoRescue rescue(fifo);
    scan();
    return rescue.release();
}

bool renameOver(const QString& from, const QString& to) {
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

class TestFolderTaking : public QObject {
    Q_OBJECT
    FolderFixture fx;

    void scan() { fx.folder->ProcessExchangeFolder(); }
    bool untouched() const {
        return fx.exists(kRequest) && !fx.exists(kResult) && !fx.exists(kError);
    }

private slots:
    void initTestCase() {
        QString why;
        QVERIFY2(fx.makeKey(&why), qPrintable(why));
    }
    void init() { fx.start(); }
    void cleanup() { fx.stop(); }

    // A writer that keeps the file open and writes it in two parts 0.7 s apart: the request
    // is taken whole once it is done. With a lease the close decides; without one, two looks
    // a second apart that see the same file.
    void requestWaitsForItsWriter_data() {
        QTest::addColumn<bool>("leases");
        QTest::newRow("lease") << true;
        QTest::newRow("two looks") << false;
    }
    void requestWaitsForItsWriter() {
        QFETCH(bool, leases);
        fx.folder->writerCheck().leases = leases;
        const QByteArray first = "SignInternal\r\n" + toAnsi(kPassword) + "\r\n...first half";
        const QByteArray second = ", second half\r\n";
        QFile writer(fx.file(kRequest));
        QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        scan(); // just created, empty
        QVERIFY(untouched());
        QCOMPARE(writer.write(first), first.size());
        scan();
        QVERIFY(untouched());
        fx.now += 700;
        QCOMPARE(writer.write(second), second.size());
        scan();
        QVERIFY(untouched());
        if (!leases) {
            fx.now += 500; // half a second since the last change: not yet
            scan();
            QVERIFY(untouched());
        }
        writer.close();
        if (!leases)
            fx.now += 500;
        scan();
        QVERIFY(!fx.exists(kRequest));
        fx.folder->writerCheck().leases = true; // the check's own request goes at once
        QCOMPARE(fx.dataInside(fx.result()), QByteArray("...first half, second half"));
    }

    // A request file created first and written by a second opening is not lost as an empty
    // one; a file that stays empty goes without an answer.
    void emptyRequestFile() {
        QVERIFY(fx.put(kRequest, QByteArray()));
        scan();
        QVERIFY(untouched());
        fx.now += 300;
        QVERIFY(fx.scan(request("SignInternal", kPassword, "later")));
        QCOMPARE(fx.dataInside(fx.result()), QByteArray("later"));

        QFile::remove(fx.file(kResult));
        QVERIFY(fx.put(kRequest, QByteArray()));
        scan();
        QVERIFY(untouched());
        fx.now += WriterCheck::kSettleMs;
        scan();
        QVERIFY(!fx.exists(kRequest));
        QVERIFY(!fx.exists(kResult) && !fx.exists(kError));
    }

    // Anything but a regular file under the request's name: one journal line and one error
    // file, never a wait; the road goes on.
    void requestThatIsNotAFile_data() {
        QTest::addColumn<bool>("fifo");
        QTest::newRow("FIFO") << true;
        QTest::newRow("folder") << false;
    }
    void requestThatIsNotAFile() {
        QFETCH(bool, fifo);
        const QString path = fx.file(kRequest);
        QVERIFY(fifo ? ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0
                     : QDir().mkdir(path));
        QVERIFY(fx.put(kResult, "old result"));
        QVERIFY(returnsWithoutBlocking([&] { scan(); }, path));
        if (!fifo) // its times move with its content: still the same one
            QVERIFY(QFile(path + "/inside").open(QIODevice::WriteOnly));
        QVERIFY(returnsWithoutBlocking([&] { scan(); }, path));
        const QString message =
            QStringLiteral("Файл запроса не является обычным файлом и не будет прочитан: ") + path;
        QCOMPARE(fx.journalled(message), 1);
        QCOMPARE(fx.error(), message);
        QVERIFY(!fx.exists(kResult));

        QVERIFY(fifo ? QFile::remove(path) : QDir(path).removeRecursively());
        QVERIFY(fx.scan(request("SignExternal", kPassword, "next")));
        QVERIFY(fx.result().startsWith("MII"));
    }

    void signedDataThatIsNotAFile() {
        QVERIFY(fx.scan(request("SignExternal", kPassword, "doc")));
        const QByteArray signature = fx.result();
        const QString path = fx.file(ExchangeFolder::kSignedDataFile);
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        QVERIFY(fx.put(kRequest, request("UnSignExternal", kPassword, signature)));
        QVERIFY(returnsWithoutBlocking([&] { scan(); }, path));
        QVERIFY(!fx.exists(kRequest) && !fx.exists(kResult));
        QCOMPARE(fx.error(), QStringLiteral("Ошибка обработки команды UnSignExternal : не удалось "
                                            "открыть файл с подписанными данными "
                                            "DORV_Sign_Data2.txt."));
    }

    // A request file that stays after its run is not run again, until another file stands
    // under its name: even one renamed in with the same size and modification time.
    void undeletableRequestRunsOnce() {
        int tries = 0, moves = 0, waits = 0;
        fx.folder->removeFile = [&](const QString& path) {
            if (path.endsWith(kRequest)) {
                ++tries;
                return false;
            }
            return QFile::remove(path);
        };
        // Nor can it be taken by a rename.
        fx.folder->moveFile = [&](const QString& from, const QString& to) {
            if (from.endsWith(kRequest)) {
                ++moves;
                return FileOutcome::failed(false, QStringLiteral("занят"));
            }
            return renameReplacing(from, to);
        };
        fx.folder->pause = [&](int ms) { waits += ms == 100; };
        QVERIFY(fx.put(kRequest, request("SignExternal", kPassword, "AAAA")));
        scan();
        QCOMPARE(moves, 11);
        QCOMPARE(tries, 11);
        QCOMPARE(waits, 20);
        QCOMPARE(fx.journalled("Ошибка удаления файла " + fx.file(kRequest)), 1);
        QVERIFY(fx.result().startsWith("MII"));

        QFile::remove(fx.file(kResult));
        tries = 0;
        scan();
        QVERIFY(!fx.exists(kResult));
        QCOMPARE(tries, 0);

        // The replacement, written elsewhere with the old file's times copied to the
        // nanosecond (as cp -p or touch -r do), then renamed in.
        const QString next = fx.file("next.tmp");
        QVERIFY(fx.put("next.tmp", request("SignExternal", kPassword, "BBBB")));
        struct stat old {};
        QVERIFY(::stat(QFile::encodeName(fx.file(kRequest)).constData(), &old) == 0);
        const timespec times[2] = {old.st_atim, old.st_mtim};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(next).constData(), times, 0) == 0);
        const FileStamp before = stampOfPath(fx.file(kRequest).toStdString()),
                        after = stampOfPath(next.toStdString());
        QCOMPARE(after.size, before.size);
        QCOMPARE(after.modifiedNs, before.modifiedNs);
        QVERIFY(renameOver(next, fx.file(kRequest)));
        scan();
        QCOMPARE(tries, 11);
        QVERIFY(fx.result().startsWith("MII"));
        QCOMPARE(fx.journalled(QStringLiteral("Команда SignExternal обработана.")), 2);
    }

    // A folder that goes away keeps the road on, says so once each way, and is watched again
    // when it is back.
    void folderThatBlinks() {
        bool scanned = false;
        fx.folder->watchFolder([&] {
            scanned = true;
            scan();
        });
        scan();
        QVERIFY(fx.folder->watching());
        const QString folder = fx.exchange->path();
        QVERIFY(QDir(folder).removeRecursively());
        QTRY_VERIFY_WITH_TIMEOUT(!fx.folder->watching(), 10000);
        scan();
        scan();
        const QString gone = QStringLiteral("Нет доступа к каталогу обмена: \"") + folder + "\"";
        QCOMPARE(fx.journalled(gone), 1);
        QVERIFY(fx.host->active);
        QCOMPARE(fx.host->keyStateShown, 0);

        QVERIFY(QDir().mkpath(folder));
        scan();
        scan();
        QCOMPARE(fx.journalled(QStringLiteral("Каталог обмена снова доступен: \"") + folder + "\""),
                 1);
        QVERIFY(fx.folder->watching());
        QVERIFY(fx.put(kRequest, request("SignExternal", kPassword, "back")));
        QTRY_VERIFY_WITH_TIMEOUT(fx.exists(kResult), 10000);
        QVERIFY(scanned);
        QVERIFY(fx.result().startsWith("MII"));
    }

    // With no timer at all, the watch alone answers: a file written in place, one written
    // elsewhere and renamed in, and one held open and written in two parts.
    void watchStartsTheScan_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("written in place") << "in place";
        QTest::newRow("renamed in") << "renamed";
        QTest::newRow("held open, two parts") << "two parts";
    }
    void watchStartsTheScan() {
        QFETCH(QString, how);
        int scans = 0;
        fx.folder->watchFolder([&] {
            ++scans;
            scan();
        });
        scan();
        QVERIFY(fx.folder->watching());
        const QByteArray bytes = request("SignInternal", kPassword, "watched document");
        if (how == "in place") {
            QVERIFY(fx.put(kRequest, bytes));
        } else if (how == "renamed") {
            QVERIFY(fx.put("request.tmp", bytes));
            QVERIFY(renameOver(fx.file("request.tmp"), fx.file(kRequest)));
        } else {
            QFile writer(fx.file(kRequest));
            QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            QCOMPARE(writer.write(bytes.left(20)), 20);
            QTRY_VERIFY_WITH_TIMEOUT(scans >= 1, 10000); // the file's creation was seen
            QVERIFY(untouched());
            QCOMPARE(writer.write(bytes.mid(20)), bytes.size() - 20);
            writer.close();
        }
        QTRY_VERIFY_WITH_TIMEOUT(fx.exists(kResult), 10000);
        QVERIFY(!fx.exists(kRequest));
        fx.folder->watchFolder(nullptr);
        QVERIFY(!fx.folder->watching());
        QCOMPARE(fx.dataInside(fx.result()), QByteArray("watched document"));
    }
};

QTEST_GUILESS_MAIN(TestFolderTaking)
#include "tst_foldertaking.moc"
