#include "AnsiCodec.h"
#include "Base64Mime.h"
#include "TextConv.h"

#include <QtTest>

using namespace quill;

class TestCommon : public QObject {
    Q_OBJECT
private slots:
    void base64Lines_data() {
        QTest::addColumn<int>("inputBytes");
        QTest::addColumn<QByteArray>("expectedTail");
        QTest::addColumn<int>("breaks");
        QTest::newRow("short") << 10 << QByteArray("=") << 0;
        QTest::newRow("one full line ends with CR LF") << 57 << QByteArray("\r\n") << 1;
        QTest::newRow("one line and a bit") << 58 << QByteArray("==") << 1;
        QTest::newRow("two full lines") << 114 << QByteArray("\r\n") << 2;
    }
    void base64Lines() {
        QFETCH(int, inputBytes);
        QFETCH(QByteArray, expectedTail);
        QFETCH(int, breaks);
        QByteArray in(inputBytes, 'x');
        QByteArray out = base64MimeEncode(in);
        QVERIFY(out.endsWith(expectedTail));
        QCOMPARE(out.count("\r\n"), breaks);
        for (const QByteArray& line : out.split('\n'))
            QVERIFY(line.size() <= 77); // 76 characters and the CR
        QCOMPARE(base64LenientDecode(out), in);
        QCOMPARE(out.replace("\r\n", ""), in.toBase64());
    }

    void base64DecodeSkipsForeignCharacters() {
        QCOMPARE(base64LenientDecode("SGVs\r\nbG8*!"), QByteArray("Hello"));
        QCOMPARE(base64LenientDecodeText(base64MimeEncodeText(QStringLiteral("Привет, мир"))),
                 QStringLiteral("Привет, мир"));
    }

    void ansiRoundTrip() {
        const QString text = QStringLiteral("Квиллбокс №5 ґ");
        const QByteArray ansi = toAnsi(text);
        QCOMPARE(ansi.size(), text.size()); // one byte per character in Windows-1251
        QCOMPARE(static_cast<unsigned char>(ansi.at(0)), 0xCAu); // К
        QCOMPARE(fromAnsi(ansi), text);
    }

    void ansiReplacesWhatItCannotHold() {
        QCOMPARE(toAnsi(QStringLiteral("a✓b😀c")), QByteArray("a?b?c"));
        QCOMPARE(AnsiTextToString(nullptr), QString());
        QCOMPARE(fromAnsi(QByteArrayView("ab\0cd", 5)), QStringLiteral("ab"));
    }

    void strToIntOrZero_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("number") << "5000" << 5000;
        QTest::newRow("negative") << "-12" << -12;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("junk after digits") << "12a" << 0;
        QTest::newRow("beyond 32 bits") << "2147483648" << 0;
        QTest::newRow("largest") << "2147483647" << 2147483647;
    }
    void strToIntOrZero() {
        QFETCH(QString, text);
        QFETCH(int, value);
        QCOMPARE(StrToIntOrZero(text), value);
    }

    void midnightGivesDateAlone() {
        const QDateTime midnight(QDate(2024, 12, 13), QTime(0, 0));
        const QDateTime evening(QDate(2024, 12, 13), QTime(22, 21, 5));
        const QString date = regionalDateTimeOrDate(midnight);
        QVERIFY(date.contains(QLatin1String("13")) && !date.contains(QLatin1String("00:00")));
        QVERIFY(regionalDateTimeOrDate(evening).startsWith(date + QLatin1Char(' ')));
        QVERIFY(regionalDateTime(evening).contains(QStringLiteral("22:21:05")));
        QCOMPARE(regionalDateTime(midnight), date + QStringLiteral(" 00:00:00"));
    }
};

QTEST_GUILESS_MAIN(TestCommon)
#include "tst_common.moc"
