// The program as a service manager, a local client and a web page see it: started with the
// demo key in HTTP-server mode, asked to sign over its port, stopped with SIGTERM.
#include "Base64Mime.h"
#include "LoopbackTalk.h"
#include "SqliteSettingsStore.h"
#include "WindowFixture.h"

#include <QNetworkInterface>
#include <QProcess>
#include <QSysInfo>

#include <QtTest>
#include <csignal>
#include <memory>

using namespace quill;
using namespace quill::test;

namespace {

// Stored as the one allowed origin in WebProgram::start(), and expected back unchanged in
// Access-Control-Allow-Origin.
const QByteArray kListedOrigin = "http://app.example";

// An IPv4 address of this machine beyond loopback, for "HTTP Server Address"; loopback when
// the machine has none.
QHostAddress outwardAddress() {
    // The first match in the order Qt lists the addresses is taken, so the result depends on the
    // machine.
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            return a;
    return QHostAddress(QHostAddress::LocalHost);
}

// Each line in headers must end with "\r\n", because Content-Length follows directly. The password
// is percent-encoded so that an "&" in it cannot be read as the separator before the size. That
// size counts the Base64 text, not the original, and so equals Content-Length.
QByteArray signRequest(const QByteArray& password, const QByteArray& headers,
                       const QByteArray& method = "POST") {
    const QByteArray data = base64MimeEncodeText(QStringLiteral("Счёт №1")).toLatin1();
    return method + " /SignExternal?" + password.toPercentEncoding() + "&" +
           QByteArray::number(data.size()) + " HTTP/1.1\r\n" + headers +
           "Content-Length: " + QByteArray::number(data.size()) + "\r\n\r\n" + data;
}

// Only the part before the blank line is searched, so the body cannot pass for a header. Names
// compare without regard to case, the colon keeps a longer name from matching, and trimming drops
// the "\r" left by the split. An absent header gives an empty array.
QByteArray headerOf(const QByteArray& answer, const QByteArray& name) {
    const QByteArray head = answer.left(answer.indexOf("\r\n\r\n"));
    for (const QByteArray& line : head.split('\n'))
        if (line.toLower().startsWith(name.toLower() + ":"))
            return line.mid(name.size() + 1).trimmed();
    return {};
}

// The answer must contain the blank line that ends the headers; the 4 skips its "\r\n\r\n".
QByteArray bodyOf(const QByteArray& answer) {
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}

// The program in HTTP-server mode with a page's origin listed and its address configured, shared
// by the web tests.
struct WebProgram {
    // Declared first and so destroyed last, after the process that uses its settings.
    Workplace place;
    QProcess program;
    quint16 port = freePort();
    QHostAddress address = outwardAddress();

    bool start() {
        place.presetKeyFile(demoKey().keyFile, demoKey().password);
        {
            // The block closes the store before the program is launched and reads the settings.
            SqliteSettingsStore store(place.settingsPath());
            if (!store.openKey())
                return false;
            store.writeString(QStringLiteral("HTTP Allowed Origins"),
                              QString::fromLatin1(kListedOrigin));
            store.writeString(QStringLiteral("HTTP Server Address"), address.toString());
        }
        // True only when the process has started and its port has given some answer within 30 s.
        // The content does not matter here, so even a refusal shows that it is listening. If the
        // launch fails, && skips the wait.
        return startProgram(program, {QStringLiteral("HTTPSERVER"), QString::number(port)}) &&
               !talkWhenListening(port, "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", 30000, address)
                    .isEmpty();
    }
    QByteArray talk(const QByteArray& request) { return talkToPort(port, request, address); }
    // The program is asked to stop and given up to 15 s before the members, the Workplace among
    // them, are destroyed.
    ~WebProgram() {
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        program.waitForFinished(15000);
    }
};

} // namespace

class TestProcess : public QObject {
    Q_OBJECT
    std::unique_ptr<WebProgram> web_;

