/*
 * Checks the text side of the exchange protocol against tables of inputs and expected results. A
 * _data slot declares columns and rows, then Qt Test calls the slot of the same name once per row,
 * where QFETCH reads the columns by name and type. A column renamed or retyped in one slot must be
 * changed in the other too. The slots share no state, so a row can be added or run alone.
 */
#include "ProtocolTest.h"

#include "ExchangeProtocol.h"

#include <QTest>

using namespace quill::exchange;

void ProtocolTest::unscramble_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("mask");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("plain");
    QTest::newRow("empty") << "" << 0x5a << true << "";
    QTest::newRow("plain mask 0") << "6869" << 0 << true << "hi";
    // Each pair of hex digits is one byte, XORed with the mask: 0x32 ^ 0x5a = 0x68 'h' and 0x33 ^
    // 0x5a = 0x69 'i'.
    QTest::newRow("masked") << "3233" << 0x5a << true << "hi";
    QTest::newRow("capitals") << "4A4b" << 0 << true << "JK";
    QTest::newRow("odd length drops last digit") << "686" << 0 << true << "h";
    QTest::newRow("high code") << "ff" << 0x0f << true << QString(QChar(0xf0));
    QTest::newRow("not hex") << "6g" << 0 << false << "";
    // A general number parser would accept a sign or a leading blank, so this row and the next
    // demand a check of each character.
    QTest::newRow("sign is not a digit") << "+1" << 0 << false << "";
    QTest::newRow("blank is not a digit") << " 1" << 0 << false << "";
}

void ProtocolTest::unscramble() {
    QFETCH(QString, stored);
    QFETCH(int, mask);
    QFETCH(bool, ok);
    QFETCH(QString, plain);
    // Starts as the opposite of the expected flag, so a function that never sets it fails the row.
    bool gotOk = !ok;
    QCOMPARE(UnscrambleText(stored, quint8(mask), &gotOk), plain);
    QCOMPARE(gotOk, ok);
}

// Func separates Poll and StopNotice from ResultPost and ErrorReport, State is "Not active" only
// for the stop notice, and DataVersion=2 appears only for the result. The enum travels as an int,
// so it needs no metatype declaration.
void ProtocolTest::addresses_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("address");
    const QString base = QStringLiteral("https://x.test/q.php?a=1");
    QTest::newRow("poll")
        << int(RequestKind::Poll) << "0123ABCD"
        << base + "&Func=Quillbox_GetRequest&Key=0123ABCD&State=Active&Version=02.05";
    QTest::newRow("stop") << int(RequestKind::StopNotice) << "77"
                          << base +
                                 "&Func=Quillbox_GetRequest&Key=77&State=Not active&Version=02.05";
    QTest::newRow("result") << int(RequestKind::ResultPost) << "77"
                            << base + "&Func=Quillbox_SetSign&Key=77&State=Active&DataVersion=2&"
                                      "Version=02.05";
    QTest::newRow("error") << int(RequestKind::ErrorReport) << "77"
                           << base + "&Func=Quillbox_SetSign&Key=77&State=Active&Version=02.05";
    // A serial that tries to add a parameter stays one value.
    QTest::newRow("key encoded") << int(RequestKind::Poll) << "1&Func=X #"
                                 << base + "&Func=Quillbox_GetRequest&Key=1%26Func%3DX%20%23&State="
                                           "Active&Version=02.05";
}

void ProtocolTest::addresses() {
    QFETCH(int, kind);
    QFETCH(QString, key);
    QFETCH(QString, address);
    QCOMPARE(requestAddress(QStringLiteral("https://x.test/q.php?a=1"), RequestKind(kind), key),
             address);
}

void ProtocolTest::proxy_data() {
    QTest::addColumn<bool>("use");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("portNumber");
    QTest::newRow("off") << false << "proxy"
                         << "3128" << int(ProxyChoice::None) << 0;
    QTest::newRow("on") << true << "proxy"
                        << "3128" << int(ProxyChoice::Use) << 3128;
    // An empty port or name means no proxy at all, not an error; Invalid is kept for a port that
    // is given but unusable.
    QTest::newRow("no port") << true << "proxy"
                             << "" << int(ProxyChoice::None) << 0;
    QTest::newRow("no name") << true << ""
                             << "3128" << int(ProxyChoice::None) << 0;
    QTest::newRow("port 80a") << true << "proxy"
                              << "80a" << int(ProxyChoice::Invalid) << 0;
    // 70000 is above 65535, the largest TCP port. Cut to 16 bits it would become 4464, so the
    // range must be checked before narrowing.
    QTest::newRow("port too big") << true << "proxy"
                                  << "70000" << int(ProxyChoice::Invalid) << 0;
}

