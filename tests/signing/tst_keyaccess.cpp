// Reading the key against the scripted library: when it is read again, with which passwords
// and in which order, and the exact sequences of reads and messages.
#include "AnsiCodec.h"
#include "KeyAccessTest.h"
#include "KeyMediaCatalogue.h"
#include "TestSuites.h"

#include <QtTest>

#include <atomic>
#include <future>
#include <thread>

using namespace quill;
using namespace keyaccess;
using fakeeu::callCount;
using fakeeu::fake;

// Each case scripts the fake library's read results, drives the engine through one or more opens,
// and then compares the passwords read, the log lines, the window messages and the service stops.
// A password with an entry in codeForPassword reads with that code; the others fail with 24 unless
// a case sets defaultReadCode or queues a code. The order of reads matters as much as their
// number, so the lists are compared whole.
class TestKeyAccess : public KeyAccessTest {
    Q_OBJECT

private slots:
    // The first argument of OpenSigningKey chooses the mode: true, the request mode, reads on
    // every call, while false reuses a key that is already held. The request open therefore comes
    // first, to give the second call something to reuse.
    void heldKeyInteractiveIsNotReadAgain() {
        fake().initialized = true;
        fake().keyHeld = true;
        fake().codeForPassword["pw"] = 0;
        engine->setKeyPassword(QStringLiteral("pw"));
        QVERIFY(engine->OpenSigningKey(true, KeyDisplay::Quiet)); // holds the key, fills the record
        // The set-up open has left its own read and log lines behind. Without clearing them the
        // counts below would cover both opens.
        fake().calls.clear();
        host->log.lines.clear();
        host->messages.clear();

        QVERIFY(engine->OpenSigningKey(false, KeyDisplay::Quiet));
        QCOMPARE(reads().size(), 0);
        QCOMPARE(host->log.lines, QStringList{kM4});
        // M5 in green whatever the display argument
        QCOMPARE(host->lastMessage(),
                 qMakePair(QStringLiteral("Ключ № 0001\r\nВладелец: Owner"), false));
        QCOMPARE(host->stops.load(), 0);
    }

    // Request mode does not reuse the held key: two opens give two reads with the same password,
    // and the log repeats the pair kM8, kM4 for each.
    void requestModeReadsAgainWithKeyPassword() {
        fake().codeForPassword["pw"] = 0;
        engine->setKeyPassword(QStringLiteral("pw"));
        QVERIFY(engine->OpenSigningKey(true, KeyDisplay::Quiet));
        QVERIFY(engine->OpenSigningKey(true, KeyDisplay::Quiet));
        QCOMPARE(reads(), QStringList({"EUReadPrivateKeyFile", "EUReadPrivateKeyFile"}));
        QCOMPARE(fake().readPasswords, QList<QByteArray>({"pw", "pw"}));
        QCOMPARE(host->log.lines, QStringList({kM8, kM4, kM8, kM4}));
        // The library is initialised once for both opens, but the UI mode is set again before each
        // read cycle, hence one call against two.
        QCOMPARE(callCount("EUInitialize"), 1);
        QCOMPARE(callCount("EUSetUIMode:0"), 2);
        QVERIFY(engine->keyAvailable());
        QCOMPARE(engine->keySerial(), QStringLiteral("0001"));
        QCOMPARE(host->userCalls.load(), 0);
    }

    // What the window shows of the key is read without the engine lock: an operation that
    // waits on the network does not hold the window up.
    void keyFactsWithoutTheEngineLock() {
        fake().codeForPassword["pw"] = 0;
        engine->setKeyPassword(QStringLiteral("pw"));
        QVERIFY(engine->OpenSigningKey(true, KeyDisplay::Quiet));
        std::promise<void> release;
        std::atomic<bool> holding{false};
        // The thread stands in for a long operation: it takes the engine lock and keeps it until
        // the promise is fulfilled.
        std::thread holder([&] {
            std::lock_guard lock(engine->lock());
            holding = true;
            release.get_future().wait();
        });
        // The facts may be asked for only once the lock is really held; otherwise they could be
        // read before the holder starts and the case would prove nothing.
        QTRY_VERIFY(holding.load());
        auto facts = std::async(std::launch::async, [&] {
            return engine->keyAvailable() && engine->keySerial() == QLatin1String("0001") &&
                   engine->keyOwnerMessage().endsWith(QLatin1String("Owner"));
        });
        // The result is stored, not checked at once. A failing QVERIFY returns from the method,
        // and leaving with the holder still joinable would end the process; the lock also has to
        // be released so that a blocked reader can finish.
        const bool answered = facts.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        release.set_value();
        holder.join();
        QVERIFY(answered);
        QVERIFY(facts.get());
    }

