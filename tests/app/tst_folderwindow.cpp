// The exchange folder road through the window: its check box runs the timer, a request file
// dropped into the folder is answered, and a folder the road cannot use switches it off.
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
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

using namespace quill;
using namespace quill::test;

namespace {

QString journalText(QWidget* form) {
    return journalLines(form).join(QLatin1Char('\n'));
}

} // namespace

class TestFolderWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { demoKey(); }

    void requestFileIsAnswered() {
        Workplace place;
        place.presetKeyFile(demoKey().keyFile, demoKey().password);
        auto form = place.start();
        QVERIFY(form->keyAvailable());
        QTemporaryDir folder;
        control<QLineEdit>(form.get(), "ExchangeCatalogEdit1")->setText(folder.path());
        auto* box = control<QCheckBox>(form.get(), "ActivateFileExchange");
        box->setChecked(true);
        QVERIFY(form->fileExchangeTimer()->isActive());

        QFile request(QDir(folder.path()).filePath(ExchangeFolder::kRequestFile));
        QVERIFY(request.open(QIODevice::WriteOnly));
        request.write("SignExternal\r\n" + demoKey().password + "\r\n" +
                      toAnsi(QStringLiteral("Рахунок №1")) + "\r\n");
        request.close();
        const QString result = QDir(folder.path()).filePath(ExchangeFolder::kResultFile);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(result), 10000);
        QVERIFY(!request.exists());
        QTRY_VERIFY(
            journalText(form.get()).contains(QStringLiteral("Команда SignExternal обработана.")));
        QVERIFY(!journalText(form.get()).contains(QString::fromUtf8(demoKey().password)));
        QFile answer(result);
        QVERIFY(answer.open(QIODevice::ReadOnly));
        QVERIFY(answer.readAll().startsWith("MII"));
    }

    void emptyFolderTextSwitchesTheRoadOff() {
        Workplace place;
        auto form = place.start();
        control<QLineEdit>(form.get(), "ExchangeCatalogEdit1")->clear();
        auto* box = control<QCheckBox>(form.get(), "ActivateFileExchange");
        box->setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(!box->isChecked(), 5000);
        QVERIFY(!form->fileExchangeTimer()->isActive());
        QCOMPARE(control<QTabWidget>(form.get(), "Pages")->currentWidget()->objectName(),
                 QStringLiteral("ControlSheet"));
        QVERIFY(journalText(form.get()).contains(QStringLiteral("Не указан каталог обмена.")));
    }
};

QTEST_MAIN(TestFolderWindow)
#include "tst_folderwindow.moc"