void ProtocolTest::proxy() {
    QFETCH(bool, use);
    QFETCH(QString, name);
    QFETCH(QString, port);
    QFETCH(int, kind);
    QFETCH(int, portNumber);
    const ProxyChoice c = chooseProxy(use, name, port);
    QCOMPARE(int(c.kind), kind);
    QCOMPARE(int(c.port), portNumber);
    if (c.kind == ProxyChoice::Use)
        QCOMPARE(c.host, name);
}

void ProtocolTest::replyLines_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("crlf") << "a\r\nb\r\n" << QStringList{"a", "b"};
    QTest::newRow("lf and cr") << "a\nb\rc" << QStringList{"a", "b", "c"};
    QTest::newRow("empty inside kept") << "a\r\n\r\nc" << QStringList{"a", "", "c"};
    QTest::newRow("lf cr is two breaks") << "a\n\rb" << QStringList{"a", "", "b"};
    // A break ends a line and opens none after it: a lone break gives one empty line, while an
    // empty body gives no line.
    QTest::newRow("only a break") << "\r\n" << QStringList{""};
}

void ProtocolTest::replyLines() {
    QFETCH(QString, body);
    QFETCH(QStringList, lines);
    QCOMPARE(splitReplyLines(body), lines);
}

void ProtocolTest::replyKind_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("kind");
    QTest::newRow("none") << QStringList{} << int(ReplyKind::Empty);
    QTest::newRow("sign") << QStringList{"FORSIGNING", "d", "p"} << int(ReplyKind::ForSigning);
    QTest::newRow("sign trailing blank") << QStringList{"FORSIGNING "} << int(ReplyKind::Other);
    QTest::newRow("sign small") << QStringList{"forsigning"} << int(ReplyKind::Other);
    // More text follows the word here and the reply is still recognised, unlike FORSIGNING above,
    // where one trailing blank already makes it Other.
    QTest::newRow("not registered")
        << QStringList{"NOTREGISTERED key"} << int(ReplyKind::NotRegistered);
    QTest::newRow("idle") << QStringList{"Idle"} << int(ReplyKind::Idle);
    QTest::newRow("IDLE") << QStringList{"IDLE"} << int(ReplyKind::Other);
}

void ProtocolTest::replyKind() {
    QFETCH(QStringList, lines);
    QFETCH(int, kind);
    QCOMPARE(int(classifyReply(lines)), kind);
}

void ProtocolTest::idleParameters_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<int>("check");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("minimum");
    const QStringList full{"Idle",
                           "CheckInterval=10000",
                           "ServerErrorInterval=120000",
                           "ResponseTimeout=30000",
                           "UpdateVersionWarning=02.05",
                           "MinimumAllowedVersion=02.05"};
    QTest::newRow("all") << full << true << 10000 << 120000 << 30000 << "02.05"
                         << "02.05";
    // Too few lines give no parameters at all; the zeros and empty texts in such rows are
    // placeholders that are not compared.
    QTest::newRow("three lines") << full.mid(0, 3) << false << 0 << 0 << 0 << ""
                                 << "";
    QStringList notIdle = full;
    notIdle[0] = "idle";
    QTest::newRow("not idle") << notIdle << false << 0 << 0 << 0 << ""
                              << "";
    QStringList other = full;
    other[1] = "checkinterval=10000";            // other capitals
    other[2] = "ResponseTimeout=30000";          // wrong line
    other[3] = "ResponseTimeout: \t 700 \r";     // any separator, trimmed
    other[4] = "UpdateVersionWarning=02.061234"; // five characters as they are
    other[5] = "MinimumAllowedVersion=1";
    QTest::newRow("names and lines") << other << true << 0 << 0 << 700 << "02.06"
                                     << "1";
    QStringList values = full;
    values[1] = "CheckInterval=abc";
    values[2] = "ServerErrorInterval=-5000";
    values[3] = "ResponseTimeout=123456789012345"; // ten characters only
    // Text that is not a number and a negative number both give 0. The long number is cut to
    // 1234567890, which still fits an int with its limit of 2147483647.
    QTest::newRow("values") << values << true << 0 << 0 << 1234567890 << "02.05"
                            << "02.05";
}

void ProtocolTest::idleParameters() {
    QFETCH(QStringList, lines);
    QFETCH(bool, taken);
    // The qualified name is needed: inside this method the plain name finds the test slot, which
    // hides the function under test.
    const auto p = quill::exchange::idleParameters(lines);
    QCOMPARE(p.has_value(), taken);
    if (!p)
        return;
    QTEST(p->checkInterval, "check");
    QTEST(p->serverErrorInterval, "error");
    QTEST(p->responseTimeout, "timeout");
    QTEST(p->updateVersionWarning, "warning");
    QTEST(p->minimumAllowedVersion, "minimum");
}