    void requestModeFailures_data() {
        QTest::addColumn<quint32>("code");
        QTest::addColumn<bool>("holdKey");
        QTest::addColumn<QString>("serverText");
        QTest::addColumn<quint32>("serverCode");
        QTest::newRow("wrong password") << 24u << true << m3(24) << 24u;
        QTest::newRow("no key file") << 2u << true << m3(2) << 2u;
        // Code 0 alone is not success: the library must also hold the key afterwards. The server
        // then gets kM6 with code 0 instead of the m3 text.
        QTest::newRow("read but no key held") << 0u << false << kM6 << 0u;
    }
    void requestModeFailures() {
        QFETCH(quint32, code);
        QFETCH(bool, holdKey);
        QFETCH(QString, serverText);
        QFETCH(quint32, serverCode);
        // No password is registered in codeForPassword here, so this code is what the read
        // returns.
        fake().defaultReadCode = code;
        fake().holdKeyOnSuccess = holdKey;
        const KeyRead read = engine->OpenSigningKey(true, KeyDisplay::ShowInfo);
        QVERIFY(!read);
        QCOMPARE(read.code, code);
        QCOMPARE(host->serverErrors.size(), 1);
        QCOMPARE(host->serverErrors[0], qMakePair(serverText, serverCode));
        QCOMPARE(host->stops.load(), 0); // a failed read in request mode keeps the service
        QVERIFY(read.failure.isEmpty()); // reported to the server, no answer of another road
        QCOMPARE(engine->lastLibraryError(), code);
        QCOMPARE(host->userCalls.load(), 0);
    }

    // With neither users nor a key password the engine still makes one read, with an empty
    // password. Code 24 then leads to the prompt to enter a password, not to the message that the
    // password does not fit, and the service is stopped.
    void noUsersEmptyPasswordReadsOnce() {
        const KeyRead read = engine->OpenSigningKey(false, KeyDisplay::ShowInfo);
        QVERIFY(!read);
        QCOMPARE(reads(), QStringList{"EUReadPrivateKeyFile"});
        QCOMPARE(fake().readPasswords, QList<QByteArray>{QByteArray()});
        QCOMPARE(read.failure, m3(24));
        QCOMPARE(host->log.lines, QStringList{m3(24)});
        QCOMPARE(host->lastMessage(),
                 qMakePair(QStringLiteral("Введите пароль к электронному ключу"), true));
        QCOMPARE(host->stops.load(), 1);
        QVERIFY(!host->log.lines.contains(kM6));
        QCOMPARE(engine->lastLibraryError(), 24u);
    }

