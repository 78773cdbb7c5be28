// The command-line grammar and the help text.
#include "CommandLine.h"

#include <QTest>

using quill::CommandLineResult;
using quill::imposePolicies;
using quill::ParseCommandLine;

namespace {
// Checks how start-up words become a CommandLineResult, and the exact wording of the help. The
// parse, token and port tests are tables: a data function lists words with expected fields, and
// its partner runs ParseCommandLine once per row and compares them. The token table also passes in
// a media list, since a token's position depends on it. The last test parses first and then lets
// imposePolicies change the same result, which is the order the two calls need. This caption is
// shared by the rows that name a key file.
const QString kCaptionFile = QStringLiteral("Расположение ключа задано при запуске");
// Builds the caption expected for a medium. The device is the number counted from 0, so the words
// USB 2 give "(Type=1 , Device=1)".
QString mediaCaption(int type, int device) {
    return QStringLiteral("Расположение ключа задано при запуске (Type=%1 , Device=%2)")
        .arg(type)
        .arg(device);
}
} // namespace

// QtTest pairs each slot with the one of the same name ending in _data and runs it once per row;
// slots without such a partner run once.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void httpPort_data();
    void httpPort();
    void token_data();
    void token();
    void helpLines();
    void policiesOverTheWords();
};

// Positions in the media list are FILE 0, FLOPPY 1, USB 2, DVD 3 and HDD 4, with -1 for no
// location. A medium's type is its position less one, so HDD has type 3. FILE keeps type 0, the
// same as FLOPPY, and is told apart by its position.
void TestCommandLine::parse_data() {
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<bool>("http");
    QTest::addColumn<bool>("shared");
    QTest::addColumn<bool>("located");
    QTest::addColumn<int>("listPosition");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("device");
    QTest::addColumn<QString>("keyFile");
    QTest::addColumn<QString>("caption");

    const QString none;
    // words                                          http   shared located pos type dev file
    // caption
    QTest::newRow("no words") << QStringList{} << false << false << false << -1 << 0 << 0 << none
                              << none;
    // A medium needs its number; without one the word sets no location at all.
    QTest::newRow("USB alone") << QStringList{"USB"} << false << false << false << -1 << 0 << 0
                               << none << none;
    // Numbers on the command line count from 1 and devices from 0, so 1 becomes device 0.
    QTest::newRow("USB 1") << QStringList{"USB", "1"} << false << false << true << 2 << 1 << 0
                           << none << mediaCaption(1, 0);
    // Zero is accepted as the first device instead of becoming device -1.
    QTest::newRow("USB 0 is device 0 too") << QStringList{"USB", "0"} << false << false << true << 2
                                           << 1 << 0 << none << mediaCaption(1, 0);
    QTest::newRow("USB 2") << QStringList{"USB", "2"} << false << false << true << 2 << 1 << 1
                           << none << mediaCaption(1, 1);
    QTest::newRow("USB not a number")
        << QStringList{"USB", "first"} << false << false << false << -1 << 0 << 0 << none << none;
    // Unlike 0, a negative number is refused and leaves every location field at its default.
    QTest::newRow("USB negative") << QStringList{"USB", "-2"} << false << false << false << -1 << 0
                                  << 0 << none << none;
    QTest::newRow("FLOPPY 1") << QStringList{"FLOPPY", "1"} << false << false << true << 1 << 0 << 0
                              << none << mediaCaption(0, 0);
    QTest::newRow("DVD 3") << QStringList{"DVD", "3"} << false << false << true << 3 << 2 << 2
                           << none << mediaCaption(2, 2);
    // 10000 is the largest number accepted. In the next row 10001 is refused outright, not cut
    // down to the limit.
    QTest::newRow("HDD 10000 is device 9999")
        << QStringList{"HDD", "10000"} << false << false << true << 4 << 3 << 9999 << none
        << mediaCaption(3, 9999);
    QTest::newRow("HDD 10001 is beyond")
        << QStringList{"HDD", "10001"} << false << false << false << -1 << 0 << 0 << none << none;
    // The path is one word, blanks included, and is kept unchanged. The caption for a file does
    // not show the path.
    QTest::newRow("FILE with spaces")
        << QStringList{"FILE", "/home/ann/Ключи ЭЦП/Key-6.dat"} << false << false << true << 0 << 0
        << 0 << QStringLiteral("/home/ann/Ключи ЭЦП/Key-6.dat") << kCaptionFile;
    // FILE counts as a location even when its path is empty, so callers cannot take located to
    // mean that a file name is present.
    QTest::newRow("FILE with an empty path") << QStringList{"FILE", ""} << false << false << true
                                             << 0 << 0 << 0 << QString() << kCaptionFile;
    // SHAREDMODE takes the first place and moves the location words one place on.
    QTest::newRow("SHAREDMODE USB 1") << QStringList{"SHAREDMODE", "USB", "1"} << false << true
                                      << true << 2 << 1 << 0 << none << mediaCaption(1, 0);
    QTest::newRow("SHAREDMODE USB") << QStringList{"SHAREDMODE", "USB"} << false << true << false
                                    << -1 << 0 << 0 << none << none;
    QTest::newRow("SHAREDMODE alone")
        << QStringList{"SHAREDMODE"} << false << true << false << -1 << 0 << 0 << none << none;
    // HTTPSERVER takes two places, itself and the port, so the location starts at the third word.
    // HDD 2 then gives position 4, type 3 and device 1.
    QTest::newRow("HTTPSERVER 8080 HDD 2")
        << QStringList{"HTTPSERVER", "8080", "HDD", "2"} << true << false << true << 4 << 3 << 1
        << none << mediaCaption(3, 1);
    QTest::newRow("HTTPSERVER 8080") << QStringList{"HTTPSERVER", "8080"} << true << false << false
                                     << -1 << 0 << 0 << none << none;
    // With its number missing HDD gives no location, while FILE in the next row is still located,
    // with an empty name.
    QTest::newRow("HTTPSERVER 8080 HDD, word 4 missing")
        << QStringList{"HTTPSERVER", "8080", "HDD"} << true << false << false << -1 << 0 << 0
        << none << none;
    QTest::newRow("HTTPSERVER 8080 FILE, word 4 missing")
        << QStringList{"HTTPSERVER", "8080", "FILE"} << true << false << true << 0 << 0 << 0
        << QString() << kCaptionFile;
    // Words are matched by exact case.
    QTest::newRow("usb 1 lower case")
        << QStringList{"usb", "1"} << false << false << false << -1 << 0 << 0 << none << none;
    // The unknown first word is not skipped: USB 1 behind it is not read as a location either.
    QTest::newRow("sharedmode lower case") << QStringList{"sharedmode", "USB", "1"} << false
                                           << false << false << -1 << 0 << 0 << none << none;
    // SHAREDMODE counts only as the first word. After the port it stands where a location is
    // expected and matches none.
    QTest::newRow("HTTPSERVER 8080 SHAREDMODE")
        << QStringList{"HTTPSERVER", "8080", "SHAREDMODE"} << true << false << false << -1 << 0 << 0
        << none << none;
    // The reverse order fails in the same way: HTTPSERVER is in the location's place, so server
    // mode stays off and 8080 is ignored.
    QTest::newRow("SHAREDMODE HTTPSERVER 8080")
        << QStringList{"SHAREDMODE", "HTTPSERVER", "8080"} << false << true << false << -1 << 0 << 0
        << none << none;
}

