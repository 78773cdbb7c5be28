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

#include "SqliteSettingsStore.h"

#include <optional>

using namespace quill;
using namespace quill::test;

namespace {

QByteArray ok(const QByteArray& body) {
    return FakeServer::answer("200 OK", body);
}

// A window whose normal server 1 is the loopback server, polling by hand.
struct Road {
    // Members are destroyed in reverse order, so the window goes first, while the loopback server
    // and its workplace still exist.
    FakeServer server;
    Workplace place;
    QTemporaryDir dir;
    std::unique_ptr<TMainForm> form;

    // checkInterval: stored before the start; with one the timer runs on its own.
    explicit Road(std::optional<quint32> checkInterval = std::nullopt,
                  const QString& normal2 = QString()) {
        const QString ini = dir.filePath(QStringLiteral("deployment.ini"));
        {
            // The inner scope ends the QSettings object, which writes the file out before the
            // window is started below.
            QSettings file(ini, QSettings::IniFormat);
            file.setValue(QStringLiteral("servers/normal1"), server.base(QStringLiteral("s1")));
            if (!normal2.isEmpty()) {
                // Scrambling is one switch for the servers group, so setting it for normal2 means
                // normal1 has to be stored again as hex. With the mask "0" the plain hex of the
                // address is enough for server 1 to be reached.
                file.setValue(QStringLiteral("servers/Scrambled"), true);
                file.setValue(QStringLiteral("servers/ScrambleMask"), QStringLiteral("0"));
                file.setValue(
                    QStringLiteral("servers/normal1"),
                    QString::fromLatin1(server.base(QStringLiteral("s1")).toLatin1().toHex()));
                file.setValue(QStringLiteral("servers/normal2"), normal2);
            }
        }
        // Has to be set before place.start(), so that the window starts with this deployment file
        // and not with one from the surroundings.
        qputenv("QUILLBOX_DEPLOYMENT", ini.toUtf8());
        place.presetKeyFile(demoKey().keyFile, demoKey().password);
        if (checkInterval) {
            // Written through a store of its own that is closed again at the end of this block,
            // before the window starts.
            SqliteSettingsStore store(place.settingsPath());
            QVERIFY(store.openKey());
            store.writeDword(QStringLiteral("Check Interval"), *checkInterval);
        }
        form = place.start();
        if (!checkInterval)
            form->service().CommandTimer()->stop(); // timer events come from the test
        control<QCheckBox>(form.get(), "DebugCheckBox")->setChecked(true);
        iniPath = ini;
    }
    QString iniPath;
    // Runs before the members are destroyed, so a later test does not inherit a path into a
    // temporary folder that is gone.
    ~Road() { qunsetenv("QUILLBOX_DEPLOYMENT"); }

    // Plays one timer event by hand. The answer goes to the front of the queue, so answers queued
    // earlier serve the requests that follow: with "Idle" queued and a command passed here, the
    // poll gets the command and the result post gets "Idle". The wait runs the event loop until
    // the state label is back at "Idle".
    void poll(const QByteArray& answer) {
        server.answers.prepend(answer);
        form->service().CommandTimerTimer();
        QTRY_COMPARE(word(), QStringLiteral("Idle"));
    }
    QString word() const { return control<QLabel>(form.get(), "HTTPStateLabel")->text(); }
    QString journal() const {
        return control<QPlainTextEdit>(form.get(), "JournalMemo")->toPlainText();
    }
};

} // namespace

