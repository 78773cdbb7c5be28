// Where the key is looked for (the command line, the location list, the key file's name),
// what the user is told when it is not there, and the media names as the library gives them.
#include "KeyAccessTest.h"
#include "TestSuites.h"

#include <QtTest>

using namespace quill;
using namespace keyaccess;
using fakeeu::callCount;
using fakeeu::fake;

// Drives the engine over a scripted library and a host whose location fields supply the command
// line, the list item and the key file's name. A case sets those fields, calls the engine, then
// compares the recorded reads, the journal or the messages shown. The engine keeps the last read's
// code, the password and the chosen medium between calls, so a case has to establish them, in
// order, before the call it checks.
class TestKeyLocation : public KeyAccessTest {
    Q_OBJECT

private slots:
    void commandLineLocation() {
        host->location.fromCommandLine = true;
        host->location.commandLineType = 1;
        host->location.commandLineDevice = 3;
        // A rival choice: this text would parse to type 0, device 0, so a single read at (1,3)
        // proves that the command line wins over the list.
        host->location.comboIndex = 2;
        host->location.comboText = QStringLiteral("(0,0) A [B]");
        fake().defaultReadCode = 0;
        QVERIFY(engine->OpenSigningKey(false, KeyDisplay::Quiet));
        QCOMPARE(reads(), QStringList{media(1, 3)});
        QCOMPARE(host->log.lines, QStringList({kM7, kM4}));
    }

    // Codes 17 and 2 depend on the list index. 17 gives the file text at index 0 and the location
    // text at index 3; 2 gives the file text at index 0 but falls back to the caller's description
    // at index 3.
    void showKeyReadError_data() {
        QTest::addColumn<quint32>("code");
        QTest::addColumn<int>("comboIndex");
        QTest::addColumn<QString>("password"); // the password tried last
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("shown"); // empty: the message line is left alone
        const QString location = QStringLiteral("Неверно указан параметр \"Расположение ключа\"\r\n"
                                                "либо параметр \"Порядковый № устройства\"");
        const QString file = QStringLiteral("Неверно указано расположения файла с ключем.");
        QTest::newRow("17 on media") << 17u << 3 << "x"
                                     << "d" << location;
        QTest::newRow("17 on file") << 17u << 0 << "x"
                                    << "d" << file;
        QTest::newRow("2 on file") << 2u << 0 << "x"
                                   << "d" << file;
        QTest::newRow("2 on media: the description") << 2u << 3 << "x"
                                                     << "d"
                                                     << "d";
        QTest::newRow("24, no password") << 24u << 0 << ""
                                         << "d"
                                         << "Введите пароль к электронному ключу";
        QTest::newRow("24, a password") << 24u << 0 << "x"
                                        << "d"
                                        << "Пароль не подходит к данному ключу";
        QTest::newRow("other code") << 51u << 0 << "x"
                                    << "описание"
                                    << "описание";
        QTest::newRow("other code, no description") << 51u << 0 << "x"
                                                    << ""
                                                    << "";
    }
    void showKeyReadError() {
        QFETCH(quint32, code);
        QFETCH(int, comboIndex);
        QFETCH(QString, password);
        QFETCH(QString, description);
        QFETCH(QString, shown);
        fake().defaultReadCode = code;
        host->location.comboIndex = comboIndex;
        host->location.comboText = QStringLiteral("(0,0) A [B]");
        // ShowKeyReadError takes no code, so the failed read must come first to leave one in the
        // engine.
        QCOMPARE(engine->ReadKeyFromMedia(), code);
        engine->setKeyPassword(password);

        // The quiet call goes first because messages accumulate: after the ShowInfo call an empty
        // list could no longer prove silence.
        engine->ShowKeyReadError(KeyDisplay::Quiet, description);
        QVERIFY(host->messages.isEmpty());
        engine->ShowKeyReadError(KeyDisplay::ShowInfo, description);
        if (shown.isEmpty())
            QVERIFY(host->messages.isEmpty());
        else
            QCOMPARE(host->messages, (QList<QPair<QString, bool>>{{shown, true}}));
    }