void TestCommandLine::parse() {
    QFETCH(QStringList, words);
    QFETCH(bool, http);
    QFETCH(bool, shared);
    QFETCH(bool, located);
    QFETCH(int, listPosition);
    QFETCH(int, type);
    QFETCH(int, device);
    QFETCH(QString, keyFile);
    QFETCH(QString, caption);

    const CommandLineResult r = ParseCommandLine(words);
    QCOMPARE(r.httpServerMode, http);
    QCOMPARE(r.sharedMode, shared);
    QCOMPARE(r.keyLocationFromCommandLine, located);
    QCOMPARE(r.listPosition, listPosition);
    QCOMPARE(r.commandLineKeyType, type);
    QCOMPARE(r.commandLineKeyDevice, device);
    // Needs no column of its own, because a key file is exactly a location at position 0.
    QCOMPARE(r.keyFileFromCommandLine, located && listPosition == 0);
    // QCOMPARE treats a null QString and an empty one as equal, so the rows may use either for no
    // file name.
    QCOMPARE(r.keyFileName, keyFile);
    QCOMPARE(r.groupCaption, caption);
}

// "TOKEN <n>": the type is the library's token type, whatever its place in the media list;
// the list selects the token's own item when it has one.
void TestCommandLine::token_data() {
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<int>("tokenType");
    QTest::addColumn<bool>("located");
    QTest::addColumn<int>("listPosition");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("device");
    QTest::addColumn<QString>("caption");

    const QString none;
    // The token type is 1 and the number 1 means device 0, so the item beginning (1,0) is
    // selected, at index 2 of the list built in token().
    QTest::newRow("TOKEN 1 after one folder type")
        << QStringList{"TOKEN", "1"} << 1 << true << 2 << 1 << 0 << mediaCaption(1, 0);
    // Type 3 and device 1 have no item in the list, so the position is -1 although the key is
    // located. Position -1 alone therefore does not mean that no location was given.
    QTest::newRow("TOKEN 2 after three folder types")
        << QStringList{"TOKEN", "2"} << 3 << true << -1 << 3 << 1 << mediaCaption(3, 1);
    QTest::newRow("TOKEN 0 is the first token too")
        << QStringList{"TOKEN", "0"} << 1 << true << 2 << 1 << 0 << mediaCaption(1, 0);
    QTest::newRow("HTTPSERVER 8080 TOKEN 1") << QStringList{"HTTPSERVER", "8080", "TOKEN", "1"} << 1
                                             << true << 2 << 1 << 0 << mediaCaption(1, 0);
    // Number 2 is device 1, whose item (1,1) stands at index 3. The words before TOKEN shift it
    // just as they shift the other media.
    QTest::newRow("SHAREDMODE TOKEN 2") << QStringList{"SHAREDMODE", "TOKEN", "2"} << 1 << true << 3
                                        << 1 << 1 << mediaCaption(1, 1);
    QTest::newRow("TOKEN alone") << QStringList{"TOKEN"} << 1 << false << -1 << 0 << 0 << none;
    QTest::newRow("TOKEN not a number")
        << QStringList{"TOKEN", "one"} << 1 << false << -1 << 0 << 0 << none;
    // With a token type of -1, TOKEN sets no location even when its number is valid.
    QTest::newRow("library not asked")
        << QStringList{"TOKEN", "1"} << -1 << false << -1 << 0 << 0 << none;
    QTest::newRow("token lower case")
        << QStringList{"token", "1"} << 1 << false << -1 << 0 << 0 << none;
}