    // Users' passwords p0, p1, p2; CurrentUser 0; the key opens with `right` (or none).
    void passwordLoop_data() {
        QTest::addColumn<QByteArray>("right");
        QTest::addColumn<quint32>("otherCode"); // what p1 gives when not 24
        QTest::addColumn<QList<QByteArray>>("tried");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("messageLine");
        // p0 appears twice because the current user's password is read first and the loop then
        // starts again from user 0: p0, then p0, p1, p2.
        QTest::newRow("user 2 opens")
            << QByteArray("p2") << 24u << QList<QByteArray>{"p0", "p0", "p1", "p2"} << true << 2
            << QStringLiteral("Ключ № 0001\r\nВладелец: Owner");
        // The first read succeeds, so the loop is not entered and p0 is read once.
        QTest::newRow("current user opens at once")
            << QByteArray("p0") << 24u << QList<QByteArray>{"p0"} << true << 0
            << QStringLiteral("Ключ № 0001\r\nВладелец: Owner");
        // After the last failure the current user stays at 2, the last one tried, and does not go
        // back to 0.
        QTest::newRow("nobody opens")
            << QByteArray("none") << 24u << QList<QByteArray>{"p0", "p0", "p1", "p2"} << false << 2
            << QStringLiteral("Пароль не подходит к данному ключу");
        // Only code 24 moves the loop on to the next user. Here p1 gives 2, so p2 is not tried
        // although it would open the key, and the current user stays at 1.
        QTest::newRow("another code stops the loop")
            << QByteArray("p2") << 2u << QList<QByteArray>{"p0", "p0", "p1"} << false << 1
            << QStringLiteral("Неверно указано расположения файла с ключем.");
    }
    // Every wrong PIN costs a token one of its few tries: only the current user's is tried.
    void tokenTriesOnlyTheCurrentUsersPin_data() {
        QTest::addColumn<QString>("typeName");
        QTest::addColumn<QList<QByteArray>>("tried");
        QTest::newRow("token") << kTokenMediaTypeName << QList<QByteArray>{"p0"};
        QTest::newRow("media folder")
            << QStringLiteral("USB") << QList<QByteArray>{"p0", "p0", "p1", "p2"};
    }
    void tokenTriesOnlyTheCurrentUsersPin() {
        QFETCH(QString, typeName);
        QFETCH(QList<QByteArray>, tried);
        // The same media slot is used in both rows and only its type name differs, so the name
        // alone decides whether the loop over the users may run.
        fake().media[0] = {toAnsi(typeName), {"device"}};
        host->location.comboIndex = 1;
        host->location.comboText = QStringLiteral("(0,0) x [device]");
        host->passwords = QStringList{"p0", "p1", "p2"};
        engine->setUsers(host->snapshot());
        fake().codeForPassword["p2"] = 0;
        // Only p2 opens the key. The token row stops after p0 and so must fail with 24; the folder
        // row reaches p2 on its fourth read and ends with code 0. The length of the tried list
        // thus tells which result to expect.
        QCOMPARE(engine->OpenSigningKey(false, KeyDisplay::ShowInfo).ready, tried.size() > 1);
        QCOMPARE(fake().readPasswords, tried);
        QCOMPARE(engine->lastLibraryError(), tried.size() > 1 ? 0u : 24u);
    }

    void passwordLoop() {
        QFETCH(QByteArray, right);
        QFETCH(quint32, otherCode);
        QFETCH(QList<QByteArray>, tried);
        QFETCH(bool, opened);
        QFETCH(int, current);
        QFETCH(QString, messageLine);
        host->passwords = QStringList{"p0", "p1", "p2"};
        engine->setUsers(host->snapshot());
        // In the row where nobody opens, this registers a password that no user has, so all three
        // users' passwords still give 24.
        fake().codeForPassword[right] = 0;
        if (otherCode != 24)
            fake().codeForPassword["p1"] = otherCode;

        // The passwords come from the users' list; the window is told the user at the end.
        const KeyRead read = engine->OpenSigningKey(false, KeyDisplay::ShowInfo);
        QCOMPARE(read.ready, opened);
        QCOMPARE(fake().readPasswords, tried);
        QCOMPARE(read.user, current);
        QCOMPARE(host->current, current);
        QCOMPARE(host->passwordEdit, QString::fromLatin1(tried.last()));
        QCOMPARE(engine->keyPassword(), tried.last());
        // A selection is reported only when the loop ran; a first read that succeeds leaves the
        // current user as it was.
        if (tried.size() > 1)
            QCOMPARE(host->selected.last(), current);
        QCOMPARE(host->lastMessage().first, messageLine);
        QCOMPARE(host->lastMessage().second, !opened);
        QCOMPARE(host->stops.load(), opened ? 0 : 1);
        QCOMPARE(host->log.lines.contains(kM4), opened);
        // The failure text carries the code of the last read: 24 when nobody's password fits, 2
        // when p1 stops the loop.
        QCOMPARE(read.failure, opened ? QString() : m3(engine->lastLibraryError()));
        // M6 ends the loop only when every user gave 24
        QCOMPARE(host->log.lines.contains(kM6), !opened && otherCode == 24);
    }

