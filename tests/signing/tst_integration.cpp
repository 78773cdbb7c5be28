// The engine on the real signature library, loaded at run time as the program loads it, with
// a demo certification centre and keys made by quillbox-keytool.
#include "AnsiCodec.h"
#include "KeyToolRun.h"
#include "TestHost.h"
#include "TestSuites.h"

#include <QtTest>

#include <QTemporaryDir>

using namespace quill;
using quill::test::runKeyTool;

namespace {

// Mixes Ukrainian and Russian letters with the № sign. All of it exists in Windows-1251, so
// converting to ANSI and back must return the same text.
const QString kText = QStringLiteral("Підписані дані: Привет, мир! №1");

} // namespace

// The certification centre, keys and media folder are built once and shared by all tests, while
// each test gets its own host and engine. The library's own state outlives an engine, which is why
// cleanup() finalises it.
class TestIntegration : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Filled once by initTestCase() and passed to the engine of every test.
    EuLibrary table;
    // Each key file opens with the password of the matching name: keyFile with password,
    // longKeyFile with longPassword.
    QString keyFile, longKeyFile, password, longPassword, mediaItem;
    std::unique_ptr<TestHost> host;
    // Declared after host so that it is destroyed first, because the engine is constructed on a
    // reference to the host.
    std::unique_ptr<SigningEngine> engine;

    QString path(const QString& name) const { return dir.filePath(name); }

    // Makes a key whose owner details are fixed, so that roundTrip() can look for them in the
    // signer's text. Only the file, serial and password vary. The password travels apart from the
    // arguments, as UTF-8.
    bool issue(const QString& out, const QString& serial, const QString& keyPassword) {
        return runKeyTool({"issue",
                           "--ca",
                           path("ca"),
                           "--out",
                           out,
                           "--serial",
                           serial,
                           "--cn",
                           "Іванов Іван",
                           "--org",
                           "ТОВ \"Ромашка\"",
                           "--ou",
                           "Відділ",
                           "--title",
                           "Бухгалтер",
                           "--state",
                           "Одеська",
                           "--locality",
                           "Одеса",
                           "--email",
                           "ivanov@example.com",
                           "--edrpou",
                           "12345678",
                           "--drfo",
                           "1234567890"},
                          keyPassword.toUtf8());
    }

    void useKeyFile(const QString& file) {
        // Starts from a blank location, so that a device chosen earlier by pointAtDevice() cannot
        // stay selected.
        host->location = KeyLocation{};
        host->location.keyFileName = file;
    }

    // Signs kText both ways and checks both signatures; the key must be open.
    void roundTrip(const QString& serial) {
        // The data is loaded once and serves both signing calls and the detached check. The serial
        // passed in must be that of the open key.
        engine->LoadDataText(kText);
        QString detached, attached, info;
        OperationResult r = engine->SignExternal(&detached);
        QVERIFY2(r.ok, qPrintable(r.message));
        QVERIFY(!detached.isEmpty());
        // The signature text must come as one unbroken line.
        QVERIFY(!detached.contains(u'\n'));
        r = engine->SignInternal(&attached);
        QVERIFY2(r.ok, qPrintable(r.message));
        // The internal signature carries the data as well, so it has to be the longer one.
        QVERIFY(attached.size() > detached.size());

        r = engine->UnSignExternal(detached, &info);
        QVERIFY2(r.ok, qPrintable(r.message));
        // Including the closing quote and line end makes the match cover the whole value, so a
        // longer name would not pass.
        QVERIFY2(info.contains(QStringLiteral("\"SubjectCN\":\"Іванов Іван\"\r\n")),
                 qPrintable(info));
        // The quotes inside the organisation's name are expected unescaped, so this text cannot be
        // read with a strict JSON parser.
        QVERIFY(info.contains(QStringLiteral("\"SubjectOrg\":\"ТОВ \"Ромашка\"\"\r\n")));
        QVERIFY(info.contains(QStringLiteral("\"Serial\":\"") + serial + QStringLiteral("\"\r\n")));
        QVERIFY(info.contains(QStringLiteral("\"SubjectEDRPOUCode\":\"12345678\"\r\n")));
        QVERIFY(info.contains(QStringLiteral("\"bTime\":\"true\"\r\n")));
        QVERIFY(info.contains(QStringLiteral("\"bTimeStamp\":\"false\"\r\n")));
        // Yesterday's date is accepted too, because midnight may fall between signing and this
        // check: signed at 23:59 on 31.12, checked at 00:00 on 01.01.
        QVERIFY(info.contains(QStringLiteral("\"Time\":\"") +
                              QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"))) ||
                info.contains(QStringLiteral("\"Time\":\"") +
                              QDate::currentDate().addDays(-1).toString("dd.MM.yyyy")));

        QByteArray data;
        QString internalInfo;
        r = engine->UnSignInternal(attached, &data, &internalInfo);
        QVERIFY2(r.ok, qPrintable(r.message));
        // The engine returns the signed bytes in the ANSI code page, so they are compared as bytes
        // first and then decoded to text.
        QCOMPARE(data, toAnsi(kText));
        QCOMPARE(fromAnsi(data), kText);
        QVERIFY(internalInfo.contains(QStringLiteral("\"SubjectCN\":\"Іванов Іван\"\r\n")));
    }

    // Selects the location item of the media device named `device`, as the window builds
    // it: "(t,d) type [device]".
    bool pointAtDevice(const QString& device) {
        // The library has to be running before its media can be listed. It stays initialised for
        // the test that follows.
        if (engine->initializeLibrary() != 0)
            return false;
        QString type, name;
        // Both loops stop at the first non-zero code, which marks the end of the list. A type
        // without devices just ends the inner loop, and the first device with a matching name
        // wins.
        for (quint32 t = 0; engine->enumKeyMediaType(t, &type) == 0; ++t)
            for (quint32 d = 0; engine->enumKeyMediaDevice(t, d, &name) == 0; ++d)
                if (name == device) {
                    host->location.comboIndex = 1;
                    // Type 0, device 1 would give "(0,1) USB [Носій]". Passing type and name in
                    // one arg() call keeps a percent sign in the type from being taken for a
                    // marker. The key file name is left set, and the chosen device takes
                    // precedence over it.
                    host->location.comboText =
                        QStringLiteral("(%1,%2) %3 [%4]").arg(t).arg(d).arg(type, name);
                    return true;
                }
        return false;
    }

    // A failed check here leaves only this helper. The test is marked as failed, but its remaining
    // lines still run.
    void expectReady(const QString& keyPassword) {
        QCOMPARE(engine->OpenKeyForRequest(keyPassword), KeyOutcome::KeyReady);
        QVERIFY(engine->keyAvailable());
    }

private slots:
    void initTestCase() {
        // CTest names the built library; run by hand without it, there is nothing to load.
        if (qEnvironmentVariableIsEmpty("QUILLBOX_EUSIGN"))
            QFAIL("QUILLBOX_EUSIGN is not set");
        const QString lib = defaultEuLibraryPath();
        QString why;
        // On failure the loader's own explanation becomes the test message. Without the table no
        // test could run, so everything else waits for it.
        QVERIFY2(loadEuLibrary(lib, &table, &why), qPrintable(why));
        QVERIFY(dir.isValid());
        password = QStringLiteral("Пароль-1");
        // One character more than a media read takes, which passwordOf65Characters() relies on.
        longPassword = QString(65, u'k');
        keyFile = path("Key-6.dat");
        longKeyFile = path("long.pfx");
        // The order matters: the centre must exist before it can issue keys or be trusted, and the
        // key files must exist before they are placed on media.
        QVERIFY(runKeyTool({"ca", "--dir", path("ca"), "--cn", "Демо ЦСК", "--org", "Quillbox"}));
        QVERIFY(issue(keyFile, "1A2B3C", password));
        QVERIFY(issue(longKeyFile, "77", longPassword));
        QVERIFY(runKeyTool({"trust", "--ca", path("ca"), "--trust", path("trust")}));
        // Both keys go under the type "USB" and differ by device name, which is all
        // pointAtDevice() needs to tell them apart.
        QVERIFY(runKeyTool({"place", "--key", keyFile, "--media", path("media"), "--type", "USB",
                            "--device", "Носій"}));
        QVERIFY(runKeyTool({"place", "--key", longKeyFile, "--media", path("media"), "--type",
                            "USB", "--device", "Довгий"}));
        // Set before init() creates the first engine, so every library start in these tests sees
        // the same trust and media folders.
        qputenv("QUILLBOX_TRUST", QFile::encodeName(path("trust")));
        qputenv("QUILLBOX_KEY_MEDIA", QFile::encodeName(path("media")));
    }

    void init() {
        // The host comes first because the engine takes a reference to it. Tests that need another
        // key change the location afterwards.
        host = std::make_unique<TestHost>();
        engine = std::make_unique<SigningEngine>(table, *host);
        useKeyFile(keyFile);
    }
    void cleanup() {
        // Without this, a key opened by one test would still be held by the library in the next.
        if (engine)
            engine->finalizeLibrary(); // the library is one per process
        // The engine goes before the host it refers to.
        engine.reset();
        host.reset();
    }

    void keyFileRoundTrip() {
        expectReady(password);
        QCOMPARE(engine->keySerial(), QStringLiteral("1A2B3C"));
        QCOMPARE(engine->keyOwner(), QStringLiteral("Іванов Іван"));
        QCOMPARE(engine->keyOrganisation(), QStringLiteral("ТОВ \"Ромашка\""));
        roundTrip(QStringLiteral("1A2B3C"));
        expectReady(password); // the same password again: one read, still ready
        // A bad password after a good one must also drop the key that was open, not leave it
        // usable under the earlier password.
        QCOMPARE(engine->OpenKeyForRequest(QStringLiteral("wrong")), KeyOutcome::KeyNotRead);
        QVERIFY(!engine->keyAvailable());
    }

    // After EUFinalize a failed read leaves no key, and the library clears the record: the
    // key-available flag goes down without the program clearing it.
    void failedReadAfterFinalizeClearsTheFlag() {
        // The passwords must be in place before the snapshot, which is what the engine receives.
        host->passwords = QStringList{password};
        engine->setUsers(host->snapshot());
        QVERIFY(engine->ReopenSigningKey(KeyDisplay::ShowInfo));
        QVERIFY(engine->keyAvailable());
        // No step creates this file, so the second opening fails with the missing-file code. The
        // first one succeeded and filled in the owner record, so the empty serial below shows that
        // the record was cleared.
        useKeyFile(path("gone.dat"));
        QVERIFY(!engine->ReopenSigningKey(KeyDisplay::ShowInfo));
        QCOMPARE(engine->lastLibraryError(), quint32(EU_ERROR_NO_KEY_FILE));
        QVERIFY(!engine->keyAvailable());
        QCOMPARE(engine->keySerial(), QString());
        QCOMPARE(host->lastMessage(),
                 qMakePair(QStringLiteral("Неверно указано расположения файла с ключем."), true));
        QCOMPARE(host->stops.load(), 1);
    }

    void mediaRoundTripWithUsers() {
        QVERIFY(pointAtDevice(QStringLiteral("Носій")));
        // The first two passwords are wrong, so the engine has to work through the list. The third
        // opens the key, hence the expected current index of 2.
        host->passwords = QStringList{"нет", "тоже нет", password};
        engine->setUsers(host->snapshot());
        QVERIFY(engine->OpenSigningKey(false, KeyDisplay::ShowInfo));
        QCOMPARE(host->current, 2);
        QCOMPARE(host->lastMessage(),
                 qMakePair(QStringLiteral("Ключ № 1A2B3C\r\nВладелец: Іванов Іван"), false));
        roundTrip(QStringLiteral("1A2B3C"));
    }

    void passwordOf65Characters_data() {
        QTest::addColumn<bool>("onMedia");
        QTest::addColumn<KeyOutcome>("outcome");
        QTest::newRow("file read takes 65") << false << KeyOutcome::KeyReady;
        QTest::newRow("media read takes 64") << true << KeyOutcome::KeyNotRead;
    }
    void passwordOf65Characters() {
        QFETCH(bool, onMedia);
        QFETCH(KeyOutcome, outcome);
        // Both rows use the same key and password, and only the road differs. The file read passes
        // all 65 characters. The media read takes 64, so the library meets a different password
        // and reports it as bad, not the key as missing.
        useKeyFile(longKeyFile);
        if (onMedia)
            QVERIFY(pointAtDevice(QStringLiteral("Довгий")));
        QCOMPARE(engine->OpenKeyForRequest(longPassword), outcome);
        if (onMedia)
            QCOMPARE(engine->lastLibraryError(), quint32(EU_ERROR_BAD_PASSWORD));
        else
            roundTrip(QStringLiteral("77"));
    }

    // Empty content means that the file is used as it stands: "none.dat" does not exist, and
    // "Key-6.dat" is the good key tried with a bad password.
    void badKeys_data() {
        QTest::addColumn<QString>("file"); // a name under the test folder, made by the test
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("keyPassword");
        QTest::addColumn<quint32>("code");
        QTest::addColumn<KeyOutcome>("outcome");
        const KeyOutcome notRead = KeyOutcome::KeyNotRead;
        QTest::newRow("no file") << "none.dat" << QByteArray() << "x" << 2u << notRead;
        QTest::newRow("not PKCS#12")
            << "text.dat" << QByteArray("not a key\n") << "x" << 6u << notRead;
        // "half" is a marker: the test replaces it with the first half of the real key file.
        QTest::newRow("truncated") << "half.dat" << QByteArray("half") << "x" << 6u << notRead;
        // The first request's empty password equals the empty LastRequestPassword: no fresh
        // start, one read, which fails.
        QTest::newRow("empty password")
            << "Key-6.dat" << QByteArray() << "" << 24u << KeyOutcome::KeyNotReady;
        QTest::newRow("wrong password")
            << "Key-6.dat" << QByteArray() << "Пароль-2" << 24u << notRead;
    }
    void badKeys() {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QString, keyPassword);
        QFETCH(quint32, code);
        QFETCH(KeyOutcome, outcome);
        if (!content.isEmpty()) {
            // The file object lives only in this block, so it is flushed and closed before the
            // engine reads the key.
            QFile f(path(file));
            QVERIFY(f.open(QIODevice::WriteOnly));
            if (content == "half") {
                QFile key(keyFile);
                QVERIFY(key.open(QIODevice::ReadOnly));
                content = key.readAll();
                content.truncate(content.size() / 2);
            }
            f.write(content);
        }
        // The row's location replaces the one set by init(), before the engine makes its first
        // read.
        useKeyFile(path(file));
        QCOMPARE(engine->OpenKeyForRequest(keyPassword), outcome);
        QCOMPARE(engine->lastLibraryError(), code);
        // One request must report one error, however the read failed.
        QCOMPARE(host->serverErrors.size(), 1);
        QCOMPARE(host->serverErrors[0].second, code);
        QVERIFY(host->serverErrors[0].first.startsWith(
            QStringLiteral("Ошибка при считывании ключа: %1 : ").arg(code)));
        // The fixed part takes 33 characters with a one-digit code and 34 with 24, so a length
        // over 35 proves that a description was added.
        QVERIFY(host->serverErrors[0].first.size() > 35); // the library's description follows
        QVERIFY(!engine->keyAvailable());
        // The engine goes on with the right key.
        useKeyFile(keyFile);
        expectReady(password);
        roundTrip(QStringLiteral("1A2B3C"));
    }

    // The largest data a road may sign, internally: its signed text is far longer than the
    // data, and the same engine verifies it whole. One byte more is refused, never cut: a
    // signature of the first 20480 bytes would pass for the longer text.
    void largestDataSignsAndVerifiesWhole() {
        expectReady(password);
        // This letter is the single byte 0xFF in Windows-1251, so the number of characters equals
        // the number of bytes and the text sits exactly on the limit.
        const QString largest(SigningEngine::kMaxData, u'я');
        engine->LoadDataText(largest);
        QString attached, detached, info;
        OperationResult r = engine->SignInternal(&attached);
        QVERIFY2(r.ok, qPrintable(r.message));
        // Base64 turns 20480 bytes into 27308 characters even before the signature's own fields,
        // which is above the 26480 required here.
        QVERIFY(attached.size() > SigningEngine::kMaxData + 6000); // the case that was cut
        // Kept for the refusal below, where the same 20480 bytes begin a longer text.
        r = engine->SignExternal(&detached);
        QVERIFY2(r.ok, qPrintable(r.message));
        QByteArray data;
        // The loaded text is now over the signing limit, yet checking must succeed: the internal
        // signature comes as an argument and brings its own data.
        engine->LoadDataText(attached); // as the local HTTP road loads it
        r = engine->UnSignInternal(attached, &data, &info);
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(data, QByteArray(SigningEngine::kMaxData, '\xFF'));
        QVERIFY(info.contains(QStringLiteral("\"Serial\":\"1A2B3C\"")));

        const QString tooLong =
            QStringLiteral("Данные для ЭЦП длиннее 20480 байт: ЭЦП не проверена.");
        // Twelve more characters make 20492 bytes. Had the engine cut them to 20480, the detached
        // signature from above would match.
        engine->LoadDataText(largest + QStringLiteral("другой хвост"));
        info = QStringLiteral("untouched");
        r = engine->UnSignExternal(detached, &info);
        QVERIFY(!r.ok);
        QCOMPARE(r.description, tooLong);
        // A refusal must leave the caller's output as it was.
        QCOMPARE(info, QStringLiteral("untouched"));
        r = engine->SignInternal(&attached);
        QVERIFY(!r.ok);
        QCOMPARE(r.description,
                 QStringLiteral("Данные для ЭЦП длиннее 20480 байт: ЭЦП не сформирована."));
        // The long text is replaced by a short one here, which shows that the refusals do not
        // stick to the engine.
        roundTrip(QStringLiteral("1A2B3C"));
    }

    void badSignatures_data() {
        QTest::addColumn<bool>("internal");
        QTest::addColumn<QString>("signature"); // "DETACHED" / "ATTACHED": made by the test
        QTest::addColumn<QString>("function");
        QTest::addColumn<quint32>("code");
        // The begin call rejects text that cannot be decoded, so both 41 rows fail before any data
        // is passed.
        QTest::newRow("detached, not Base64") << false << "@@@"
                                              << "EUVerifyDataBegin" << 41u;
        QTest::newRow("detached, empty") << false << ""
                                         << "EUVerifyDataBegin" << 41u;
        // This is valid Base64 but not a signature, so the begin call accepts it and the error
        // appears at the end call.
        QTest::newRow("detached, not CMS")
            << false << QString::fromLatin1(QByteArray("hello, world").toBase64())
            << "EUVerifyDataEnd" << 42u;
        // The structure is sound and only the data differs, which also shows at the end call but
        // with a code of its own.
        QTest::newRow("detached, other data") << false << "DETACHED"
                                              << "EUVerifyDataEnd" << 43u;
        QTest::newRow("internal, not Base64") << true << "@@@"
                                              << "EUVerifyDataInternal" << 41u;
        QTest::newRow("internal, not CMS")
            << true << QString::fromLatin1(QByteArray("hello, world").toBase64())
            << "EUVerifyDataInternal" << 42u;
        // A detached signature holds no data to return, so the internal check has its own code for
        // it.
        QTest::newRow("internal, a detached signature") << true << "DETACHED"
                                                        << "EUVerifyDataInternal" << 46u;
    }
    void badSignatures() {
        QFETCH(bool, internal);
        QFETCH(QString, signature);
        QFETCH(QString, function);
        QFETCH(quint32, code);
        expectReady(password);
        // The signature is made over other text, and kText is loaded only afterwards. In the
        // reverse order the detached row would verify successfully.
        if (signature == QStringLiteral("DETACHED")) {
            engine->LoadDataText(QStringLiteral("другие данные"));
            QVERIFY(engine->SignExternal(&signature).ok);
        }
        engine->LoadDataText(kText);
        QString info = QStringLiteral("untouched");
        QByteArray data;
        // Only the internal check returns data, since for a detached signature the caller already
        // has it.
        const OperationResult r = internal ? engine->UnSignInternal(signature, &data, &info)
                                           : engine->UnSignExternal(signature, &info);
        QVERIFY(!r.ok);
        QCOMPARE(r.code, code);
        QCOMPARE(engine->lastLibraryError(), code);
        QVERIFY(!r.description.isEmpty());
        // The message names the library function that failed, so the rows also pin down the stage
        // of the check: "EUVerifyDataBegin() : 41" against "EUVerifyDataEnd() : 42".
        QCOMPARE(r.message, QStringLiteral("Ошибка при вызове %1() : %2 : %3")
                                .arg(function)
                                .arg(code)
                                .arg(r.description));
        QCOMPARE(info, QStringLiteral("untouched"));
        // A failed check must leave the key open and the library ready for another full signing
        // and verification.
        roundTrip(QStringLiteral("1A2B3C"));
    }
};

int runIntegrationTests(int argc, char** argv) {
    TestIntegration t;
    // Returns the number of failed tests, which main() adds to the totals of the other suites.
    return QTest::qExec(&t, argc, argv);
}

#include "tst_integration.moc"