void TestCommandLine::token() {
    QFETCH(QStringList, words);
    QFETCH(int, tokenType);
    QFETCH(bool, located);
    QFETCH(int, listPosition);
    QFETCH(int, type);
    QFETCH(int, device);
    QFETCH(QString, caption);

    quill::TokenMediaLocation tokens;
    tokens.type = tokenType;
    // Every row uses this same list, whatever its token type. The expected positions are indices
    // into it, so adding or moving an item changes the table's numbers.
    tokens.locationItems = {QStringLiteral("Файл"), QStringLiteral("(0,0) Съемный носитель [DEMO]"),
                            QStringLiteral("(1,0) Аппаратный токен (PKCS#11) [Токен А]"),
                            QStringLiteral("(1,1) Аппаратный токен (PKCS#11) [Токен Б]")};
    const CommandLineResult r = ParseCommandLine(words, tokens);
    QCOMPARE(r.keyLocationFromCommandLine, located);
    QCOMPARE(r.listPosition, listPosition);
    QCOMPARE(r.commandLineKeyType, type);
    QCOMPARE(r.commandLineKeyDevice, device);
    // Holds for every row: a token is a location but not a key file.
    QVERIFY(!r.keyFileFromCommandLine);
    QCOMPARE(r.groupCaption, caption);
}

