// The request values of the local endpoint, without a socket.
#include "RequestValues.h"
#include "AnsiCodec.h"

#include <QTest>

using namespace quill;

// Checks how the target and body of a request turn into a command, a password, a length and two
// pieces of text. Most slots come in pairs: Qt Test runs the one ending in _data first and then
// calls its partner once per row. The values chain together: the query is cut into pieces, the
// pieces give password and length, and the length decides where the posted text is split. The body
// tests reuse one buffer for several fills, so their order matters. Nothing is shared between
// slots.
class RequestValuesTest : public QObject {
    Q_OBJECT
private slots:
    void queryPieces_data();
    void queryPieces();
    void document_data();
    void document();
    void values_data();
    void values();
    void split_data();
    void split();
    void bodyText();
    void bodyBufferIsBounded();
};

void RequestValuesTest::queryPieces_data() {
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QStringList>("pieces");
    // An empty query gives an empty list, not a list holding one empty piece.
    QTest::newRow("none") << QByteArray("") << QStringList{};
    QTest::newRow("one") << QByteArray("secret") << QStringList{"secret"};
    QTest::newRow("two") << QByteArray("secret&12") << QStringList{"secret", "12"};
    QTest::newRow("empty inside") << QByteArray("a&&b") << QStringList{"a", "", "b"};
    // The empty first piece has to stay: the position says what a piece is, and without it 12
    // would move from the length to the password.
    QTest::newRow("leading &") << QByteArray("&12") << QStringList{"", "12"};
    QTest::newRow("trailing & adds none") << QByteArray("a&") << QStringList{"a"};
    QTest::newRow("plus is blank") << QByteArray("my+pass") << QStringList{"my pass"};
    // Plus signs become blanks before the escapes are decoded; the other way round %2B would turn
    // into + and then into a blank.
    QTest::newRow("escaped plus stays") << QByteArray("a%2Bb") << QStringList{"a+b"};
    // The cut at & comes before the decoding: a%26b&3 falls into a%26b and 3, and only then does
    // %26 become &. Decoding first would give three pieces.
    QTest::newRow("escaped & inside a piece") << QByteArray("a%26b&3") << QStringList{"a&b", "3"};
    QTest::newRow("name=value taken whole")
        << QByteArray("pw=x&len=3") << QStringList{"pw=x", "len=3"};
    // Twelve escaped bytes, two per Cyrillic letter, are read together as UTF-8, unlike the body,
    // which is ANSI.
    QTest::newRow("UTF-8 escapes") << QByteArray("%D0%BF%D0%B0%D1%80%D0%BE%D0%BB%D1%8C")
                                   << QStringList{QStringLiteral("пароль")};
    // None of the three is a full escape: zz is not hexadecimal, %4 lacks its second digit and the
    // last % has nothing after it. Each stays as written.
    QTest::newRow("bad escapes kept") << QByteArray("%zz%4%") << QStringList{"%zz%4%"};
}

void RequestValuesTest::queryPieces() {
    QFETCH(QByteArray, query);
    QFETCH(QStringList, pieces);
    QCOMPARE(queryParameters(std::string_view(query.constData(), query.size())), pieces);
}

void RequestValuesTest::document_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("query");
    QTest::newRow("command and query") << QByteArray("/SignExternal?pw&5") << "/SignExternal"
                                       << "SignExternal" << QByteArray("pw&5");
    QTest::newRow("root, no query") << QByteArray("/") << "/"
                                    << "" << QByteArray("");
    // A bare ? gives the same empty query as no ? at all.
    QTest::newRow("empty query") << QByteArray("/X?") << "/X"
                                 << "X" << QByteArray("");
    // In the path a plus is an ordinary character; it stands for a blank in the query alone.
    QTest::newRow("escapes decoded, plus kept") << QByteArray("/A%20B+C?q") << "/A B+C"
                                                << "A B+C" << QByteArray("q");
    QTest::newRow("second ? belongs to the query") << QByteArray("/C?a?b&1") << "/C"
                                                   << "C" << QByteArray("a?b&1");
}

void RequestValuesTest::document() {
    QFETCH(QByteArray, target);
    QFETCH(QString, document);
    QFETCH(QString, command);
    QFETCH(QByteArray, query);
    const std::string_view t(target.constData(), target.size());
    QCOMPARE(documentOf(t), document);
    // The command is the document without its leading slash, so "/" gives an empty command.
    QCOMPARE(requestValuesOf(documentOf(t), {}).command, command);
    QCOMPARE(QByteArray(queryOf(t).data(), queryOf(t).size()), query);
}