    // A key password set beforehand takes the place of the users' list: it is read once, no user
    // is selected and read.user stays -1. Quiet holds back the window message only; the failure
    // text is still returned and the service still stops.
    void givenPasswordWrongReadsOnceQuietly() {
        host->passwords = QStringList{"p0", "p1"};
        engine->setUsers(host->snapshot());
        engine->setKeyPassword(QStringLiteral("folder"));
        const KeyRead read = engine->OpenSigningKey(false, KeyDisplay::Quiet);
        QVERIFY(!read);
        QCOMPARE(fake().readPasswords, QList<QByteArray>{"folder"});
        QVERIFY(host->selected.isEmpty());
        QCOMPARE(read.user, -1);
        QVERIFY(host->messages.isEmpty());
        QCOMPARE(read.failure, m3(24));
        QCOMPARE(host->stops.load(), 1);
        QCOMPARE(engine->keyPassword(), QByteArray("folder"));
    }

    // A read that returns 0 but leaves no key held counts as a failure. There is no library error
    // to describe, so read.failure is empty and only kM6 reaches the log.
    void readWithoutKeyHeld() {
        fake().defaultReadCode = 0;
        fake().holdKeyOnSuccess = false;
        const KeyRead read = engine->OpenSigningKey(false, KeyDisplay::ShowInfo);
        QVERIFY(!read);
        QCOMPARE(host->stops.load(), 1);
        QVERIFY(read.failure.isEmpty());
        QCOMPARE(host->log.lines, QStringList{kM6});
    }

    void passwordLengths_data() {
        QTest::addColumn<int>("comboIndex");
        QTest::addColumn<int>("given");
        QTest::addColumn<int>("received");
        QTest::newRow("65 to a file") << 0 << 65 << 65;
        QTest::newRow("65 to media") << 1 << 65 << 64;
        // Two limits apply in turn: setKeyPassword keeps at most 65 bytes, and a read from media
        // passes on at most 64 of them. Here 70 becomes 65, and a key file receives all 65.
        QTest::newRow("70 to a file") << 0 << 70 << 65;
        QTest::newRow("64 to media") << 1 << 64 << 64;
    }
    void passwordLengths() {
        QFETCH(int, comboIndex);
        QFETCH(int, given);
        QFETCH(int, received);
        host->location.comboIndex = comboIndex;
        host->location.comboText = QStringLiteral("(0,0) A [B]");
        QString password;
        // The mix of letters shows that the limit counts code page bytes. In UTF-8 the 65
        // characters would take 97 bytes, 33 for the Latin letters and 64 for the Cyrillic ones.
        for (int i = 0; i < given; ++i)
            password += QChar(i % 2 ? u'ж' : u'a'); // one byte each in the code page
        engine->setKeyPassword(password);
        QCOMPARE(engine->keyPassword().size(), qMin(given, 65));
        engine->OpenSigningKey(true, KeyDisplay::Quiet); // copies KeyPassword into KeyMedia
        QCOMPARE(fake().readPasswords.size(), 1);
        // The cut for media happens on the way to the read: for 65 bytes given, the engine's own
        // copy keeps 65 while the library receives the first 64.
        QCOMPARE(fake().readPasswords[0], engine->keyPassword().left(received));
    }