void TestCommandLine::httpPort_data() {
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("portWord");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("outOfRange");

    QTest::newRow("8080") << QStringList{"HTTPSERVER", "8080"} << "8080" << 8080 << false;
    // Without a port word the port falls back to 80 and the word stays empty.
    QTest::newRow("missing") << QStringList{"HTTPSERVER"} << "" << 80 << false;
    // The unusable word is kept as typed beside the default port, so the two fields may disagree.
    QTest::newRow("not a number") << QStringList{"HTTPSERVER", "web"} << "web" << 80 << false;
    // Zero lies within the accepted range of 0 to 65535 and is not replaced by the default.
    QTest::newRow("0") << QStringList{"HTTPSERVER", "0"} << "0" << 0 << false;
    QTest::newRow("65535") << QStringList{"HTTPSERVER", "65535"} << "65535" << 65535 << false;
    // One past the limit: the number is kept as it is and only the flag marks it, so callers must
    // look at the flag before using the port.
    QTest::newRow("65536") << QStringList{"HTTPSERVER", "65536"} << "65536" << 65536 << true;
    QTest::newRow("negative") << QStringList{"HTTPSERVER", "-1"} << "-1" << -1 << true;
    // This does not fit an int, so it is treated like a word that is no number: port 80 and no
    // range flag, unlike 65536.
    QTest::newRow("beyond 32 bits")
        << QStringList{"HTTPSERVER", "99999999999"} << "99999999999" << 80 << false;
}

void TestCommandLine::httpPort() {
    QFETCH(QStringList, words);
    QFETCH(QString, portWord);
    QFETCH(int, port);
    QFETCH(bool, outOfRange);
    const CommandLineResult r = ParseCommandLine(words);
    // A missing or unusable port does not turn server mode off.
    QVERIFY(r.httpServerMode);
    QCOMPARE(r.httpPortWord, portWord);
    QCOMPARE(r.httpPort, port);
    QCOMPARE(r.httpPortOutOfRange, outOfRange);
}

void TestCommandLine::helpLines() {
    const QStringList lines = quill::HelpLines();
    // Checked first, since a failure returns here and the loops below index the lines by these
    // fixed positions.
    QCOMPARE(lines.size(), 19);
    // Compared character by character, trailing blanks included: the second and fifth lines each
    // end with one.
    const QStringList expected = {
        QStringLiteral("Параметры запуска программы :"),
        QStringLiteral("1. Указание местоположения ключа: "),
        QStringLiteral("FILE - в файле, FLOPPY - на дискете, USB - на USB-флеш накопителе, DVD - "
                       "на CD/DVD-диска, HDD - В корневом каталоге жесткого диска"),
        QStringLiteral("Примеры:"),
        QStringLiteral(
            "   Указать ключ из файла на диске: Quillbox.exe FILE \"C:\\КлючиЭЦП\\Key-6.dat\" "),
        QStringLiteral("   Указать ключ на USB-флешке в разъеме № 1: Quillbox.exe USB 1"),
        QStringLiteral("   Указать ключ на USB-флешке в разъеме № 2: Quillbox.exe USB 2"),
        QStringLiteral("   Указать ключ на диске А: (созданном командой subst a: \"C:\\КлючЭЦП1\") "
                       ": Quillbox.exe FLOPPY 1"),
        QStringLiteral("   Указать ключ на диске B: (созданном командой subst b: \"C:\\КлючЭЦП2\") "
                       ": Quillbox.exe FLOPPY 2"),
        QStringLiteral(""),
        QStringLiteral("2. Режим работы на общественном компьютере:"),
        QStringLiteral(
            "SHAREDMODE - указывает программе не сохранять список пользователей (для безопасной "
            "работы многих пользователей на компьютере установленном в общественном месте)"),
        QStringLiteral("Пример:"),
        QStringLiteral("    Quillbox.exe SHAREDMODE"),
        QStringLiteral(""),
        QStringLiteral("Пример комбинации ключей:"),
        QStringLiteral("    Указать ключ на USB-флешке в разъеме № 1 и режим работы на "
                       "общественном компьютере:"),
        QStringLiteral("    Quillbox.exe SHAREDMODE USB 1"),
        QStringLiteral("TOKEN - ключ на аппаратном токене PKCS#11 с номером от 1, например: "
                       "Quillbox.exe TOKEN 1")};
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(lines[i], expected[i]);
    // Leading spaces: three on lines 5 to 9, four on 14, 17 and 18, none elsewhere.
    for (int i = 0; i < lines.size(); ++i) {
        // Counts from 1, to match the line numbers in the comment above.
        const int n = i + 1;
        const int spaces = (n >= 5 && n <= 9) ? 3 : (n == 14 || n == 17 || n == 18) ? 4 : 0;
        const QString& line = lines[i];
        // The two empty lines are handled apart, because the check below reads the character after
        // the indent and they have none.
        if (n == 10 || n == 15) {
            QVERIFY2(line.isEmpty(), qPrintable(QStringLiteral("line %1").arg(n)));
            continue;
        }
        // The first half proves at least this many blanks and the second that no more follow, so
        // together they fix the exact indent.
        QVERIFY2(line.startsWith(QString(spaces, QLatin1Char(' '))) &&
                     line.at(spaces) != QLatin1Char(' '),
                 qPrintable(QStringLiteral("line %1: %2").arg(n).arg(line)));
    }
    // The drive letter of line 8 is the Cyrillic А, that of line 9 the Latin B.
    const QString cyrillicA = QString(QChar(0x0410)) + QStringLiteral(": (созданном");
    // Cyrillic А and Latin A look alike in an editor, so the expected letter is built from its
    // code point.
    QVERIFY(lines[7].contains(QStringLiteral("диске ") + cyrillicA));
    QVERIFY(lines[8].contains(QStringLiteral("диске B: (созданном")));
    // The text searched for is six characters long, so adding 6 lands on the drive letter.
    // Comparing with 0x42 rules out the Cyrillic В, which looks the same. The check above has
    // already shown that the search succeeds.
    QVERIFY(lines[8].at(lines[8].indexOf(QStringLiteral("диске ")) + 6).unicode() == 0x42);
    // Nothing about HTTP-server mode.
    for (const QString& line : lines)
        QVERIFY(!line.contains(QStringLiteral("HTTPSERVER")));
}

