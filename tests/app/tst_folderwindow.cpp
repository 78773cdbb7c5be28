// The exchange folder road through the window: its check box runs the timer and the watch, a
// request file dropped into the folder is answered, and what a real client, a FIFO, a failed
// key test or a folder that goes away does to the road.
#include "../folder/FifoRescue.h"
#include "AnsiCodec.h"
#include "ExchangeFolder.h"
#include "MainForm.h"
#include "WindowFixture.h"
#include "WindowTestTools.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>

using namespace quill;
using namespace quill::test;

namespace {

QString journalText(QWidget* form) {
    return journalLines(form).join(QLatin1Char('\n'));
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray demoPassword() {
    return toAnsi(QString::fromUtf8(demoKey().password));
}

// A window with the demo key held and the road on over a fresh folder.
struct Road {
    Workplace place;
    std::unique_ptr<TMainForm> form;
    QTemporaryDir folder;

    Road() {
        place.presetKeyFile(demoKey().keyFile, demoKey().password);
        form = place.start();
        control<QLineEdit>(form.get(), "ExchangeCatalogEdit1")->setText(folder.path());
        control<QCheckBox>(form.get(), "ActivateFileExchange")->setChecked(true);
    }
    QString file(const QString& name) const { return QDir(folder.path()).filePath(name); }
    bool put(const QString& name, const QByteArray& bytes) const {
        QFile f(file(name));
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }
};

} // namespace

class TestFolderWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { demoKey(); }