void RequestValuesTest::values_data() {
    QTest::addColumn<QStringList>("parameters");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("dataLength");
    QTest::newRow("no parameter") << QStringList{} << "" << 0;
    QTest::newRow("password only") << QStringList{"pw"} << "pw" << 0;
    QTest::newRow("both") << QStringList{"pw", "17"} << "pw" << 17;
    // Characters are trimmed at both ends only, 0x7f among them; the blank inside "pw x" belongs
    // to the password.
    QTest::newRow("trimmed blanks and controls")
        << QStringList{QStringLiteral(" \t\x01pw x\r\n\x7f"), "3"} << "pw x" << 3;
    QTest::newRow("blanks only") << QStringList{"   ", "3"} << "" << 3;
    // Digits followed by a letter are not read as 12: the whole piece must be a number, or the
    // length is 0.
    QTest::newRow("length not a number") << QStringList{"pw", "12a"} << "pw" << 0;
    // A negative length is passed on as it is; splitPostData is what treats it like zero.
    QTest::newRow("length negative") << QStringList{"pw", "-4"} << "pw" << -4;
    // The number does not fit an int (at most 2147483647) and gives 0 instead of a wrapped or
    // clamped value.
    QTest::newRow("length too large") << QStringList{"pw", "99999999999"} << "pw" << 0;
    QTest::newRow("third piece ignored") << QStringList{"pw", "2", "9"} << "pw" << 2;
}

void RequestValuesTest::values() {
    QFETCH(QStringList, parameters);
    QFETCH(QString, password);
    QFETCH(int, dataLength);
    const RequestValues v = requestValuesOf(QStringLiteral("/Cmd"), parameters);
    QCOMPARE(v.password, password);
    QCOMPARE(v.dataLength, dataLength);
}

void RequestValuesTest::split_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("dataLength");
    QTest::addColumn<QString>("postData");
    QTest::addColumn<QString>("postData2");
    QTest::newRow("inside") << "abcdef" << 2 << "ab"
                            << "cdef";
    QTest::newRow("equal to the length") << "abcdef" << 6 << "abcdef"
                                         << "";
    // A length of 60 over 6 characters takes the whole text and leaves the second part empty.
    QTest::newRow("beyond the length") << "abcdef" << 60 << "abcdef"
                                       << "";
    QTest::newRow("zero") << "abcdef" << 0 << ""
                          << "abcdef";
    QTest::newRow("negative") << "abcdef" << -1 << ""
                              << "abcdef";
    // Three letters are taken, although in UTF-8 they would be six bytes; a cut by bytes would
    // fall inside the second letter.
    QTest::newRow("characters, not bytes")
        << QStringLiteral("привет") << 3 << QStringLiteral("при") << QStringLiteral("вет");
    QTest::newRow("empty text") << "" << 4 << ""
                                << "";
}

void RequestValuesTest::split() {
    QFETCH(QString, text);
    QFETCH(int, dataLength);
    QFETCH(QString, postData);
    QFETCH(QString, postData2);
    QString a, b;
    splitPostData(text, dataLength, &a, &b);
    QCOMPARE(a, postData);
    QCOMPARE(b, postData2);
}

void RequestValuesTest::bodyText() {
    BodyBuffer buffer;
    // ANSI bytes (Windows-1251 by default) are read back as the text they stand for.
    const QByteArray ansi = toAnsi(QStringLiteral("Документ №1"));
    fillBodyBuffer(buffer, std::string_view(ansi.constData(), ansi.size()));
    QCOMPARE(bodyTextOf(buffer), QStringLiteral("Документ №1"));
    // A NUL cuts the text.
    const std::string withNul("abc\0def", 7);
    // The string was built with its length, so all 7 bytes are handed over; reading back still
    // ends at the NUL after abc.
    fillBodyBuffer(buffer, withNul);
    QCOMPARE(bodyTextOf(buffer), QStringLiteral("abc"));
    // A shorter body after a longer one: the buffer was zero-filled again.
    fillBodyBuffer(buffer, "xyz0123456789");
    // Without the zero fill the one new byte would be followed by the old ones, and the text would
    // read kyz0123456789.
    fillBodyBuffer(buffer, "k");
    QCOMPARE(bodyTextOf(buffer), QStringLiteral("k"));
}

void RequestValuesTest::bodyBufferIsBounded() {
    BodyBuffer buffer;
    const std::string full(kMaxBodyBytes, 'a');
    fillBodyBuffer(buffer, full);
    // Each 'a' is one byte and one character in ANSI, so the character count can be compared with
    // the byte limit.
    QCOMPARE(bodyTextOf(buffer).size(), qsizetype(kMaxBodyBytes));
    // A body of exactly kMaxBodyBytes still leaves the last byte of the buffer zero, which ends
    // the text.
    QCOMPARE(buffer.back(), '\0');
    // More than the buffer holds is cut at kMaxBodyBytes; the closing NUL survives.
    const std::string over(kMaxBodyBytes + 100, 'b');
    fillBodyBuffer(buffer, over);
    QCOMPARE(bodyTextOf(buffer).size(), qsizetype(kMaxBodyBytes));
    QCOMPARE(buffer.back(), '\0');
}

int runRequestValuesTest(int argc, char** argv) {
    RequestValuesTest test;
    // qExec returns the number of failed tests, so 0 means success for the caller.
    return QTest::qExec(&test, argc, argv);
}

#include "RequestValuesTest.moc"