// The administrator's port and shared mode win over the words; the key location stays the
// command line's.
void TestCommandLine::policiesOverTheWords() {
    struct Case {
        QStringList words;
        // An empty optional means the administrator set nothing, and the words decide.
        std::optional<quint16> port;
        // Three states: unset keeps what the words say, while false and true both override them,
        // so false can switch off a SHAREDMODE that was typed.
        std::optional<bool> shared;
        bool httpServerMode;
        int httpPort;
        bool sharedMode;
    };
    const QString usb = QStringLiteral("USB");
    // In the first case the port policy alone turns on server mode, and SHAREDMODE survives as its
    // policy is unset. In the second, 443 replaces the typed 70000. In the third, shared mode is
    // switched off and the port stays at its default 80. In the last, no policy is set and the
    // typed 9000 stands.
    const Case cases[] = {
        {{QStringLiteral("SHAREDMODE"), usb, QStringLiteral("1")}, 8080, {}, true, 8080, true},
        {{QStringLiteral("HTTPSERVER"), QStringLiteral("70000"), usb, QStringLiteral("1")},
         443,
         false,
         true,
         443,
         false},
        {{QStringLiteral("SHAREDMODE")}, {}, false, false, 80, false},
        {{}, {}, true, false, 80, true},
        {{QStringLiteral("HTTPSERVER"), QStringLiteral("9000")}, {}, {}, true, 9000, false},
    };
    for (const Case& c : cases) {
        CommandLineResult r = ParseCommandLine(c.words);
        // Copied beforehand, because imposePolicies changes the result in place.
        const QString location = r.locationWord;
        imposePolicies(r, c.port, c.shared);
        // The words of the case serve as the failure message, since these cases are not named
        // table rows.
        const QByteArray row = c.words.join(' ').toUtf8();
        QVERIFY2(r.httpServerMode == c.httpServerMode, row);
        QVERIFY2(r.httpPort == c.httpPort, row);
        // Matters for the 70000 case: parsing marks that port as out of range, and imposing 443
        // must clear the mark.
        QVERIFY2(!r.httpPortOutOfRange, row);
        QVERIFY2(r.sharedMode == c.sharedMode, row);
        QVERIFY2(r.locationWord == location, row);
        // The port word must follow the imposed number, so 70000 becomes "443". Without a port
        // policy it is not compared here.
        if (c.port)
            QCOMPARE(r.httpPortWord, QString::number(*c.port));
    }
}

// Supplies a main() with a QCoreApplication only, so the test runs without a display.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_cmdline.moc"
