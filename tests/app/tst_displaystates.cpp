/*
 * Checks the fixed wording and colour that displayTexts gives for a display state. Each row of
 * texts_data drives one run of texts(), which passes the state and the port "8080" to displayTexts
 * and compares the five fields of the result. The state travels through the table as an int and is
 * cast back, so the table does not depend on the enum being a Qt meta-type. All comparisons are
 * exact, spaces and dots included.
 */
#include "DisplayStates.h"

#include <QtTest>

using namespace quill;

class TestDisplayStates : public QObject {
    Q_OBJECT
private slots:
    void texts_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("banner");
        QTest::addColumn<bool>("red");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("title");
        // Shared start of the captions outside HTTP mode; the HTTP rows spell out theirs, because
        // there the version sits in the middle, before the port.
        const QString v = QStringLiteral("Велтара - Квиллбокс (Версия 2.5) - ");
        QTest::newRow("http, key")
            << int(DisplayState::HttpKeyAvailable) << "РАБОТАЕТ на порту 8080" << false << "AUTO"
            << "HTTP-Server Mode (Версия 2.5) on port 8080"
            << "HTTP-Server on port 8080";
        QTest::newRow("http, no key")
            << int(DisplayState::HttpKeyUnavailable) << "КЛЮЧ НЕДОСТУПЕН" << true << "AUTO"
            << "Ключ недоступен - HTTP-Server Mode (Версия 2.5) on port 8080"
            << "Ключ недоступен - HTTP-Server Mode on port 8080";
        QTest::newRow("http, not listening")
            << int(DisplayState::HttpNotListening) << "НЕ РАБОТАЕТ на порту 8080" << true << "AUTO"
            << "Не запущен - HTTP-Server Mode (Версия 2.5) on port 8080"
            << "Не запущен - HTTP-Server Mode on port 8080";
        // The two leading spaces belong to the expected banner, here and in the next row.
        QTest::newRow("running") << int(DisplayState::Running) << "  РАБОТАЕТ" << false
                                 << "ОСТАНОВИТЬ" << v + "Работает"
                                 << "Работает";
        // A lost connection keeps the green banner; red is expected only for a missing key or a
        // server that is not listening.
        QTest::newRow("no connection") << int(DisplayState::NoConnection) << "  НЕТ СВЯЗИ" << false
                                       << "ОСТАНОВИТЬ" << v + "Нет связи"
                                       << "Нет связи";
        QTest::newRow("key, stopped") << int(DisplayState::KeyAvailableStopped) << "КЛЮЧ ДОСТУПЕН"
                                      << false << "ЗАПУСТИТЬ" << v + "Ключ доступен"
                                      << "Ключ доступен";
        QTest::newRow("no key, stopped")
            << int(DisplayState::KeyUnavailableStopped) << "КЛЮЧ НЕДОСТУПЕН" << true << "ЗАПУСТИТЬ"
            << v + "Ключ недоступен"
            << "Ключ недоступен";
        QTest::newRow("reading") << int(DisplayState::ReadingKey) << "СЧИТЫВАНИЕ КЛЮЧА..." << false
                                 << "ЗАПУСК..." << v + "Считывание ключа..."
                                 << "Считывание ключа...";
    }
    void texts() {
        QFETCH(int, state);
        QFETCH(QString, banner);
        QFETCH(bool, red);
        QFETCH(QString, button);
        QFETCH(QString, caption);
        QFETCH(QString, title);
        const DisplayTexts t =
            displayTexts(static_cast<DisplayState>(state), QStringLiteral("8080"));
        QCOMPARE(t.banner, banner);
        // Green is the half-bright (0, 128, 0), not QColor(0, 255, 0).
        QCOMPARE(t.bannerColour, red ? QColor(255, 0, 0) : QColor(0, 128, 0));
        QCOMPARE(t.button, button);
        QCOMPARE(t.caption, caption);
        QCOMPARE(t.title, title);
    }
};

QTEST_GUILESS_MAIN(TestDisplayStates)
#include "tst_displaystates.moc"
