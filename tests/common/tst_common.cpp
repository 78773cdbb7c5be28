/*
 * Checks MIME Base64 and its lenient decoder, the ANSI code page conversions, integer parsing and
 * date formatting, under Qt Test without a GUI. Qt Test runs the private slots as tests; a slot
 * ending in _data fills a table for the slot of the same name, which runs once per row and reads
 * it with QFETCH. The slots share no state, so one can be run alone or moved freely.
 */
#include "AnsiCodec.h"
#include "Base64Mime.h"
#include "TextConv.h"

#include <QtTest>

#include <iconv.h>

using namespace quill;

class TestCommon : public QObject {
    Q_OBJECT
private slots:
    void base64Lines_data() {
        QTest::addColumn<int>("inputBytes");
        QTest::addColumn<QByteArray>("expectedTail");
        QTest::addColumn<int>("breaks");
        QTest::newRow("short") << 10 << QByteArray("=") << 0;
        // 57 bytes are 19 groups of three, hence 19 * 4 = 76 characters: a full line, closed by CR
        // LF even when nothing follows it.
        QTest::newRow("one full line ends with CR LF") << 57 << QByteArray("\r\n") << 1;
        // The 58th byte opens a second line of four characters, two of them padding. A line that
        // is not full gets no CR LF, so the count stays at 1.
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
        // replace() changes out itself, so this comparison has to come after the checks that need
        // the line breaks.
        QCOMPARE(out.replace("\r\n", ""), in.toBase64());
    }

    void base64DecodeSkipsForeignCharacters() {
        // What remains after skipping is SGVsbG8: the first four letters give "Hel", and the last
        // three carry 18 bits, enough for the two bytes "lo" without padding.
        QCOMPARE(base64LenientDecode("SGVs\r\nbG8*!"), QByteArray("Hello"));
        QCOMPARE(base64LenientDecodeText(base64MimeEncodeText(QStringLiteral("Привет, мир"))),
                 QStringLiteral("Привет, мир"));
    }

    // Every character outside the alphabet counts for nothing, '=' wherever it stands.
    void base64LenientDecoding_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("blanks and tabs") << QByteArray(" SG Vs\tbG8= ") << QByteArray("Hello");
        QTest::newRow("'=' inside") << QByteArray("SGVs=bG8") << QByteArray("Hello");
        QTest::newRow("URL-safe letters are foreign")
            << QByteArray("-_SGVsbG8_-") << QByteArray("Hello");
        // Eight of the nine letters give six bytes; the final Q brings only 6 bits, less than a
        // byte, and adds nothing.
        QTest::newRow("a lone last sextet is dropped")
            << QByteArray("SGVsbG8hQ") << QByteArray("Hello!");
        QTest::newRow("nothing of the alphabet") << QByteArray("*!\r\n==") << QByteArray();
        // The literal is split because a hex escape swallows every hex digit after it: joined up,
        // the b of bG8 would become part of \x9f.
        QTest::newRow("bytes above 127")
            << QByteArray("SGVs\xd0\x9f") + "bG8" << QByteArray("Hello");
    }
    void base64LenientDecoding() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(base64LenientDecode(text), bytes);
    }

    void ansiRoundTrip() {
        const QString text = QStringLiteral("Квиллбокс №5 ґ");
        const QByteArray ansi = toAnsi(text);
        QCOMPARE(ansi.size(), text.size()); // one byte per character in Windows-1251
        QCOMPARE(static_cast<unsigned char>(ansi.at(0)), 0xCAu); // К
        QCOMPARE(fromAnsi(ansi), text);
    }

    void ansiReplacesWhatItCannotHold() {
        // The emoji takes two UTF-16 units in the QString but must yield a single question mark.
        QCOMPARE(toAnsi(QStringLiteral("a✓b😀c")), QByteArray("a?b?c"));
        QCOMPARE(AnsiTextToString(nullptr), QString());
        // The view spans five bytes, yet the text ends at the first NUL, as a C string would.
        QCOMPARE(fromAnsi(QByteArrayView("ab\0cd", 5)), QStringLiteral("ab"));
    }

    // The code page's tables must say what iconv says, in both directions, for every byte and
    // every character of the basic plane.
    void ansiAgreesWithIconv() {
        const QByteArray page = ansiCodePageName();
        // iconv_open takes the target first. Naming the byte order keeps iconv from putting a byte
        // order mark before the character, which would spoil the four-byte results.
        iconv_t decode = iconv_open("UTF-32LE", page.constData());
        iconv_t encode = iconv_open(page.constData(), "UTF-32LE");
        QVERIFY(decode != reinterpret_cast<iconv_t>(-1) && encode != reinterpret_cast<iconv_t>(-1));
        const auto convert = [](iconv_t cd, const char* in, size_t size, char* out, size_t room) {
            char* src = const_cast<char*>(in);
            char* dst = out;
            // Returns the descriptor to its initial state, so that a rejected character cannot
            // affect the next conversion.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            const bool ok = iconv(cd, &src, &size, &dst, &room) != static_cast<size_t>(-1);
            return ok ? static_cast<qsizetype>(dst - out) : qsizetype(-1);
        };
        // Starts at 1 because a NUL byte ends the text and would give an empty string.
        for (int b = 1; b < 256; ++b) {
            const char byte = static_cast<char>(b);
            char32_t code = 0;
            const qsizetype n = convert(decode, &byte, 1, reinterpret_cast<char*>(&code), 4);
            const QString expected =
                n == 4 ? QString(QChar(static_cast<char16_t>(code))) : QStringLiteral("?");
            QCOMPARE(fromAnsi(QByteArrayView(&byte, 1)), expected);
        }
        for (char32_t c = 1; c < 0x10000; ++c) {
            if (c >= 0xD800 && c < 0xE000)
                continue; // no character alone
            char out[8];
            const qsizetype n =
                convert(encode, reinterpret_cast<const char*>(&c), 4, out, sizeof out);
            const QByteArray expected = n >= 0 ? QByteArray(out, n) : QByteArray("?");
            // Compared by hand so that a failure names the code point, padded to four hex digits,
            // such as U+0416.
            if (toAnsi(QString(QChar(static_cast<char16_t>(c)))) != expected)
                QFAIL(qPrintable(QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0'))));
        }
        iconv_close(decode);
        iconv_close(encode);
    }

    void strToIntOrZero_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("number") << "5000" << 5000;
        QTest::newRow("negative") << "-12" << -12;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("junk after digits") << "12a" << 0;
        // One above the largest int: the result is 0, neither clamped nor wrapped.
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
        // The regional format is not fixed here, so the test looks only for the day number and for
        // the absence of a time.
        QVERIFY(date.contains(QLatin1String("13")) && !date.contains(QLatin1String("00:00")));
        QVERIFY(regionalDateTimeOrDate(evening).startsWith(date + QLatin1Char(' ')));
        QVERIFY(regionalDateTime(evening).contains(QStringLiteral("22:21:05")));
        QCOMPARE(regionalDateTime(midnight), date + QStringLiteral(" 00:00:00"));
    }
};

QTEST_GUILESS_MAIN(TestCommon)
#include "tst_common.moc"