// Every test builds its own Road, so no window, key store or request list is shared. Requests are
// checked by their position in server.received, which holds because the timer is stopped or its
// interval is 0 and only the test sets off traffic.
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
        // DataVersion=2 marks a post that carries a signature; the error report in the next test
        // goes to the same function without it.
        QVERIFY2(post.requestLine().startsWith(
                     "POST /s1?a=1&Func=Quillbox_SetSign&Key=" + demoKey().serial.toLatin1() +
                     "&State=Active&DataVersion=2&Version=02.05 "),
                 post.requestLine().constData());
        // The body is the signature text in Base64 again; the text is a CMS in Base64.
        const QByteArray signatureText = base64LenientDecode(post.body);
        // fromBase64 skips characters that are not Base64, so this is a rough lower bound that
        // catches an empty or tiny result, not a check of the CMS itself.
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
        // An error report is plain ANSI text, not Base64: the word ERROR, then one message line,
        // each ended by CRLF.
        QCOMPARE(fromAnsi(post.body), QStringLiteral("ERROR\r\nКвиллбокс клиента : ") +
                                          exchange::wrongPasswordServerMessage() +
                                          QStringLiteral("\r\n"));
        QVERIFY(r.journal().contains(QStringLiteral(
            "для передаваемого в ООО \"ВЛТ\" документа был указан неверный пароль.")));
        QVERIFY(r.journal().contains(QStringLiteral("ключ №: ") + demoKey().serial));
        QVERIFY(!r.journal().contains(QStringLiteral("not-the-password")));
    }

    // The server answers a wrong-password report with the command again, right password this
    // time: that command runs inside the report and is posted; the first one reports once.
    void commandInsideAReportLeavesTheOuterOneFailed() {
        Road r;
        int posts = 0;
        // posts is raised only for a POST, since && stops earlier for a GET. The poll gets the
        // command with the wrong password, the first POST (posts becomes 1) gets the command with
        // the right one, and the second POST (posts becomes 2) falls through to "Idle", which ends
        // the chain.
        r.server.responder = [&](const FakeServer::Received& got) -> QByteArray {
            if (got.requestLine().startsWith("POST") && ++posts == 1)
                return ok("FORSIGNING\r\nДокумент 2\r\n" + demoKey().password + "\r\n");
            if (got.requestLine().startsWith("POST"))
                return ok("Idle");
            return ok("FORSIGNING\r\nДокумент 1\r\nnot-the-password\r\n");
        };
        r.form->service().CommandTimerTimer();
        QTRY_COMPARE(r.word(), QStringLiteral("Idle"));
        QTest::qWait(200); // a second report would have reached the loopback server by now
        // In order: the poll, the error report of the outer command, the signature of the inner
        // one.
        QCOMPARE(r.server.received.size(), 3);
        QVERIFY(r.server.received.at(1).requestLine().contains("&State=Active&Version=02.05 "));
        QVERIFY(r.server.received.at(2).requestLine().contains("DataVersion=2"));
        QCOMPARE(r.server.count("Func=Quillbox_SetSign"), 2);
        QCOMPARE(r.journal().count(QStringLiteral("был указан неверный пароль.")), 1);
        // The inner command ran last, and returning to the outer one must not put the wrong
        // password back. The refusal must not cost the window its key either.
        QCOMPARE(r.form->engine().lastRequestPassword(), QString::fromUtf8(demoKey().password));
        QVERIFY(r.form->keyAvailable());
    }

    // "Check Interval" 0: the service runs, and the timer never polls.
    void intervalZeroNeverPolls() {
        // A stored 0 differs from no value: Road writes it to the settings and leaves the timer
        // running.
        Road r(0);
        r.server.responder = [](const FakeServer::Received&) { return ok("Idle"); };
        QVERIFY(r.form->service().CommandTimer()->isActive());
        // A plain QTimer with interval 0 fires on every pass of the event loop, so half a second
        // would show a poll if the 0 were taken literally.
        QTest::qWait(500);
        QCOMPARE(r.server.received.size(), 0);
        QCOMPARE(r.word(), QStringLiteral("Idle"));
    }

    void undecodableAddressJournalled() {
        // No interval keeps the polling by hand, and the second address turns on scrambling, under
        // which "not-hex" cannot be read as hex digits.
        Road r(std::nullopt, QStringLiteral("not-hex"));
        QVERIFY2(r.journal().contains(QStringLiteral("Файл развертывания ") + r.iniPath +
                                      QStringLiteral(": значение \"normal2\"")),
                 qPrintable(r.journal()));
        r.poll(ok("Idle")); // server 1 still decodes and answers
        QVERIFY(r.server.received.at(0).requestLine().startsWith("GET /s1?a=1&Func="));
    }

    // A close asked for while a result post waits (a signal, the user) runs after the post
    // has returned, answered late or dropped by the server after reading it, and sends the
    // stop notices then.
    void closeDuringPostWaitsForIt_data() {
        QTest::addColumn<bool>("serverDrops");
        QTest::newRow("answered late") << false;
        QTest::newRow("dropped after reading") << true;
    }
    void closeDuringPostWaitsForIt() {
        QFETCH(bool, serverDrops);
        Road r;
        bool heldOnScreen = false;
        r.server.responder = [&](const FakeServer::Received& got) -> QByteArray {
            if (got.requestLine().startsWith("POST")) {
                // The close lands 50 ms after the server has read the post and well before its
                // answer at 500 ms. With the form as context, the call is dropped if the window is
                // already destroyed.
                QTimer::singleShot(50, r.form.get(), [&r, &heldOnScreen] {
                    r.form->close();
                    // Held: still painted, no longer taking the user's input.
                    heldOnScreen = r.form->isVisible() && !r.form->isEnabled();
                });
                return FakeServer::delayed(500, serverDrops ? FakeServer::drop() : ok("Idle"));
            }
            // Stop notices need their own answer; otherwise they would fall through to the signing
            // command below.
            if (got.requestLine().contains("State=Not%20active"))
                return ok("Idle");
            return ok("FORSIGNING\r\nДокумент\r\n" + demoKey().password + "\r\n");
        };
        r.form->service().CommandTimerTimer();
        // The window hides only once the held close has gone through, so from here the list of
        // requests is complete: poll, post and two stop notices.
        QTRY_VERIFY_WITH_TIMEOUT(!r.form->isVisible(), 20000);
        QVERIFY(heldOnScreen);
        QCOMPARE(r.server.received.size(), 4);
        const auto& post = r.server.received.at(1);
        QCOMPARE(r.server.count("Func=Quillbox_SetSign"), 1); // a dropped post is not sent again
        if (serverDrops) {
            // A drop counts as a failed exchange: the command is not journalled as done, yet the
            // close still goes on to the notices.
            QVERIFY(post.dropped && !post.answered);
            QVERIFY(!r.journal().contains(QStringLiteral("Команда FORSIGNING обработана.")));
            QVERIFY2(r.journal().contains(QStringLiteral("Ошибка обмена с сервером ВЛТ 1")),
                     qPrintable(r.journal()));
        } else {
            QVERIFY(post.answered && !post.clientClosed);
            QVERIFY(r.journal().contains(QStringLiteral("Команда FORSIGNING обработана.")));
        }
        for (int i = 2; i < 4; ++i) {
            QVERIFY(r.server.received.at(i).requestLine().contains("State=Not%20active"));
            // The answer or drop comes 500 ms after the post; 50 ms are left as slack for timers.
            // A notice sent at the moment of the close would come at about 50 ms and fail here.
            QVERIFY(r.server.received.at(i).at >= post.at + 450);
            QVERIFY(r.server.received.at(i).answered);
        }
    }

    void uncheckingSendsTheStopNotice() {
        Road r;
        r.server.answers << ok("Idle");
        control<QCheckBox>(r.form.get(), "ActivateDataExchange")->setChecked(false);
        // Checked without waiting: the label changes within the click handling, before the notice
        // has reached the server.
        QCOMPARE(r.word(), QStringLiteral("StopNetworkExchange"));
        // Switching the exchange off sends one notice, while closing the window sends two.
        QTRY_COMPARE(r.server.received.size(), 1);
        QVERIFY(r.server.received.at(0).requestLine().contains("State=Not%20active"));
        // Road stopped this timer at the start, and unchecking must not set it going again.
        QVERIFY(!r.form->service().CommandTimer()->isActive());
    }
};

// These tests show real widgets, so they need the full QApplication that this macro creates.
QTEST_MAIN(TestExchangeWindow)
#include "tst_exchangewindow.moc"
