// The exchange-server road in the window, with the engine, our signature library, a demo
// key and a loopback server in place of the exchange server.
#include "AnsiCodec.h"
#include "Base64Mime.h"
#include "FakeServer.h"
#include "MainForm.h"
#include "WindowFixture.h"
#include "WindowTestTools.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTimer>
#include <QtTest>

using namespace quill;
using namespace quill::test;

namespace {

QByteArray ok(const QByteArray& body) {
    return FakeServer::answer("200 OK", body);
}

// A window whose normal server 1 is the loopback server, polling by hand.
struct Road {
    FakeServer server;
    Workplace place;
    QTemporaryDir dir;
    std::unique_ptr<TMainForm> form;

    Road() {
        const QString ini = dir.filePath(QStringLiteral("deployment.ini"));
        {
            QSettings file(ini, QSettings::IniFormat);
            file.setValue(QStringLiteral("servers/normal1"), server.base(QStringLiteral("s1")));
        }
        qputenv("QUILLBOX_DEPLOYMENT", ini.toUtf8());
        place.presetKeyFile(demoKey().keyFile, demoKey().password);
        form = place.start();
        form->commandTimer()->stop(); // timer events come from the test
        control<QCheckBox>(form.get(), "DebugCheckBox")->setChecked(true);
    }
    ~Road() { qunsetenv("QUILLBOX_DEPLOYMENT"); }

    void poll(const QByteArray& answer) {
        server.answers.prepend(answer);
        form->CommandTimerTimer();
        QTRY_COMPARE(word(), QStringLiteral("Idle"));
    }
    QString word() const { return control<QLabel>(form.get(), "HTTPStateLabel")->text(); }
    QString journal() const {
        return control<QPlainTextEdit>(form.get(), "JournalMemo")->toPlainText();
    }
};

} // namespace

class TestExchangeWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { demoKey(); }

    void commandSignedAndPosted() {
        Road r;
        r.server.answers << ok("Idle");
        r.poll(ok("FORSIGNING\r\nДокумент 1\r\n" + demoKey().password + "\r\n"));
        QCOMPARE(r.server.received.size(), 2);
        QVERIFY(r.server.received.at(0).requestLine().contains(
            "Key=" + demoKey().serial.toLatin1() + "&State=Active&Version=02.05"));
        const auto& post = r.server.received.at(1);
        QVERIFY2(post.requestLine().startsWith(
                     "POST /s1?a=1&Func=Quillbox_SetSign&Key=" + demoKey().serial.toLatin1() +
                     "&State=Active&DataVersion=2&Version=02.05 "),
                 post.requestLine().constData());
        // The body is the signature text in Base64 again; the text is a CMS in Base64.
        const QByteArray signatureText = base64LenientDecode(post.body);
        QVERIFY(QByteArray::fromBase64(signatureText).size() > 100);
        QVERIFY(r.journal().contains(QStringLiteral("Команда FORSIGNING обработана.")));
        QVERIFY2(!r.journal().contains(QString::fromLatin1(demoKey().password)),
                 "the portal password reached the journal");
    }

    void wrongPasswordReported() {
        Road r;
        r.server.answers << ok("Idle");
        r.poll(ok("FORSIGNING\r\ndata\r\nnot-the-password\r\n"));
        QCOMPARE(r.server.received.size(), 2);
        const auto& post = r.server.received.at(1);
        QVERIFY2(post.requestLine().startsWith(
                     "POST /s1?a=1&Func=Quillbox_SetSign&Key=" + demoKey().serial.toLatin1() +
                     "&State=Active&Version=02.05 "),
                 post.requestLine().constData());
        QCOMPARE(fromAnsi(post.body), QStringLiteral("ERROR\r\nКвиллбокс клиента : ") +
                                          exchange::wrongPasswordServerMessage() +
                                          QStringLiteral("\r\n"));
        QVERIFY(r.journal().contains(QStringLiteral(
            "для передаваемого в ООО \"ВЛТ\" документа был указан неверный пароль.")));
        QVERIFY(r.journal().contains(QStringLiteral("ключ №: ") + demoKey().serial));
        QVERIFY(!r.journal().contains(QStringLiteral("not-the-password")));
    }

    void uncheckingSendsTheStopNotice() {
        Road r;
        r.server.answers << ok("Idle");
        control<QCheckBox>(r.form.get(), "ActivateDataExchange")->setChecked(false);
        QCOMPARE(r.word(), QStringLiteral("StopNetworkExchange"));
        QTRY_COMPARE(r.server.received.size(), 1);
        QVERIFY(r.server.received.at(0).requestLine().contains("State=Not%20active"));
        QVERIFY(!r.form->commandTimer()->isActive());
    }
};

QTEST_MAIN(TestExchangeWindow)
#include "tst_exchangewindow.moc"