    // The program starts at the first call and is then shared by the web tests, so their rows do
    // not each pay for a launch. A failed start is dropped and null returned, which callers must
    // check; the next call tries again.
    WebProgram* web() {
        if (!web_) {
            web_ = std::make_unique<WebProgram>();
            if (!web_->start())
                web_.reset();
        }
        return web_.get();
    }

private slots:
    void initTestCase() { demoKey(); }
    // The shared program is stopped here, after the last test, since no single test owns it.
    void cleanupTestCase() { web_.reset(); }

    // What a local program and a web page send, and what each gets.
    void webPagesAreTurnedAway_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("headers"); // %port: the program's port, %addr: its address
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("corsAllowed");
        const QByteArray local = "Host: 127.0.0.1:%port\r\n";
        const QByteArray curl = "Host: %addr:%port\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n"
                                "Content-Type: application/x-www-form-urlencoded\r\n";
        // Browsers send a text/plain POST to another site without a preflight, so these rows show
        // that the POST itself is refused, not just the OPTIONS before it.
        const QByteArray page =
            "Host: 127.0.0.1:%port\r\nContent-Type: text/plain;charset=UTF-8\r\n";
        QTest::newRow("curl's default headers") << QByteArray("POST") << curl << 200 << false;
        QTest::newRow("no header but Host") << QByteArray("POST") << local << 200 << false;
        // The port may be left out of Host; the row for the configured address leaves it out too.
        QTest::newRow("Host localhost")
            << QByteArray("POST") << QByteArray("Host: localhost\r\n") << 200 << false;
        // Host is judged by its text: the connection goes to the IPv4 address from
        // outwardAddress(), yet the IPv6 loopback name is accepted.
        QTest::newRow("Host [::1]:port")
            << QByteArray("POST") << QByteArray("Host: [::1]:%port\r\n") << 200 << false;
        QTest::newRow("Host of the configured address")
            << QByteArray("POST") << QByteArray("Host: %addr\r\n") << 200 << false;
        QTest::newRow("Host of the machine name")
            << QByteArray("POST") << QByteArray("Host: %name:%port\r\n") << 200 << false;
        QTest::newRow("Origin of another site")
            << QByteArray("POST") << page + "Origin: http://evil.example\r\n"
            << 403 << false;
        // Browsers send the word null as Origin for pages without a usable one, such as sandboxed
        // frames. It must count as a foreign origin, not as a missing header.
        QTest::newRow("Origin null") << QByteArray("POST") << page + "Origin: null\r\n"
                                     << 403 << false;
        QTest::newRow("Sec-Fetch-Site: cross-site")
            << QByteArray("POST") << page + "Sec-Fetch-Site: cross-site\r\n"
            << 403 << false;
        QTest::newRow("Host of a foreign name (DNS rebinding)")
            << QByteArray("POST") << QByteArray("Host: evil.example:%port\r\n") << 403 << false;
        QTest::newRow("preflight of another site")
            << QByteArray("OPTIONS")
            << local + "Origin: http://evil.example\r\nAccess-Control-Request-Method: POST\r\n"
            << 403 << false;
        QTest::newRow("the listed origin")
            << QByteArray("POST")
            << page + "Origin: " + kListedOrigin + "\r\nSec-Fetch-Mode: cors\r\n"
            << 200 << true;
        QTest::newRow("preflight of the listed origin")
            << QByteArray("OPTIONS")
            << local + "Origin: " + kListedOrigin + "\r\nAccess-Control-Request-Method: POST\r\n"
            << 200 << true;
        // A listed origin does not make up for a foreign Host, even when both carry the same name.
        // The refusal also comes without the CORS header.
        QTest::newRow("the listed origin, foreign Host")
            << QByteArray("POST")
            << QByteArray("Host: app.example:%port\r\nOrigin: ") + kListedOrigin + "\r\n"
            << 403 << false;
    }

    void webPagesAreTurnedAway() {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, headers);
        QFETCH(int, status);
        QFETCH(bool, corsAllowed);
        WebProgram* program = web();
        QVERIFY(program);
        // The port, address and machine name are known only at run time, so the rows carry
        // placeholders. QFETCH gave this row its own copy, which may be changed.
        headers.replace("%port", QByteArray::number(program->port))
            .replace("%addr", program->address.toString().toLatin1())
            .replace("%name", QSysInfo::machineHostName().toLatin1());
        const QByteArray answer = program->talk(signRequest(demoKey().password, headers, method));
        // The space after the number ends the status code, and a failure prints at most 200 bytes
        // of the answer.
        QVERIFY2(answer.startsWith("HTTP/1.1 " + QByteArray::number(status) + " "),
                 answer.left(200).constData());
        // The header must be exactly the listed origin, so a "*" would fail too; in the other rows
        // it must be absent.
        QCOMPARE(headerOf(answer, "Access-Control-Allow-Origin"),
                 corsAllowed ? kListedOrigin : QByteArray());
        if (status == 403)
            QCOMPARE(base64LenientDecodeText(QString::fromLatin1(bodyOf(answer))),
                     QStringLiteral("Ошибка: запросы веб-страниц не принимаются"));
        else if (method == "POST")
            QVERIFY(bodyOf(answer).size() > 500); // a signature
    }

    // A page's guesses never reach the password back-off of the local programs, who share its
    // address 127.0.0.1: after 50 of them the accounting program's right password is answered
    // at once. Counted, they would make it wait 60 s, beyond the client's 15 s.
    void browserGuessesLeaveTheLocalBackoffAlone() {
        WebProgram* program = web();
        QVERIFY(program);
        // Each shape is turned away for its own reason: a foreign origin, a null origin, a
        // cross-site fetch, a foreign Host. With i % 4 over 50 rounds the first two are sent 13
        // times and the last two 12 times.
        const QByteArray shapes[] = {
            "Host: 127.0.0.1\r\nOrigin: http://evil.example\r\n",
            "Host: 127.0.0.1\r\nOrigin: null\r\n",
            "Host: 127.0.0.1\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\n",
            "Host: evil.example\r\n",
        };
        for (int i = 0; i < 50; ++i) {
            // Each guess is a different wrong password, "guess-0" to "guess-49". The answer must
            // be the 403 for web pages every time, whatever the password.
            const QByteArray answer =
                program->talk(signRequest("guess-" + QByteArray::number(i), shapes[i % 4]));
            QVERIFY2(answer.startsWith("HTTP/1.1 403 ERROR\r\n"), answer.left(200).constData());
        }
        // The same program now gets the right password with a plain local Host and no browser
        // header.
        const QByteArray answer =
            program->talk(signRequest(demoKey().password, "Host: 127.0.0.1\r\n"));
        QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\n"), answer.left(200).constData());
        QVERIFY(bodyOf(answer).size() > 500);
    }

    void signsOverItsPortAndStopsOnSigterm() {
        // This test has its own Workplace and process instead of the shared one, because it ends
        // by stopping the program.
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
        // The port may open some time after the launch, so the request waits for it, up to 30 s.
        const QByteArray answer = talkWhenListening(port, request, 30000);
        QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\n"), answer.left(200).constData());
        const QByteArray body = answer.mid(answer.indexOf("\r\n\r\n") + 4);
        QVERIFY(body.size() > 500 && !body.contains('\n')); // one line of Base64 CMS

        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(15000));
        // QProcess reports a process killed by a signal as CrashExit, so NormalExit with code 0
        // shows that the program caught SIGTERM and left by itself.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        // The store is read only after the program has ended. value_or() turns a missing entry
        // into an empty string, so the comparison fails with a readable message.
        SqliteSettingsStore store(place.settingsPath());
        QVERIFY(store.openKey());
        QCOMPARE(store.readString(QStringLiteral("Service Version")).value_or(QString()),
                 QStringLiteral("02.05"));
    }
};

// No widget is created in the test process, the window being in the program it launches, so a
// QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestProcess)
#include "tst_process.moc"
