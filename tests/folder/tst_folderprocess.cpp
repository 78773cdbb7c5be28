// The built program on the exchange folder, killed at each named instant of a request's road
// and started again: the request is answered exactly once, with a whole answer, and the
// support log tells the story of both runs without the password.
//
// The program is its test copy, quillbox-killable (the program with KillAtSeam.cpp), whose
// folder road reads the instant from QUILLBOX_TEST_KILL_AT at start-up: when the road reaches
// that instant the process ends itself with SIGKILL, exactly as a kill -9 from outside would
// end it there (no handler runs, nothing is flushed). The shipped program has no such seam.
//   taken              the request renamed to our name, its command not run yet
//   writing            half of the answer written to its temporary file
//   synced             the temporary answer written and synced, not yet marked finished
//   written            the answer marked finished, the taken request still there
//   dropped            the taken request dropped, the answer not yet in place
//   published          the answer in place and journalled
//   signed-data-taken  UnSignExternal's DORV_Sign_Data2.txt taken, the command not finished
#include "FolderFixture.h"
#include "SqliteSettingsStore.h"
#include "WindowFixture.h"

#include <QtTest>

#include <csignal>

using namespace quill;
using namespace quill::test;

class TestFolderProcess : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString folder_;
    QString log_;

    QString file(const QString& name) const { return QDir(folder_).filePath(name); }
    bool exists(const QString& name) const { return QFileInfo::exists(file(name)); }
    QByteArray read(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool put(const QString& name, const QByteArray& bytes) const {
        // Written beside and renamed in, as a careful client does.
        QFile f(file(name + ".writing"));
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() &&
               (f.close(), QFile::rename(f.fileName(), file(name)));
    }
    QByteArray request(const QByteArray& command, const QByteArray& data) const {
        return command + "\r\n" + toAnsi(QString::fromUtf8(demoKey().password)) + "\r\n" + data +
               "\r\n";
    }
    bool noneOfOurs() const {
        for (const QString& name : {ExchangeFolder::kTakenRequest, ExchangeFolder::kTakenSignedData,
                                    ExchangeFolder::kResultPart, ExchangeFolder::kResultDone,
                                    ExchangeFolder::kErrorPart, ExchangeFolder::kErrorDone})
            if (exists(name))
                return false;
        return true;
    }
    int logged(const QString& text) const { return int(QString::fromUtf8(read(log_)).count(text)); }
    bool start(QProcess& program, const QByteArray& killAt) {
        QProcessEnvironment env;
        env.insert(QStringLiteral("QUILLBOX_JOURNAL_LOG"), log_);
        if (!killAt.isEmpty())
            env.insert(QStringLiteral("QUILLBOX_TEST_KILL_AT"), QString::fromLatin1(killAt));
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        return startProgram(program, {}, env, QStringLiteral("quillbox-killable"));
    }

private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("QUILLBOX_BIN_DIR"))
            QFAIL("QUILLBOX_BIN_DIR is not set");
        demoKey();
        qunsetenv("QUILLBOX_TEST_KILL_AT");
        qunsetenv("QUILLBOX_DEPLOYMENT");
    }

    void killedAt_data() {
        QTest::addColumn<QByteArray>("instant");
        QTest::addColumn<bool>("runsAgain"); // the second run runs the command (nothing went out)
        QTest::addColumn<int>("runs");       // the command's runs over both
        QTest::newRow("taken") << QByteArray("taken") << true << 1;
        QTest::newRow("writing") << QByteArray("writing") << true << 2;
        QTest::newRow("synced") << QByteArray("synced") << true << 2;
        QTest::newRow("written") << QByteArray("written") << false << 1;
        QTest::newRow("dropped") << QByteArray("dropped") << false << 1;
        QTest::newRow("published") << QByteArray("published") << false << 1;
        QTest::newRow("signed-data-taken") << QByteArray("signed-data-taken") << true << 2;
    }
    void killedAt() {
        QFETCH(QByteArray, instant);
        QFETCH(bool, runsAgain);
        QFETCH(int, runs);
        const bool verifying = instant == "signed-data-taken";
        const QString command =
            verifying ? QStringLiteral("UnSignExternal") : QStringLiteral("SignInternal");
        Workplace place;
        place.presetKeyFile(demoKey().keyFile, demoKey().password);
        QTemporaryDir work;
        folder_ = work.filePath(QStringLiteral("обмін"));
        log_ = work.filePath(QStringLiteral("state/journal.log"));
        QVERIFY(QDir().mkpath(folder_));
        {
            SqliteSettingsStore store(place.settingsPath());
            QVERIFY(store.openKey());
            QVERIFY(store.writeDword(QStringLiteral("File Exchange activated"), 1));
            QVERIFY(store.writeString(QStringLiteral("Exchange Catalog 1"), folder_));
        }
        const QByteArray data = QByteArray("документ для підпису ") + QByteArray(3000, 'd');

        QProcess first;
        if (!verifying)
            QVERIFY(put(ExchangeFolder::kRequestFile, request("SignInternal", data)));
        QVERIFY(start(first, instant));
        if (verifying) {
            // A signature made first, then the check of it that is cut short.
            QVERIFY(put(ExchangeFolder::kRequestFile, request("SignExternal", data)));
            QTRY_VERIFY_WITH_TIMEOUT(exists(ExchangeFolder::kResultFile), 30000);
            QTest::qWait(100); // its journal line follows the rename
            const QByteArray signature = read(file(ExchangeFolder::kResultFile));
            QVERIFY(QFile::remove(file(ExchangeFolder::kResultFile)));
            QVERIFY(put(ExchangeFolder::kSignedDataFile, data));
            QVERIFY(put(ExchangeFolder::kRequestFile, request("UnSignExternal", signature)));
        }
        QVERIFY2(first.waitForFinished(30000), "the named instant was never reached");
        QCOMPARE(first.exitStatus(), QProcess::CrashExit);
        QVERIFY(!exists(ExchangeFolder::kRequestFile)); // the client saw it taken
        const QByteArray published = read(file(ExchangeFolder::kResultFile));
        QCOMPARE(published.isEmpty(), instant != "published");

        // The first run may have died before its start-up line (a scan can run while the
        // key is read).
        const int starts = logged(QStringLiteral("Запуск Квиллбокс"));
        QProcess second;
        QVERIFY(start(second, QByteArray()));
        QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("Запуск Квиллбокс")) == starts + 1, 30000);
        QCOMPARE(logged(QStringLiteral("обмен через каталог: вкл. (") + folder_ + ")"), starts + 1);
        QTRY_VERIFY_WITH_TIMEOUT(exists(ExchangeFolder::kResultFile) && noneOfOurs(), 30000);
        QTest::qWait(1500); // three more scans: nothing is answered twice
        ::kill(pid_t(second.processId()), SIGTERM);
        QVERIFY(second.waitForFinished(30000));

        const QByteArray result = read(file(ExchangeFolder::kResultFile));
        if (verifying)
            QVERIFY2(fromAnsi(result).contains(demoKey().owner), qPrintable(fromAnsi(result)));
        else
            QVERIFY(wholeSignature(result));
        if (!published.isEmpty())
            QCOMPARE(result, published);
        QVERIFY(!exists(ExchangeFolder::kErrorFile));
        QVERIFY(noneOfOurs());

        // The log over both runs: one answer, the command run again only when nothing had
        // gone out, and no password.
        QCOMPARE(logged(QStringLiteral("Команда ") + command + QStringLiteral(" обработана.")) +
                     logged(QStringLiteral("Записан ранее подготовленный ответ: ")),
                 1);
        QCOMPARE(logged(QStringLiteral("Обработка команды ") + command + QStringLiteral("...")),
                 runs);
        QCOMPARE(logged(QStringLiteral("Выполняется запрос, оставшийся без ответа")),
                 runsAgain ? 1 : 0);
        QVERIFY(!read(log_).contains(demoKey().password));
    }
};

QTEST_GUILESS_MAIN(TestFolderProcess)
#include "tst_folderprocess.moc"
