// The exchange folder's requests: the request reader, and scans of a real folder with the
// engine on our signature library and a key made by the key tool: what each request is
// answered with, whose password signs, and when an error file is written.
#include "FolderFixture.h"
#include "FolderRequest.h"

using namespace quill;
using namespace quill::test;

namespace {

using Kind = FolderRequest::Kind;

// The Cyrillic letters and the № sign have different bytes in UTF-8 and in what toAnsi() gives, so
// signing and checking must both start from the toAnsi() bytes, as the tests below do.
const QString kText = QStringLiteral("Рахунок № 5 від 01.02.2024, сума 100,00");
const QString kStranger = QStringLiteral("Чужий-пароль-42"); // not the key's

} // namespace

// The key is made once and shared by the tests, while the fixture is started and stopped around
// each one. Most tests put a request in the folder, run a scan, and then look at three places: the
// result file, the error file and the lines the host collected as the journal.
class TestFolder : public QObject {
    Q_OBJECT
    FolderFixture fx;

private slots:
    // Each row gives the raw bytes of a request file and the four things the reader must make of
    // them. Rows that are not Complete still say which of the command and password the reader has
    // to hand back, because the error texts name the command.
    void readerSplitsTheRequest_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("data");
        // The kinds travel through the table as int, so the enum needs no registration with Qt's
        // type system; the test casts the reader's answer the same way.
        const auto complete = int(Kind::Complete), none = int(Kind::NoAnswer);
        QTest::newRow("CR LF") << QByteArray("SignExternal\r\npw\r\nDATA\r\n") << complete
                               << QByteArray("SignExternal") << QByteArray("pw")
                               << QByteArray("DATA");
        // The reader takes two closing bytes off the data whatever they are. "DATA\r\n" is 6 bytes
        // and leaves "DATA"; "DATA\r" is 5 bytes and leaves "DAT".
        QTest::newRow("CR alone: the last byte of data is lost")
            << QByteArray("SignExternal\rpw\rDATA\r") << complete << QByteArray("SignExternal")
            << QByteArray("pw") << QByteArray("DAT");
        // Exactly two bytes follow the password line, so the data is 0 bytes long and the request
        // is still Complete. With one byte there, as in a later row, it is NoAnswer.
        QTest::newRow("empty data") << QByteArray("A\r\npw\r\n\r\n") << complete << QByteArray("A")
                                    << QByteArray("pw") << QByteArray();
        QTest::newRow("empty password") << QByteArray("A\r\n\r\nxy\r\n") << complete
                                        << QByteArray("A") << QByteArray() << QByteArray("xy");
        QTest::newRow("data keeps its inner line breaks")
            << QByteArray("A\r\npw\r\n1\r\n2\n3\r\n") << complete << QByteArray("A")
            << QByteArray("pw") << QByteArray("1\r\n2\n3");
        // The command is returned although the request cannot be run.
        QTest::newRow("one line") << QByteArray("SignExternal\r\n") << none
                                  << QByteArray("SignExternal") << QByteArray() << QByteArray();
        QTest::newRow("one byte after the password")
            << QByteArray("A\r\npw\r\nx") << none << QByteArray("A") << QByteArray("pw")
            << QByteArray();
        // Lines end at a CR, so without one the whole 21-byte text counts as the command. It is
        // under the 65-byte limit, hence NoAnswer and not LineTooLong.
        QTest::newRow("bare LF: no command line of its own")
            << QByteArray("SignExternal\npw\nDATA\n") << none
            << QByteArray("SignExternal\npw\nDATA\n") << QByteArray() << QByteArray();
        // The longest lines allowed. The first ends in a lone CR and the second in CR LF: each
        // line's ending is judged by itself.
        QTest::newRow("65-byte lines")
            << QByteArray(65, 'c') + "\r" + QByteArray(65, 'p') + "\r\n\r\n"
            << complete << QByteArray(65, 'c') << QByteArray(65, 'p') << QByteArray();
        // One byte over the limit. A line that is too long hands back neither command nor
        // password, so no later step can echo them.
        QTest::newRow("66-byte command")
            << QByteArray(66, 'c') + "\r\npw\r\nxy\r\n"
            << int(Kind::LineTooLong) << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("66-byte password")
            << QByteArray("A\r\n") + QByteArray(66, 'p') + "\r\n\r\n"
            << int(Kind::LineTooLong) << QByteArray() << QByteArray() << QByteArray();
    }
    void readerSplitsTheRequest() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, kind);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, data);
        const FolderRequest r = parseFolderRequest(bytes);
        QCOMPARE(int(r.kind), kind);
        QCOMPARE(r.command, command);
        QCOMPARE(r.password, password);
        // The reader returns the data as an offset and a length into the original bytes, so those
        // bytes must outlive the result. A length of -1 would make mid() return the whole tail,
        // which the row with a single "x" left over would show.
        QCOMPARE(bytes.mid(r.dataOffset, r.dataBytes), data);
    }

    // If this fails, Qt Test runs none of the test functions, so none of them checks for the key
    // itself.
    void initTestCase() {
        QString why;
        QVERIFY2(fx.makeKey(&why), qPrintable(why));
    }
    // Qt Test calls this before each data row as well as before each plain test. Exact counts of
    // journal lines, and the comparison of the whole journal in the last test, depend on starting
    // with an empty one.
    void init() { fx.start(); }
    void cleanup() { fx.stop(); }

    void signThenVerifyThroughTheFolder() {
        const QByteArray data = toAnsi(kText);
        QVERIFY(fx.scan(request("SignExternal", kPassword, data)));
        const QByteArray signature = fx.result();
        QVERIFY(!signature.isEmpty());
        // The signature is one unbroken line of text, so it can be pasted as it is into the data
        // part of the next request.
        QVERIFY(!signature.contains('\r') && !signature.contains('\0'));
        QVERIFY(!fx.exists(ExchangeFolder::kErrorFile));
        QVERIFY(fx.host->lines.contains(QStringLiteral("Обработка команды SignExternal...")));
        QVERIFY(fx.host->lines.contains(QStringLiteral("Команда SignExternal обработана.")));
        QVERIFY(!fx.host->lines.join(u'\n').contains(kPassword));

        // The pair: the signature in the request, the signed bytes beside it.
        QVERIFY(fx.put(ExchangeFolder::kSignedDataFile, data));
        QVERIFY(fx.scan(request("UnSignExternal", kPassword, signature)));
        const QByteArray info = fx.result();
        QVERIFY2(fromAnsi(info).contains(QStringLiteral("\"SubjectCN\":\"Петренко Олена\"\r\n")),
                 info.constData());
        QVERIFY(!info.contains('\0'));
        // The signed data is used up together with its request, so it has to be put there again
        // before the next check.
        QVERIFY(!fx.exists(ExchangeFolder::kSignedDataFile));

        // Other bytes beside the same signature: the library's refusal in the error file.
        QVERIFY(fx.put(ExchangeFolder::kSignedDataFile, data + "!"));
        QVERIFY(fx.scan(request("UnSignExternal", kPassword, signature)));
        // result() reads the file without removing it, so the answer of the previous check was
        // still in the folder when this scan began; the scan has to clear it even though the new
        // request fails.
        QVERIFY(!fx.exists(ExchangeFolder::kResultFile));
        QVERIFY2(
            fx.error().startsWith(QStringLiteral("Ошибка при вызове EUVerifyDataEnd() : 43 : ")),
            qPrintable(fx.error()));
    }

    // The data part reaches the library byte for byte: what an embedded signature gives back.
    // Another user of the folder puts links under the names of our unfinished answers, to a
    // file that does not exist yet: the answers are written in the folder, never through them.
    void answersAreNotWrittenThroughLinks() {
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("victim"));
        // Both unfinished names are taken, because the two requests below end differently: the
        // first writes a result, the second, with a wrong password, writes an error.
        for (const QString& part : {ExchangeFolder::kResultPart, ExchangeFolder::kErrorPart})
            QVERIFY(QFile::link(target, fx.file(part)));
        QVERIFY(fx.scan(request("SignExternal", kPassword, toAnsi(kText))));
        QVERIFY(wholeSignature(fx.result()));
        QVERIFY(fx.scan(request("SignExternal", QStringLiteral("не тот"), toAnsi(kText))));
        QVERIFY(fx.exists(ExchangeFolder::kErrorFile));
        // Opening a dangling link for writing creates the file it points to, so a target that is
        // still missing shows that neither answer went through its link.
        QVERIFY(!QFileInfo::exists(target));
    }

    void embeddedSignatureKeepsTheDataPart_data() {
        QTest::addColumn<QByteArray>("requestBytes");
        QTest::addColumn<QByteArray>("data");
        // The length is given explicitly: a, CR, LF, 0x98, 0xFF, LF and b make 7 bytes. Any change
        // of code page or line ending on the way would alter them.
        QTest::newRow("binary data with line breaks")
            << request("SignInternal", kPassword, QByteArray("a\r\n\x98\xff\nb", 7))
            << QByteArray("a\r\n\x98\xff\nb", 7);
        // The reader's two-byte rule again, seen through a signature: the fifth byte is the CR,
        // the fourth the last A, so "DAT" is what gets signed.
        QTest::newRow("closed by a single CR")
            << QByteArray("SignInternal\r") + toAnsi(kPassword) + "\rDATA\r" << QByteArray("DAT");
        QTest::newRow("empty data")
            << request("SignInternal", kPassword, QByteArray()) << QByteArray();
    }
    void embeddedSignatureKeepsTheDataPart() {
        QFETCH(QByteArray, requestBytes);
        QFETCH(QByteArray, data);
        QVERIFY(fx.scan(requestBytes));
        const QByteArray signedText = fx.result();
        QVERIFY(!signedText.isEmpty());
        // The signature goes back as the data of a second request, so the comparison covers both
        // directions: what was signed and what is unpacked from it.
        QVERIFY(fx.scan(request("UnSignInternal", kPassword, signedText)));
        QCOMPARE(fx.result(), data);
    }

    // Every request taken is answered: a result, or an error file that says why.
    void requestsAnsweredWithAnError_data() {
        QTest::addColumn<QByteArray>("requestBytes");
        QTest::addColumn<QByteArray>("signedData"); // null: no such file
        QTest::addColumn<QString>("errorText");
        const QString noSignedData = QStringLiteral(
            "Ошибка обработки команды UnSignExternal : нет файла с подписанными данными "
            "DORV_Sign_Data2.txt.");
        QTest::newRow("one line")
            << QByteArray("SignExternal\r\n") << QByteArray()
            << QStringLiteral("Ошибка обработки команды SignExternal : нет данных в файле запроса "
                              "DORV_Sign_Data.txt.");
        QTest::newRow("one byte after the password")
            << QByteArray("SignInternal\r\npw\r\nx") << QByteArray()
            << QStringLiteral("Ошибка обработки команды SignInternal : нет данных");
        // Empty request bytes are a marker, not a request: the test body replaces them with a
        // check of a freshly made signature.
        QTest::newRow("UnSignExternal without the signed data")
            << QByteArray() << QByteArray() << noSignedData;
        // QByteArray("") is empty but not null, so a zero-byte file is put in the folder. It must
        // be answered just like a missing one.
        QTest::newRow("UnSignExternal with empty signed data")
            << QByteArray() << QByteArray("") << noSignedData;
        // The signed data is present, so the request gets past the check for that file and fails
        // inside the library, at the first verification call.
        QTest::newRow("not a signature")
            << request("UnSignExternal", kPassword, "!!!") << QByteArray("x")
            << QStringLiteral("Ошибка при вызове EUVerifyDataBegin() : 41 : ");
        // 70 bytes against a limit of 65. The text names no command, since the reader gives none
        // back for such a request.
        QTest::newRow("too long a line")
            << request(QByteArray(70, 'S'), kPassword, "x") << QByteArray()
            << QStringLiteral("Ошибка обработки запроса: строка команды или пароля длиннее 65 "
                              "байт.");
        QTest::newRow("wrong password, no key held")
            << request("SignExternal", QStringLiteral("не той"), "x") << QByteArray()
            << QStringLiteral("Ошибка при считывании ключа: 24 : ");
    }
    void requestsAnsweredWithAnError() {
        QFETCH(QByteArray, requestBytes);
        QFETCH(QByteArray, signedData);
        QFETCH(QString, errorText);
        if (requestBytes.isEmpty()) {
            // A real signature, so that only the signed data is missing.
            QVERIFY(fx.scan(request("SignExternal", kPassword, "doc")));
            requestBytes = request("UnSignExternal", kPassword, fx.result());
        }
        // An answer of an earlier request goes whatever the new one gives.
        QVERIFY(fx.put(ExchangeFolder::kResultFile, "old result"));
        // The test must be isNull() and not isEmpty(), or the row with the empty file would
        // silently become a second row with no file.
        if (!signedData.isNull())
            QVERIFY(fx.put(ExchangeFolder::kSignedDataFile, signedData));
        QVERIFY(fx.scan(requestBytes));
        QVERIFY(!fx.exists(ExchangeFolder::kResultFile));
        // Rows hold just the start of the text; for library failures the words after the error
        // code are left open.
        QVERIFY2(fx.error().startsWith(errorText), qPrintable(fx.error()));
        QVERIFY(!fx.error().contains(QChar(u'\n')));
        // The journal line and the error file must carry the same text, once.
        QCOMPARE(fx.journalled(fx.error()), 1);
        QVERIFY(fx.host->serverReports.isEmpty());
    }

    // However a request is malformed, its password line reaches no file of the folder and no
    // journal line: the command is named up to its first line break, an error is one line.
    void passwordNeverEchoed_data() {
        // The password column holds the text to search for afterwards. Rows use either the key's
        // own password or a stranger's, so both a request that could be signed and one that must
        // be refused are covered.
        QTest::addColumn<QByteArray>("requestBytes");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("errorText"); // empty: a result file is the answer
        const QByteArray pw = toAnsi(kStranger);
        const QByteArray own = toAnsi(kPassword);
        const QString brokenLine = QStringLiteral(
            "Ошибка обработки команды SignExternal : строка команды содержит LF или нулевой байт");
        const QString noData = QStringLiteral("Ошибка обработки команды SignExternal : нет данных");
        const QString tooLong =
            QStringLiteral("Ошибка обработки запроса: строка команды или пароля");
        // With no CR, the password sits inside the command line. The line is short enough to pass
        // the length check, so it is the LF that has to stop the command from being named in full.
        QTest::newRow("LF only") << "SignExternal\n" + pw + "\nDATA\n" << kStranger << brokenLine;
        QTest::newRow("LF only, the right password") << "SignExternal\n" + own + "\nDATA\n"
                                                     << kPassword << brokenLine;
        // Here the reader does find three parts: a command line of "SignExternal", LF and the
        // password, then an empty password line, then DATA. The check for LF must still refuse it.
        QTest::newRow("LF in the command line, CR LF after")
            << "SignExternal\n" + own + "\r\n\r\nDATA\r\n"
            << kPassword << brokenLine;
        QTest::newRow("CR only, nothing after the password")
            << "SignExternal\r" + pw << kStranger << noData;
        QTest::newRow("CR only, signed")
            << "SignExternal\r" + own + "\rDATA\r" << kPassword << QString();
        QTest::newRow("CR only, wrong password")
            << "SignExternal\r" + pw + "\rDATA\r" << kStranger
            << QStringLiteral("Ошибка при считывании ключа: 24 : ");
        // There is no CR, LF or NUL to show where the command ends, so the error must not name a
        // command: the name would include the password.
        QTest::newRow("no line break")
            << "SignExternal" + pw + "DATA" << kStranger
            << QStringLiteral("Ошибка обработки запроса: в файле запроса нет перевода строки");
        // The length 13 keeps the closing NUL, which a plain C string would lose. The NUL has to
        // end the command's name just as an LF does.
        QTest::newRow("NUL after the command")
            << QByteArray("SignExternal\0", 13) + own + "\r\nDATA\r\n"
            << kPassword << brokenLine;
        QTest::newRow("NUL between the lines, no CR")
            << QByteArray("SignExternal\0", 13) + pw + QByteArray("\0DATA", 5) << kStranger
            << brokenLine;
        // The command line itself is well formed, so this request gets as far as reading the key
        // and fails there.
        QTest::newRow("NUL inside the password line")
            << "SignExternal\r\n" + pw + QByteArray("\0x", 2) + "\r\nDATA\r\n"
            << kStranger << QStringLiteral("Ошибка при считывании ключа: 24 : ");
        // The 80 D's alone break the 65-byte limit, and the length error comes before the one
        // about the LF.
        QTest::newRow("over-long LF-only command line")
            << "SignExternal\n" + pw + "\n" + QByteArray(80, 'D') + "\n"
            << kStranger << tooLong;
        QTest::newRow("over-long password line")
            << "SignExternal\r\n" + pw + QByteArray(70, 'p') + "\r\nDATA\r\n"
            << kStranger << tooLong;
        QTest::newRow("unknown command, then the password") << "Sign\r\n" + own + "\r\nDATA\r\n"
                                                            << kPassword << QString();
    }
    void passwordNeverEchoed() {
        QFETCH(QByteArray, requestBytes);
        QFETCH(QString, password);
        QFETCH(QString, errorText);
        QVERIFY(fx.scan(requestBytes));
        if (errorText.isEmpty()) {
            QVERIFY(fx.exists(ExchangeFolder::kResultFile));
            QVERIFY(!fx.exists(ExchangeFolder::kErrorFile));
        } else {
            QVERIFY(!fx.exists(ExchangeFolder::kResultFile));
            QVERIFY2(fx.error().startsWith(errorText), qPrintable(fx.error()));
            const QByteArray error = fx.take(ExchangeFolder::kErrorFile);
            QVERIFY(!error.contains('\r') && !error.contains('\n') && !error.contains('\0'));
        }
        // The password's bytes, in the request's code page and in UTF-8, in no file the road
        // left (temporary ones included) and in no journal line.
        const QDir folder(fx.exchange->path());
        // Without Hidden, names starting with a dot would be left out, and without System, broken
        // links would be, so a leftover temporary file could escape the search.
        const QStringList files = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& name : files) {
            const QByteArray bytes = fx.take(name);
            QVERIFY2(!bytes.contains(toAnsi(password)) && !bytes.contains(password.toUtf8()),
                     qPrintable(name));
        }
        // std::as_const keeps the range-for from detaching the shared list, which a non-const Qt
        // container would do.
        for (const QString& line : std::as_const(fx.host->lines))
            QVERIFY2(!line.contains(password) && !line.contains(u'\n') && !line.contains(u'\r'),
                     qPrintable(line));
    }

    void unknownCommandGivesAnEmptyResult() {
        QVERIFY(fx.scan(request("Sign", kPassword, "data")));
        // result() gives empty bytes for a missing file too, so the file's presence has to be
        // checked separately from its content.
        QVERIFY(fx.exists(ExchangeFolder::kResultFile));
        QCOMPARE(fx.result(), QByteArray());
        QVERIFY(fx.host->lines.contains(QStringLiteral("Команда Sign обработана.")));
    }

    // A password named in a request is checked even while a key is held; an empty one uses
    // the key that is held.
    void requestPasswordIsChecked() {
        QVERIFY(fx.scan(request("SignExternal", kPassword, "first")));
        // A DER sequence of 256 to 16383 bytes begins with 30 82 and a byte below 40 (hex), which
        // base64 turns into "MII"; this is a quick sign of a signature, not a check of it.
        QVERIFY(fx.result().startsWith("MII"));
        QVERIFY(fx.engine->keyAvailable());

        // A working key is held at this moment, so a road that skipped the password check would
        // sign this request and leave a result.
        QVERIFY(fx.scan(request("SignExternal", QStringLiteral("чужий"), "second")));
        QVERIFY(!fx.exists(ExchangeFolder::kResultFile));
        QVERIFY2(fx.error().startsWith(QStringLiteral("Ошибка при считывании ключа: 24 : ")),
                 qPrintable(fx.error()));

        QVERIFY(fx.scan(request("SignExternal", kPassword, "third")));
        QVERIFY(fx.result().startsWith("MII"));
        QVERIFY(!fx.exists(ExchangeFolder::kErrorFile));
        // This must follow the request with the right password: an empty password line relies on
        // the key which that one left open.
        QVERIFY(fx.scan(request("SignExternal", QString(), "fourth")));
        QVERIFY(fx.result().startsWith("MII"));

        // Nothing of it went towards the exchange server, and no password to the journal.
        QVERIFY(fx.host->serverReports.isEmpty());
        const QString journal = fx.host->lines.join(u'\n');
        QVERIFY(!journal.contains(kPassword) && !journal.contains(QStringLiteral("чужий")));
    }

    // Error files answer this road's requests only.
    void errorFileOnlyWhileARequestIsServed() {
        // No request is being served, so the text goes to the journal and makes no error file.
        fx.folder->WriteTextFile(QStringLiteral("перше"));
        QVERIFY(fx.scan(request("SignExternal", kPassword, "x")));
        QVERIFY(fx.exists(ExchangeFolder::kResultFile));
        // A key test that fails after the request: the journal only.
        fx.host->location.keyFileName = fx.keys.filePath("missing.dat");
        // After this failure there is no open key to fall back on, so the later request with an
        // empty password has to try the missing file again and fails with the same code 2.
        QVERIFY(!fx.engine->ReopenSigningKey(KeyDisplay::Quiet));
        fx.folder->WriteTextFile(QStringLiteral("друге"));
        QVERIFY(!fx.exists(ExchangeFolder::kErrorFile));
        QCOMPARE(fx.journalled(QStringLiteral("перше")), 1);
        QCOMPARE(fx.journalled(QStringLiteral("друге")), 1);
        // Counted before the next scan, whose own failure begins with the same text.
        QCOMPARE(fx.host->lines.filter(QStringLiteral("Ошибка при считывании ключа: 2 : ")).size(),
                 1);

        // While a request is served, its key failure is its answer; cut to 4000 bytes.
        QVERIFY(fx.scan(request("SignExternal", QString(), "y")));
        QVERIFY2(fx.error().startsWith(QStringLiteral("Ошибка при считывании ключа: 2 : ")),
                 qPrintable(fx.error()));
    }

    // Another part of the program reporting while a request is served: cut to 4000 bytes,
    // and nothing written once the road is off.
    void errorFileTextRules() {
        const QString longText = QString(5000, u'Ж');
        bool roadOn = true;
        // The hook runs inside the scan, at the moment the command is announced. WriteTextFile()
        // journals its text too, which calls the hook again; the check of the line's start ends
        // that second call at once. roadOn is captured by reference, so the change made between
        // the two scans is seen.
        fx.host->onJournal = [&](const QString& line) {
            if (!line.startsWith(QStringLiteral("Обработка команды")))
                return;
            // In the second scan the road is still on when the request is taken and goes off once
            // the command has started, so the rule is tested in the middle of a request.
            fx.host->active = roadOn;
            fx.folder->WriteTextFile(roadOn ? longText : QStringLiteral("вимкнено"));
        };
        QVERIFY(fx.scan(request("SignExternal", kPassword, "x")));
        // Each Ж is one byte in the request's code page, so 5000 letters are cut to 4000 bytes in
        // the file, while the journal keeps all 5000, as the count below shows.
        QCOMPARE(fx.take(ExchangeFolder::kErrorFile), toAnsi(longText).left(4000));
        roadOn = false;
        QVERIFY(fx.scan(request("SignExternal", kPassword, "x")));
        QVERIFY(!fx.exists(ExchangeFolder::kErrorFile));
        QCOMPARE(fx.journalled(longText), 1);
        QCOMPARE(fx.journalled(QStringLiteral("вимкнено")), 1);
    }

    void emptyFolderTextSwitchesTheRoadOff() {
        fx.host->folderText.clear();
        // Called directly, because fx.scan() would first put a request into the folder, and here
        // no folder is named.
        fx.folder->ProcessExchangeFolder();
        QVERIFY(!fx.host->active);
        QCOMPARE(fx.host->settingShown, 1);
        QCOMPARE(fx.host->keyStateShown, 1);
        // The whole journal is compared, so an extra line, a repeated one or a changed order fails
        // the test.
        QCOMPARE(fx.host->lines,
                 QStringList({"Не указан каталог обмена.",
                              "Для формирования ЭЦП в режиме \"Используя обмен файлами\" "
                              "необходимо указать доступный каталог обмена и ввести пароль для "
                              "доступа к ключам .",
                              "Затем нажмите кнопку \"Запустить\"."}));
    }
};

// Runs on QCoreApplication, so no display is needed. The .moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFolder)
#include "tst_folder.moc"