    void requestFileIsAnswered() {
        Road road;
        QVERIFY(road.form->keyAvailable());
        QVERIFY(road.form->service().FileExchangeTimer()->isActive());
        QVERIFY(road.put(ExchangeFolder::kRequestFile,
                         "SignExternal\r\n" + demoPassword() + "\r\n" +
                             toAnsi(QStringLiteral("Рахунок №1")) + "\r\n"));
        const QString result = road.file(ExchangeFolder::kResultFile);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(result), 10000);
        QVERIFY(!QFileInfo::exists(road.file(ExchangeFolder::kRequestFile)));
        QTRY_VERIFY(journalText(road.form.get())
                        .contains(QStringLiteral("Команда SignExternal обработана.")));
        QVERIFY(!journalText(road.form.get()).contains(QString::fromUtf8(demoKey().password)));
        QVERIFY(readAll(result).startsWith("MII"));
    }

    // Another process holds the request open and writes it in two parts 0.7 s apart; with the
    // timer set an hour ahead, only the watch can start the scan that answers it, whole.
    void watchAnswersAWriterThatPauses() {
        Road road;
        QTRY_VERIFY_WITH_TIMEOUT(road.form->service().exchangeFolder().watching(), 10000);
        road.form->service().FileExchangeTimer()->setInterval(3600 * 1000);
        QTemporaryDir parts;
        QFile first(parts.filePath("1")), second(parts.filePath("2"));
        QVERIFY(first.open(QIODevice::WriteOnly) && second.open(QIODevice::WriteOnly));
        first.write("SignInternal\r\n\r\n...first half"); // no password: the key held
        second.write(", second half\r\n");
        first.close();
        second.close();
        QProcess writer;
        writer.start("sh", {"-c", "exec 3>\"$1\"; cat \"$2\" >&3; sleep 0.7; cat \"$3\" >&3", "sh",
                            road.file(ExchangeFolder::kRequestFile), first.fileName(),
                            second.fileName()});
        QVERIFY(writer.waitForStarted());
        const QString result = road.file(ExchangeFolder::kResultFile);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(result), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(writer.state(), QProcess::NotRunning, 10000);
        QCOMPARE(writer.exitCode(), 0);
        QVERIFY(QByteArray::fromBase64(readAll(result)).contains("...first half, second half"));
        QVERIFY(!QFileInfo::exists(road.file(ExchangeFolder::kErrorFile)));
    }

    // A FIFO under the request's name: one journal line, one error file, and the window's
    // thread never waits on it.
    void fifoDoesNotStopTheRoad() {
        Road road;
        const QString fifo = road.file(ExchangeFolder::kRequestFile);
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        const QString refused =
            QStringLiteral("Файл запроса не является обычным файлом и не будет прочитан: ") + fifo;
        const auto refusals = [&] { return journalTexts(road.form.get()).count(refused); };
        FifoRescue rescue(fifo);
        QTRY_COMPARE_WITH_TIMEOUT(refusals(), 1, 10000);
        road.form->service().FileExchangeTimerTimer();
        QCOMPARE(refusals(), 1);
        QCOMPARE(fromAnsi(readAll(road.file(ExchangeFolder::kErrorFile))), refused);
        QVERIFY(rescue.release());

        QVERIFY(QFile::remove(fifo));
        QVERIFY(road.put(ExchangeFolder::kRequestFile, "SignExternal\r\n\r\nnext\r\n"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(road.file(ExchangeFolder::kResultFile)), 10000);
    }

    // A named password is checked although the window holds the key; the refusal is the
    // request's answer and goes nowhere else.
    void wrongPasswordWhileTheKeyIsHeld() {
        Road road;
        QVERIFY(road.form->keyAvailable());
        QVERIFY(road.put(ExchangeFolder::kRequestFile,
                         "SignExternal\r\n" + toAnsi(QStringLiteral("чужий")) + "\r\ndoc\r\n"));
        const QString error = road.file(ExchangeFolder::kErrorFile);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(error), 10000);
        QVERIFY(!QFileInfo::exists(road.file(ExchangeFolder::kResultFile)));
        QVERIFY2(fromAnsi(readAll(error))
                     .startsWith(QStringLiteral("Ошибка при считывании ключа: 24 : ")),
                 readAll(error).constData());
        QVERIFY(!journalText(road.form.get()).contains(QStringLiteral("В поступившем запросе")));
    }

    // After a request, a key test that fails is not written as an answer nobody asked for.
    void failedKeyTestWritesNoErrorFile() {
        Road road;
        QVERIFY(road.put(ExchangeFolder::kRequestFile, "SignExternal\r\n\r\ndoc\r\n"));
        const QString result = road.file(ExchangeFolder::kResultFile);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(result), 10000);
        QVERIFY(QFile::remove(result));
        control<QLineEdit>(road.form.get(), "KeyFileNameEdit")->setText(road.file("missing.dat"));
        road.form->showMessage = [](const QString&) {};
        QTest::mouseClick(control<QPushButton>(road.form.get(), "TestButton"), Qt::LeftButton);
        settleEngine(road.form.get());
        QVERIFY(!road.form->keyAvailable());
        road.form->journalView().drain();
        QVERIFY(!journalTexts(road.form.get())
                     .filter(QStringLiteral("Ошибка при считывании ключа: "))
                     .isEmpty());
        QVERIFY(!QFileInfo::exists(road.file(ExchangeFolder::kErrorFile)));
    }

    // The folder goes away and comes back: the road stays on, says so once each way, and
    // answers again.
    void folderThatBlinksKeepsTheRoadOn() {
        Road road;
        const QString path = road.folder.path();
        QTRY_VERIFY_WITH_TIMEOUT(road.form->service().exchangeFolder().watching(), 10000);
        QVERIFY(QDir(path).removeRecursively());
        const QString gone = QStringLiteral("Нет доступа к каталогу обмена: \"") + path + "\"";
        QTRY_COMPARE_WITH_TIMEOUT(journalTexts(road.form.get()).count(gone), 1, 10000);
        road.form->service().FileExchangeTimerTimer();
        QCOMPARE(journalTexts(road.form.get()).count(gone), 1);
        QVERIFY(control<QCheckBox>(road.form.get(), "ActivateFileExchange")->isChecked());
        QVERIFY(road.form->service().FileExchangeTimer()->isActive());

        QVERIFY(QDir().mkpath(path));
        const QString back = QStringLiteral("Каталог обмена снова доступен: \"") + path + "\"";
        QTRY_COMPARE_WITH_TIMEOUT(journalTexts(road.form.get()).count(back), 1, 10000);
        QVERIFY(road.put(ExchangeFolder::kRequestFile, "SignExternal\r\n\r\nback\r\n"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(road.file(ExchangeFolder::kResultFile)), 10000);
    }

    void emptyFolderTextSwitchesTheRoadOff() {
        Workplace place;
        auto form = place.start();
        control<QLineEdit>(form.get(), "ExchangeCatalogEdit1")->clear();
        auto* box = control<QCheckBox>(form.get(), "ActivateFileExchange");
        box->setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(!box->isChecked(), 5000);
        QVERIFY(!form->service().FileExchangeTimer()->isActive());
        QVERIFY(!form->service().exchangeFolder().watching());
        QCOMPARE(control<QTabWidget>(form.get(), "Pages")->currentWidget()->objectName(),
                 QStringLiteral("ControlSheet"));
        QVERIFY(journalText(form.get()).contains(QStringLiteral("Не указан каталог обмена.")));
    }
};

QTEST_MAIN(TestFolderWindow)
#include "tst_folderwindow.moc"