    void requestPasswords_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<int>("finalizes");
        // A password that differs from the remembered one finalizes the library and reads twice; a
        // repeated one reads once without finalizing. The first request is always new, so this row
        // gives 2 + 1 reads and one finalize.
        QTest::newRow("same password reads once")
            << "good"
            << "good" << QList<QByteArray>{"good", "good", "good"} << 1;
        // Both requests bring a new password, so there are 2 + 2 reads and two finalizes.
        QTest::newRow("new password finalizes and reads twice")
            << "good"
            << "other" << QList<QByteArray>{"good", "good", "other", "other"} << 2;
    }
    void requestPasswords() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QList<QByteArray>, reads);
        QFETCH(int, finalizes);
        fake().codeForPassword["good"] = 0;
        fake().codeForPassword["other"] = 0;
        QCOMPARE(engine->OpenKeyForRequest(first), KeyOutcome::KeyReady);
        QCOMPARE(engine->OpenKeyForRequest(second), KeyOutcome::KeyReady);
        QCOMPARE(fake().readPasswords, reads);
        QCOMPARE(callCount("EUFinalize"), finalizes);
        QCOMPARE(engine->lastRequestPassword(), second);
        QCOMPARE(host->userCalls.load(), 0);
    }

    void requestOutcomes() {
        fake().codeForPassword["good"] = 0;
        // A wrong new password: one read, the flag stays clear, the old password is kept.
        QCOMPARE(engine->OpenKeyForRequest(QStringLiteral("good")), KeyOutcome::KeyReady);
        fake().readPasswords.clear();
        // KeyNotRead means that the first read of a new password failed, so the second is not
        // attempted. A failure at the later read gives KeyNotReady instead.
        QCOMPARE(engine->OpenKeyForRequest(QStringLiteral("bad")), KeyOutcome::KeyNotRead);
        QCOMPARE(fake().readPasswords, QList<QByteArray>{"bad"});
        QVERIFY(!engine->keyAvailable());
        QCOMPARE(engine->keySerial(), QString());
        QCOMPARE(engine->lastRequestPassword(), QStringLiteral("good"));
        QCOMPARE(host->serverErrors.last(), qMakePair(m3(24), 24u));
        // The same password, but the second read fails: not ready.
        fake().readQueue = {5};
        // The failed request left "good" as the remembered password, so this one counts as a
        // repeat and makes a single read. The queued 5 takes precedence over the 0 registered for
        // "good".
        QCOMPARE(engine->OpenKeyForRequest(QStringLiteral("good")), KeyOutcome::KeyNotReady);
        QCOMPARE(host->serverErrors.last(), qMakePair(m3(5), 5u));
        QCOMPARE(host->userCalls.load(), 0);
    }

    // Reopening must drop the stored key password before it reads. If "stale" were kept, it would
    // be the one read, and the user's p0 would not be tried.
    void reopenFinalizesAndClearsPassword() {
        fake().codeForPassword["p0"] = 0;
        host->passwords = QStringList{"p0"};
        engine->setUsers(host->snapshot());
        engine->setKeyPassword(QStringLiteral("stale"));
        QVERIFY(engine->ReopenSigningKey(KeyDisplay::ShowInfo));
        QCOMPARE(fake().calls.first(), QStringLiteral("EUFinalize"));
        QCOMPARE(fake().readPasswords, QList<QByteArray>{"p0"});
    }

    // Two threads run whole request, load and sign rounds on one engine with different passwords,
    // which makes them finalize and reread the key in each other's way. The results of the calls
    // are ignored, because they depend on how the threads interleave; what counts is that no
    // library calls overlap.
    void oneOperationAtATime() {
        fake().codeForPassword["a"] = 0;
        fake().codeForPassword["b"] = 0;
        auto worker = [this](const QString& pw) {
            for (int i = 0; i < 30; ++i) {
                engine->OpenKeyForRequest(pw);
                engine->LoadDataText(pw);
                QString s;
                engine->SignExternal(&s);
            }
        };
        std::thread t1(worker, QStringLiteral("a"));
        std::thread t2(worker, QStringLiteral("b"));
        t1.join();
        t2.join();
        QVERIFY(!fake().overlapped);
        // The threads make 2 × 30 = 60 requests, and each reads at least once. The exact number
        // varies, since a request whose password differs from the previous one reads twice.
        QVERIFY(fake().readPasswords.size() >= 60);
    }
};

// Runs the cases of this class and returns QTest's result, which is 0 when they all pass.
int runKeyAccessTests(int argc, char** argv) {
    TestKeyAccess t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_keyaccess.moc"
