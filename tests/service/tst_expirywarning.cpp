// The own key's end: when the warning shows, what it says, and when the journal gets it.
#include "ExpiryWarning.h"

#include <QTest>

using namespace quill;

namespace {
QDateTime local(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd hh:mm"));
}
} // namespace

class TestExpiryWarning : public QObject {
    Q_OBJECT
private slots:
    void text_data() {
        QTest::addColumn<QDateTime>("end");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("expected");
        const QDateTime end = local("2027-01-10 15:30");
        const QString ten = QStringLiteral(
            "Срок действия сертификата ключа истекает 10.01.2027 15:30 (осталось дней: 10)");
        QTest::newRow("ten days before, window 30")
            << end << local("2026-12-31 09:00") << 30 << ten;
        QTest::newRow("first day of the window") << end << local("2026-12-31 23:59") << 10 << ten;
        QTest::newRow("a day before the window")
            << end << local("2026-12-30 12:00") << 10 << QString();
        QTest::newRow("on the last day")
            << end << local("2027-01-10 08:00") << 30
            << QStringLiteral(
                   "Срок действия сертификата ключа истекает 10.01.2027 15:30 (осталось дней: 0)");
        QTest::newRow("ended: the library refuses, no warning")
            << end << local("2027-01-10 15:30") << 30 << QString();
        QTest::newRow("warning off") << end << local("2027-01-09 12:00") << 0 << QString();
        QTest::newRow("no end known")
            << QDateTime() << local("2027-01-09 12:00") << 30 << QString();
    }
    void text() {
        QFETCH(QDateTime, end);
        QFETCH(QDateTime, now);
        QFETCH(int, days);
        QFETCH(QString, expected);
        QCOMPARE(expiryWarningText(end, now, days), expected);
    }

    // Journalled once at start and once a day after; shown while it lasts; a key read anew
    // with another end is told at once.
    void journalOnceADay() {
        ExpiryWarning w(30);
        const QDateTime end = local("2027-01-10 15:30");
        const auto step = [&](std::optional<QDateTime> e, const char* now) {
            const ExpiryWarning::Step s = w.check(e, local(now));
            return std::make_tuple(!s.text.isEmpty(), s.journal, s.changed);
        };
        QCOMPARE(step(end, "2026-12-20 09:00"), std::make_tuple(true, true, true));
        QCOMPARE(step(end, "2026-12-20 10:00"), std::make_tuple(true, false, false));
        QCOMPARE(step(end, "2026-12-20 23:00"), std::make_tuple(true, false, false));
        // The next day: the count changes, one journal line.
        QCOMPARE(step(end, "2026-12-21 00:30"), std::make_tuple(true, true, true));
        QCOMPARE(step(end, "2026-12-21 12:30"), std::make_tuple(true, false, false));
        // Another key with another end on the same day.
        QCOMPARE(step(local("2027-01-05 10:00"), "2026-12-21 13:00"),
                 std::make_tuple(true, true, true));
        // The key is gone: the warning goes, nothing journalled.
        QCOMPARE(step(std::nullopt, "2026-12-21 14:00"), std::make_tuple(false, false, true));
        QCOMPARE(step(std::nullopt, "2026-12-21 15:00"), std::make_tuple(false, false, false));
    }
};

QTEST_GUILESS_MAIN(TestExpiryWarning)
#include "tst_expirywarning.moc"
