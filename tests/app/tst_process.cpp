// The program as a service manager and a local client see it: started with the demo key in
// HTTP-server mode, asked to sign over its port, stopped with SIGTERM.
#include "Base64Mime.h"
#include "LoopbackTalk.h"
#include "SqliteSettingsStore.h"
#include "WindowFixture.h"

#include <QProcess>

#include <QtTest>
#include <csignal>

using namespace quill;
using namespace quill::test;

class TestProcess : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { demoKey(); }

    void signsOverItsPortAndStopsOnSigterm() {
        Workplace place;
        place.presetKeyFile(demoKey().keyFile, demoKey().password);
        const quint16 port = freePort();
        QProcess program;
        QVERIFY(startProgram(program, {QStringLiteral("HTTPSERVER"), QString::number(port)}));

        const QByteArray data = base64MimeEncodeText(QStringLiteral("Счёт №1")).toLatin1();
        const QByteArray request =
            "POST /SignExternal?" + demoKey().password.toPercentEncoding() + "&" +
            QByteArray::number(data.size()) +
            " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(data.size()) +
            "\r\n\r\n" + data;
        const QByteArray answer = talkWhenListening(port, request, 30000);
        QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\n"), answer.left(200).constData());
        const QByteArray body = answer.mid(answer.indexOf("\r\n\r\n") + 4);
        QVERIFY(body.size() > 500 && !body.contains('\n')); // one line of Base64 CMS

        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(15000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        SqliteSettingsStore store(place.settingsPath());
        QVERIFY(store.openKey());
        QCOMPARE(store.readString(QStringLiteral("Service Version")).value_or(QString()),
                 QStringLiteral("02.05"));
    }
};

QTEST_GUILESS_MAIN(TestProcess)
#include "tst_process.moc"
