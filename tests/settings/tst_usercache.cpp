// The password cache codec over its 404 bytes.
#include "UserCache.h"

#include <QTest>

#include <memory>

using namespace quill;

// QtTest runs the private slots in the order declared here, and a slot ending in _data supplies
// the rows for the slot that shares its name.
class TestUserCache : public QObject {
    Q_OBJECT
private slots:
    void maskIsNoTypableLowByte();
    void roundTrip_data();
    void roundTrip();
    void layoutIsLittleEndianXor();
    void tooLongIsRefused();
    void maskCharacterCutsThePassword();
    void shortAfterLongLeavesNoTrace();
    void bytesOfWrongSizeAreRefused_data();
    void bytesOfWrongSizeAreRefused();
};

namespace {
// Every character a Latin, Ukrainian or Russian keyboard types.
QString typableCharacters() {
    // The list holds 95 + 96 + 96 + 13 = 300 characters. U+007F to U+009F are left out, which is
    // where the mask value 0x8F itself falls.
    QString all;
    for (char16_t c = 0x20; c <= 0x7E; ++c)
        all.append(QChar(c));
    for (char16_t c = 0xA0; c <= 0xFF; ++c) // international Latin layouts
        all.append(QChar(c));
    for (char16_t c = 0x0400; c <= 0x045F; ++c)
        all.append(QChar(c));
    for (char16_t c : {u'\u0490', u'\u0491', u'\u2116', u'\u20B4', u'\u20AC', u'\u20BD', u'\u2019',
                       u'\u2013', u'\u2014', u'\u201C', u'\u201D', u'\u201E', u'\u2026'})
        all.append(QChar(c));
    return all;
}
} // namespace

void TestUserCache::maskIsNoTypableLowByte() {
    // A character equal to the mask XORs to zero, and a zero word ends the password on decoding.
    // Checking the low byte covers that case for every listed character.
    for (QChar c : typableCharacters())
        QVERIFY2((c.unicode() & 0xFF) != kUserCacheMask,
                 qPrintable(QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0'))));
    // So all of them, in one password of the cache's full length, come back whole.
    const QString all = typableCharacters();
    // With 300 characters and 100 per password, from takes 0, 100 and 200, and each chunk fills
    // the cache. If the list grows unevenly, mid() just makes the last chunk shorter.
    for (qsizetype from = 0; from < all.size(); from += kUserCacheMaxChars) {
        const QString chunk = all.mid(from, kUserCacheMaxChars);
        UserCacheBuffer buffer{};
        QVERIFY(EncodeUserCache(buffer, chunk));
        QVERIFY(DecodeUserCache(buffer) == chunk);
    }
}

void TestUserCache::roundTrip_data() {
    QTest::addColumn<QString>("password");
    QTest::newRow("empty") << QString();
    QTest::newRow("latin") << QStringLiteral("Secret-42!");
    QTest::newRow("russian") << QStringLiteral("ПарольЁё№1");
    QTest::newRow("ukrainian") << QStringLiteral("ҐґЄєІіЇї'₴");
    // This is the longest password accepted: 404 bytes are 101 words of four bytes, so 100
    // characters leave one zero word at the end.
    QTest::newRow("100 characters") << QString(100, QChar(u'ж'));
}

void TestUserCache::roundTrip() {
    QFETCH(QString, password);
    UserCacheBuffer buffer{};
    QVERIFY(EncodeUserCache(buffer, password));
    const QByteArray bytes = UserCacheToBytes(buffer);
    QCOMPARE(bytes.size(), 404);
    UserCacheBuffer back{};
    QVERIFY(UserCacheFromBytes(back, bytes));
    // The operator== treats a null and an empty QString as equal, which the "empty" row needs. On
    // failure QVERIFY prints the expression, not the password.
    QVERIFY(DecodeUserCache(back) == password);
}

void TestUserCache::layoutIsLittleEndianXor() {
    UserCacheBuffer buffer{};
    QVERIFY(EncodeUserCache(buffer, QStringLiteral("AЖ")));
    const QByteArray bytes = UserCacheToBytes(buffer);
    // 'A' 0x0041 ^ 0x8F = 0x00CE; 'Ж' 0x0416 ^ 0x8F = 0x0499; then zeros.
    QCOMPARE(bytes.left(8), QByteArray::fromHex("ce00000099040000"));
    // Unused words must be plain zeros. A masked zero would appear here as 8F 00 00 00.
    QCOMPARE(bytes.mid(8), QByteArray(396, '\0'));
}

void TestUserCache::tooLongIsRefused() {
    UserCacheBuffer buffer{};
    // The buffer starts with a real password, so the checks below prove that a refusal wipes it
    // rather than leaving "old" in place.
    QVERIFY(EncodeUserCache(buffer, QStringLiteral("old")));
    QVERIFY(!EncodeUserCache(buffer, QString(101, QChar(u'x'))));
    // Refused means an empty password, never a cut one.
    QVERIFY(DecodeUserCache(buffer).isEmpty());
    QCOMPARE(UserCacheToBytes(buffer), QByteArray(404, '\0'));
}

void TestUserCache::maskCharacterCutsThePassword() {
    UserCacheBuffer buffer{};
    const QString password =
        QStringLiteral("ab") + QChar(char16_t(kUserCacheMask)) + QStringLiteral("cd");
    // Encoding accepts the mask character. Its word becomes 0x8F ^ 0x8F = 0, so decoding stops
    // after "ab" and "cd" is not returned.
    QVERIFY(EncodeUserCache(buffer, password));
    QCOMPARE(buffer[2], 0u);
    QVERIFY(DecodeUserCache(buffer) == QStringLiteral("ab"));
}

void TestUserCache::shortAfterLongLeavesNoTrace() {
    UserCacheBuffer buffer{};
    // This fills words 0 to 99. The two-character password then uses words 0 and 1, so everything
    // from byte 8 on must have been zeroed again.
    QVERIFY(EncodeUserCache(buffer, QString(100, QChar(u'q'))));
    QVERIFY(EncodeUserCache(buffer, QStringLiteral("ab")));
    const QByteArray bytes = UserCacheToBytes(buffer);
    QCOMPARE(bytes.mid(8), QByteArray(396, '\0'));
    QVERIFY(DecodeUserCache(buffer) == QStringLiteral("ab"));
}

void TestUserCache::bytesOfWrongSizeAreRefused_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("403") << QByteArray(403, '\x41');
    QTest::newRow("405") << QByteArray(405, '\x41');
}

void TestUserCache::bytesOfWrongSizeAreRefused() {
    QFETCH(QByteArray, bytes);
    UserCacheBuffer buffer{};
    // Each word now decodes to a visible character (0x41 ^ 0x8F = 0xCE), so an empty result can
    // only come from the refused load clearing the buffer.
    buffer.fill(0x41);
    QVERIFY(!UserCacheFromBytes(buffer, bytes));
    QVERIFY(DecodeUserCache(buffer).isEmpty());
}

std::unique_ptr<QObject> makeUserCacheTests() {
    return std::make_unique<TestUserCache>();
}
#include "tst_usercache.moc"