// The third line of a FORSIGNING body must not reach the journal text, while the data line before
// it stays. An Idle body comes through unchanged.
void ProtocolTest::journalHidesPassword() {
    const QString shown = bodyForJournal(QStringLiteral("FORSIGNING\r\ndata\r\nsecret-pw\r\n"));
    QVERIFY(!shown.contains(QStringLiteral("secret-pw")));
    QVERIFY(shown.contains(QStringLiteral("data")));
    QCOMPARE(bodyForJournal(QStringLiteral("Idle\r\nx")), QStringLiteral("Idle\r\nx"));
    // Versions: compared as text with our own.
    QVERIFY(!versionIsNewer(QStringLiteral("02.05")));
    QVERIFY(versionIsNewer(QStringLiteral("02.06")));
    QVERIFY(!versionIsNewer(QStringLiteral("01.99")));
    QVERIFY(!versionIsNewer(QString()));
}

// The usual counter is the error interval divided by the timer interval, cut to whole ticks, plus
// one: 60000 / 5000 + 1 = 13, and 64999 / 5000 + 1 gives 13 too.
void ProtocolTest::pause_data() {
    QTest::addColumn<int>("errorInterval");
    QTest::addColumn<int>("timerInterval");
    QTest::addColumn<int>("counter");
    QTest::newRow("designed") << 60000 << 5000 << 13;
    QTest::newRow("shorter than a tick") << 4000 << 5000 << 1;
    QTest::newRow("truncated") << 64999 << 5000 << 13;
    QTest::newRow("zero interval") << 0 << 5000 << 1;
    // Plain division plus one would give -11 here, but the counter must not fall below 1.
    QTest::newRow("negative interval ends") << -60000 << 5000 << 1;
    QTest::newRow("timer 0 counts as 5000") << 60000 << 0 << 13;
    // Adding one to 2147483647 would overflow an int, so the result has to stay at that limit.
    QTest::newRow("huge") << 2147483647 << 1 << 2147483647;
}

void ProtocolTest::pause() {
    QFETCH(int, errorInterval);
    QFETCH(int, timerInterval);
    QFETCH(int, counter);
    QCOMPARE(pauseCounter(errorInterval, timerInterval), counter);
}

void ProtocolTest::rotation_data() {
    QTest::addColumn<int>("server");
    QTest::addColumn<int>("status"); // 0: a failure, of the kind below
    QTest::addColumn<bool>("unreachable");
    QTest::addColumn<int>("next");
    QTest::newRow("1 500 stays") << 1 << 500 << false << 1;
    QTest::newRow("1 502") << 1 << 502 << false << 2;
    QTest::newRow("1 504") << 1 << 504 << false << 2;
    QTest::newRow("2 404") << 2 << 404 << false << 3;
    QTest::newRow("3 500 back to 1") << 3 << 500 << false << 1;
    QTest::newRow("1 unreachable") << 1 << 0 << true << 2;
    // From server 1 only an unreachable failure moves on; servers 2 and 3 move on for either kind,
    // and 3 wraps round to 1.
    QTest::newRow("1 other failure") << 1 << 0 << false << 1;
    QTest::newRow("2 unreachable") << 2 << 0 << true << 3;
    QTest::newRow("2 other failure") << 2 << 0 << false << 3;
    QTest::newRow("3 any failure") << 3 << 0 << false << 1;
    QTest::newRow("3 unreachable") << 3 << 0 << true << 1;
}

void ProtocolTest::rotation() {
    QFETCH(int, server);
    QFETCH(int, status);
    QFETCH(bool, unreachable);
    QFETCH(int, next);
    // A status of 0 picks serverAfterFailure; rows with a real status go to serverAfterStatus and
    // leave the unreachable column unused.
    QCOMPARE(status ? serverAfterStatus(server, status) : serverAfterFailure(server, unreachable),
             next);
}

// The NUL is appended as a separate char because a string literal with a NUL inside would be read
// only up to it.
void ProtocolTest::bodies() {
    // 57 bytes make one full line of 76: it ends with CR LF too; the NUL ends the text.
    const QByteArray text = QByteArray(57, 'a') + "bc" + '\0' + "ignored";
    const QByteArray body = resultBody(text);
    // The 57 bytes encode to 76 characters. The remaining "bc" encodes to YmM= and gets no line
    // break, because that line is not full.
    QCOMPARE(body, QByteArray(QByteArray(57, 'a').toBase64() + "\r\nYmM="));
    QCOMPARE(resultBody(QByteArray(57, 'a')), QByteArray(57, 'a').toBase64() + "\r\n");
    QCOMPARE(errorReportBody(errorReportLines(QStringLiteral("Ошибка"))),
             QStringLiteral("ERROR\r\nКвиллбокс клиента : Ошибка\r\n"));
}