    // The number between ( and , becomes the type, the one between , and ) the device. A missing
    // sign leaves both values as they were and writes nothing; a number that cannot be read is
    // journalled.
    void setKeyMediaValues_data() {
        QTest::addColumn<int>("comboIndex");
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint32>("type");
        QTest::addColumn<quint32>("device");
        QTest::addColumn<bool>("journaled");
        // KeyMedia holds type 7, device 8 before each row.
        QTest::newRow("file item") << 0 << "Файл" << 0u << 0u << false;
        QTest::newRow("media item") << 3 << "(2,5) USB [Носитель]" << 2u << 5u << false;
        // Index -1 is not treated like the file item at index 0: the text is still parsed, here to
        // type 4, device 1.
        QTest::newRow("no selection") << -1 << "(4,1) X [Y]" << 4u << 1u << false;
        QTest::newRow("no (") << 3 << "2,5) USB" << 7u << 8u << false;
        QTest::newRow("no ,") << 3 << "(2 5) USB" << 7u << 8u << false;
        QTest::newRow("no )") << 3 << "(2,5 USB" << 7u << 8u << false;
        // The type is stored before the device is parsed, so 1 is the new type and 8 is still the
        // old device.
        QTest::newRow("device not a number") << 3 << "(1,x) Тип [Носитель]" << 1u << 8u << true;
        QTest::newRow("type not a number") << 3 << "(a,2) T [D]" << 7u << 8u << true;
        QTest::newRow("negative type") << 3 << "(-1,2) T [D]" << 7u << 8u << true;
        // All three signs are there, but the comma at position 1 stands before the ( at position
        // 4, so no type can be cut out.
        QTest::newRow("comma before (") << 3 << "a,b (1) c" << 7u << 8u << true;
    }
    void setKeyMediaValues() {
        QFETCH(int, comboIndex);
        QFETCH(QString, text);
        QFETCH(quint32, type);
        QFETCH(quint32, device);
        QFETCH(bool, journaled);
        host->location.fromCommandLine = true;
        host->location.commandLineType = 7;
        host->location.commandLineDevice = 8;
        host->location.comboIndex = 5;
        engine->setKeyPassword(QStringLiteral("x"));
        engine->OpenSigningKey(false, KeyDisplay::Quiet); // takes 7, 8 from the command line
        // Guards the seed: without it the rows expecting 7 and 8 could not show that a value was
        // left alone.
        QCOMPARE(engine->keyMediaType(), 7u);
        host->location = KeyLocation{};
        host->location.comboIndex = comboIndex;
        host->location.comboText = text;
        // Drops whatever the opening above wrote, so that the list holds only lines from
        // SetKeyMediaValues.
        host->log.bare.clear();

        engine->SetKeyMediaValues();
        QCOMPARE(engine->keyMediaType(), type);
        QCOMPARE(engine->keyMediaDevice(), device);
        if (journaled)
            QCOMPARE(host->log.bare,
                     QStringList{QStringLiteral("ошибка функции SetKeyMediaValues : ") + text});
        else
            QVERIFY(host->log.bare.isEmpty());
    }

    // One ф is one byte, F4, in the code page, so 600 letters make 600 bytes, of which the library
    // gets the first 500. The read's own result does not matter here.
    void keyFileNameCutTo500() {
        host->location.keyFileName = QString(600, u'ф');
        engine->ReadKeyFromMedia();
        QCOMPARE(fake().lastFileName, QByteArray(500, '\xF4'));
    }

    // The enumeration calls return the library's code and fill in the name: 0 with a name for type
    // 0, and 5 for type 2. For the device only the length of the name, 5000 characters, is
    // compared.
    void mediaNamesStayInTheBuffer() {
        QString name;
        QCOMPARE(engine->enumKeyMediaType(0, &name), 0u);
        QCOMPARE(name, QStringLiteral("Флешка"));
        QCOMPARE(engine->enumKeyMediaType(2, &name), 5u);
        QCOMPARE(engine->enumKeyMediaDevice(0, 0, &name), 0u);
        QCOMPARE(name.size(), 5000);
    }
};

// Returns the result of qExec, which is zero when no test failed; argc and argv carry the Qt Test
// options.
int runKeyLocationTests(int argc, char** argv) {
    TestKeyLocation t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_keylocation.moc"
