// Why the local HTTP server does not listen: the system's code picks the reason, never its
// text; a number that is no port wins over any code.
#include "ListenFailure.h"

#include <QtTest>

#include <cerrno>
#include <cstring>

using namespace quill;

namespace {

const QString kHead = QStringLiteral("HTTP-сервер не запущен на порту 8765: ");
const QString kInUse = QStringLiteral("порт занят другой программой, укажите другой порт");
const QString kOutOfRange = QStringLiteral("номер порта вне диапазона 0..65535");

QString systemText(int code) {
    return QStringLiteral("bind: ") + QString::fromLocal8Bit(std::strerror(code));
}

QString systemReason(int code) {
    return QStringLiteral("системная ошибка (") + systemText(code) + QStringLiteral(")");
}

} // namespace

class ListenFailureTest : public QObject {
    Q_OBJECT
private slots:
    void reasons_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("outOfRange");
        QTest::addColumn<QString>("expected");
        QTest::newRow("taken") << EADDRINUSE << systemText(EADDRINUSE) << false << kInUse;
        QTest::newRow("denied") << EACCES << systemText(EACCES) << false
                                << QStringLiteral("нет прав открыть этот порт (порты ниже 1024 "
                                                  "открывает только администратор)");
        QTest::newRow("no address") << EADDRNOTAVAIL << systemText(EADDRNOTAVAIL) << false
                                    << QStringLiteral("адрес недоступен на этом компьютере");
        QTest::newRow("unknown") << EMFILE << systemText(EMFILE) << false << systemReason(EMFILE);
        QTest::newRow("out of range") << 0 << QString() << true << kOutOfRange;
        // The code decides, never the text: a known code with an unrelated text, an unknown
        // code with a known code's text, and a number that is no port at all.
        QTest::newRow("known code, other text")
            << EADDRINUSE << systemText(EMFILE) << false << kInUse;
        QTest::newRow("unknown code, known text")
            << EMFILE << systemText(EADDRINUSE) << false << systemReason(EADDRINUSE);
        QTest::newRow("out of range over a code")
            << EADDRINUSE << systemText(EADDRINUSE) << true << kOutOfRange;
    }
    void reasons() {
        QFETCH(int, code);
        QFETCH(QString, reason);
        QFETCH(bool, outOfRange);
        QFETCH(QString, expected);
        QCOMPARE(listenFailureText(QStringLiteral("8765"), outOfRange, code, reason),
                 kHead + expected);
    }
};

QTEST_GUILESS_MAIN(ListenFailureTest)
#include "tst_listenfailure.moc"
