// The polling road's cases: what the channel sends, how it reads the server's answers and
// what the window and the engine see of them.
#include "ChannelTest.h"
#include "ChannelRoad.h"

#include "Base64Mime.h"
#include "DeploymentFile.h"

#include <QSettings>
#include <QTemporaryDir>

using namespace quill::exchange;
using namespace quill::exchange::test;

// An idle tick sends one GET and moves the word to kWaitGetRequest; each of the three words in the
// loop below must make a tick do nothing. The word changes inside the tick and is compared at
// once, while the request's arrival needs the event loop.
void ChannelTest::pollOnlyWhenIdle() {
    Road r;
    r.server.answers << QByteArray(); // left unanswered
    r.channel->CommandTimerTimer();
    QCOMPARE(r.host.word, kWaitGetRequest);
    QTRY_COMPARE(r.server.received.size(), 1);
    QCOMPARE(r.server.received.at(0).requestLine(),
             "GET /s1?a=1&Func=Quillbox_GetRequest&Key=SER-1&State=Active&Version=02.05 HTTP/1.1");
    QCOMPARE(r.channel->keyInfoText(),
             QStringLiteral("ключ №: SER-1 зарегистрирован на Owner от Org"));
    for (const QString& word : {kWaitGetRequest, kGetRequestError, kStopNetworkExchange}) {
        r.host.word = word;
        r.channel->CommandTimerTimer();
        QCOMPARE(r.host.word, word);
    }
    QTest::qWait(50); // a second request would have reached the loopback server by now
    QCOMPARE(r.server.received.size(), 1);
}

// Each row starts on one server and names the one expected after a failure. The result depends on
// both: 502, 504 and a refused connection move from 1 to 2 while 500 stays, and a dropped
// connection stays on 1 but moves from 2 to 3. An empty journal text means that the line is not
// compared.
void ChannelTest::failedPoll_data() {
    QTest::addColumn<int>("server");
    QTest::addColumn<QByteArray>("answer"); // empty: refused connection
    QTest::addColumn<QString>("journal");
    QTest::addColumn<int>("next");
    QTest::newRow("1 500 stays")
        << 1 << FakeServer::answer("500 Internal Server Error", "")
        << QStringLiteral("Ошибка обмена с сервером ВЛТ 1 : [500] - Internal Server Error") << 1;
    QTest::newRow("1 502 moves") << 1 << FakeServer::answer("502 Bad Gateway", "")
                                 << QStringLiteral(
                                        "Ошибка обмена с сервером ВЛТ 1 : [502] - Bad Gateway")
                                 << 2;
    QTest::newRow("2 404 moves") << 2 << FakeServer::answer("404 Not Found", "")
                                 << QStringLiteral(
                                        "Ошибка обмена с сервером ВЛТ 2 : [404] - Not Found")
                                 << 3;
    QTest::newRow("1 504 moves") << 1 << FakeServer::answer("504 Gateway Timeout", "")
                                 << QStringLiteral(
                                        "Ошибка обмена с сервером ВЛТ 1 : [504] - Gateway Timeout")
                                 << 2;
    QTest::newRow("1 refused moves") << 1 << QByteArray() << QString() << 2;
    // Read, then hung up on: a failure, not the answer the stack's resend would bring.
    QTest::newRow("1 dropped stays")
        << 1 << FakeServer::drop()
        << QStringLiteral("Ошибка обмена с сервером ВЛТ 1 : Connection closed") << 1;
    QTest::newRow("2 dropped moves")
        << 2 << FakeServer::drop()
        << QStringLiteral("Ошибка обмена с сервером ВЛТ 2 : Connection closed") << 3;
}

// Runs a row through one of three branches, since a refused and a dropped connection need a set-up
// of their own, then checks what is common to them all: the error word, the pause, the red message
// and the server chosen next.
void ChannelTest::failedPoll() {
    QFETCH(int, server);
    QFETCH(QByteArray, answer);
    QFETCH(QString, journal);
    QFETCH(int, next);
    Road r;
    r.serverNumber = server;
    if (answer.isEmpty()) {
        quint16 port;
        {
            // The probe gets a free port from the system and gives it up when this scope ends, so
            // a connection to it is refused. The scope must close before the poll; a probe still
            // listening would accept.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        r.host.servers[0][server] = QStringLiteral("http://127.0.0.1:%1/x?a=1").arg(port);
        QSignalSpy failed(&r.channel->client(), &ExchangeClient::failed);
        r.channel->CommandTimerTimer();
        QVERIFY(failed.wait());
    } else if (answer == FakeServer::drop()) {
        // poll() has its own answer served ahead of what is queued here, so the drop meets the
        // first request and this command could only reach a second one. Had it been taken, the
        // signer would have recorded the password pw.
        r.server.answers << ok("FORSIGNING\r\ndata\r\npw"); // for a resend, if one went out
        r.poll(answer);
        QVERIFY(r.server.received.at(0).dropped);
        QVERIFY(r.signer.passwords.isEmpty()); // no command taken from a second attempt
    } else {
        r.poll(answer);
        QTRY_COMPARE(r.server.received.size(), 1);
        QCOMPARE(r.path(0), QByteArray("/s") + QByteArray::number(server));
    }
    QCOMPARE(r.host.word, kGetRequestError);
    QCOMPARE(r.skip, 13);
    QVERIFY(r.host.messageRed);
    QVERIFY(r.host.message.startsWith(
        QStringLiteral("Ошибка обмена с сервером ВЛТ %1 \r\n").arg(server)));
    if (!journal.isEmpty())
        QVERIFY2(r.journalHas(journal), qPrintable(r.host.log.lines.join('\n')));
    QCOMPARE(r.serverNumber, next);
    QCOMPARE(r.host.serverLabel, QStringLiteral("сервер-%1").arg(next));
}

// A failure with an interval below one tick still gives a pause of 1. The next tick uses it up: it
// writes Skip=1 to the journal, sends nothing and leaves the word idle, so the poll after it
// reaches the server as the second request.
void ChannelTest::pauseCountsDown() {
    Road r;
    r.host.errorInterval = 4000; // shorter than a tick: one event is skipped
    r.poll(FakeServer::answer("500 Internal Server Error", ""));
    QCOMPARE(r.skip, 1);
    r.host.log.lines.clear();
    r.channel->CommandTimerTimer();
    QCOMPARE(r.host.log.lines, QStringList{QStringLiteral("Skip=1")});
    QCOMPARE(r.host.word, kIdle);
    r.poll(ok("Idle"));
    QTRY_COMPARE(r.server.received.size(), 2);
    QTRY_COMPARE(r.host.word, kIdle);
}

// A 502 to a poll on server 1 would move to server 2, set the error word and start a pause, as
// failedPoll shows. The same answer to the stop notice must leave the number at 1, the pause at 0
// and the message empty.
void ChannelTest::stopNoticeIgnoresOutcome() {
    Road r;
    r.server.answers << QByteArray(); // the poll stays outstanding until the stop's answer
    r.channel->CommandTimerTimer();
    QTRY_COMPARE(r.server.received.size(), 1);
    r.channel->SendHTTPStop();
    QCOMPARE(r.host.word, kStopNetworkExchange);
    r.server.answers << FakeServer::answer("502 Bad Gateway", "");
    QSignalSpy done(&r.channel->client(), &ExchangeClient::completed);
    QVERIFY(done.wait());
    QVERIFY(r.server.received.at(1).requestLine().contains("State=Not%20active"));
    QCOMPARE(r.serverNumber, 1);
    QCOMPARE(r.host.word, kStopNetworkExchange);
    QCOMPARE(r.skip, 0);
    QVERIFY(r.host.message.isEmpty());
    // Without a key nothing is sent and the word stays.
    r.signer.key = false;
    r.host.word = kIdle;
    r.channel->SendHTTPStop();
    QCOMPARE(r.host.word, kIdle);
}

// The program's own version is 02.05, as its requests say. A warning version above it, such as
// 02.06, only brings a message; a minimum above it also stops the exchange, even when the warning
// version equals its own.
void ChannelTest::idleParameters_data() {
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("minimum");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("stopped");
    QTest::newRow("same version") << "02.05"
                                  << "02.05"
                                  << "Ключ № SER-1" << false;
    QTest::newRow("update") << "02.06"
                            << "02.05"
                            << "Требуется обновить программу с сайта ВЛТ" << false;
    QTest::newRow("outdated") << "02.05"
                              << "02.06"
                              << "Программа устарела. Скачайте новую версию с сайта ВЛТ" << true;
}

// One Idle answer carries all five parameters, and each is followed to where it takes effect: both
// intervals to the host, the response timeout to the client as well as the host, and the two
// versions to the message and the stop.
void ChannelTest::idleParameters() {
    QFETCH(QString, warning);
    QFETCH(QString, minimum);
    QFETCH(QString, message);
    QFETCH(bool, stopped);
    Road r;
    r.poll(ok("Idle\r\nCheckInterval=10000\r\nServerErrorInterval=120000\r\n"
              "ResponseTimeout=30000\r\nUpdateVersionWarning=" +
              warning.toLatin1() + "\r\nMinimumAllowedVersion=" + minimum.toLatin1() + "\r\n"));
    QCOMPARE(r.host.interval, 10000);
    QCOMPARE(r.host.errorInterval, 120000);
    QCOMPARE(r.channel->client().responseTimeout(), 30000);
    QCOMPARE(r.host.responseTimeout, 30000);
    QCOMPARE(r.host.message, message);
    QCOMPARE(r.host.stops, stopped ? 1 : 0);
    QCOMPARE(r.host.word, stopped ? kStopNetworkExchange : kIdle);
    QCOMPARE(r.journalHas(QStringLiteral("Программа устарела. Скачайте новую версию с сайта ВЛТ")),
             stopped);
}

// NOTREGISTERED is recognised even with more text on its line and another line after it. The
// channel then stops the service itself, and that stop sends a notice, which is the second request
// awaited below.
void ChannelTest::notRegisteredStops() {
    Road r;
    r.poll(ok("NOTREGISTERED whatever\r\nx"));
    QCOMPARE(r.host.stops, 1);
    QVERIFY(r.host.notRegistered);
    QCOMPARE(r.host.word, kStopNetworkExchange);
    QVERIFY(r.journalHas(
        QStringLiteral("не зарегистрирован в группе учета контейнерного терминала ООО \"ВЛТ\".")));
    // The stop notice's answer changes nothing.
    r.server.answers << ok("Idle");
    QTRY_COMPARE(r.server.received.size(), 2);
    QTest::qWait(50);
    QCOMPARE(r.host.word, kStopNetworkExchange);
}

// An answer with no command in it, or with one the channel does not know, must still bring the
// word back to idle. Otherwise later ticks would send nothing, because a poll goes out only from
// the idle word.
void ChannelTest::emptyReplyFreesChannel() {
    Road r;
    r.poll(ok(""));
    QCOMPARE(r.host.word, kIdle);
    r.poll(ok("SOMETHING\r\n"));
    QCOMPARE(r.host.word, kIdle);
    QCOMPARE(r.host.message, QStringLiteral("Ключ № SER-1"));
}

// The command's three lines are its name, the data and the portal password. The signer's result
// here is SIG: plus the data, and it goes back as a base64 post. Cyrillic data shows that the text
// survives UTF-8 on the way in and out.
void ChannelTest::forSigningPostsResult() {
    Road r;
    r.server.answers << ok("Idle"); // the answer to the result post
    r.poll(ok(QByteArray("FORSIGNING\r\nдокумент\r\n") + kPortalPassword + "\r\n"));
    QCOMPARE(r.server.received.size(), 2);
    const auto& post = r.server.received.at(1);
    QCOMPARE(post.requestLine(),
             "POST /s1?a=1&Func=Quillbox_SetSign&Key=SER-1&State=Active&DataVersion=2&"
             "Version=02.05 HTTP/1.1");
    QCOMPARE(post.body, quill::base64MimeEncode(QString("SIG:документ").toUtf8()));
    QCOMPARE(r.signer.passwords, QStringList{kPortalPassword});
    QVERIFY(r.journalHas(QStringLiteral("Команда FORSIGNING обработана.")));
    QCOMPARE(r.host.word, kIdle);
    // Verbose mode shows the body but never the portal password.
    for (const QString& line : r.host.log.lines)
        QVERIFY2(!line.contains(QLatin1String(kPortalPassword)), "password in the journal");
}

// The answer to a result post carries the next command: it is signed and posted, and its
// journal lines written, before the first command's own lines after its post.
void ChannelTest::resultAnsweredWithNextCommand() {
    Road r;
    // The three answers are served in the order first, second, Idle, because poll() puts its own
    // answer ahead of these two.
    r.server.answers << ok(QByteArray("FORSIGNING\r\nsecond\r\n") + kPortalPassword)
                     << ok("Idle\r\nCheckInterval=7000\r\nServerErrorInterval=0\r\n"
                           "ResponseTimeout=0\r\nUpdateVersionWarning=00.00\r\n"
                           "MinimumAllowedVersion=00.00");
    r.poll(ok(QByteArray("FORSIGNING\r\nfirst\r\n") + kPortalPassword));
    QCOMPARE(r.server.received.size(), 3);
    QCOMPARE(r.server.received.at(1).body, quill::base64MimeEncode("SIG:first"));
    QCOMPARE(r.server.received.at(2).body, quill::base64MimeEncode("SIG:second"));
    // Only the lines that show the order are kept, each cut at its first carriage return so that a
    // body of several lines is reduced to its command. A line without one stays whole: indexOf
    // gives -1, and left() returns the entire string for a negative length.
    QStringList steps;
    for (const QString& line : std::as_const(r.host.log.lines))
        if (line.startsWith(QStringLiteral("Обработка команды")) ||
            line.startsWith(QStringLiteral("Команда FORSIGNING")) ||
            line.startsWith(QStringLiteral("HTTPResponce.StatusText=")) ||
            line.startsWith(QStringLiteral("DoHTTPExchangeRequestCompleted() BODY=")))
            steps << line.left(line.indexOf(QLatin1String("\r")));
    const QString status = QStringLiteral("HTTPResponce.StatusText=OK CharSet=");
    const QString handled = QStringLiteral("Команда FORSIGNING обработана.");
    const QString body = QStringLiteral("DoHTTPExchangeRequestCompleted() BODY=");
    const QString taken = QStringLiteral("Обработка команды от сервера ВЛТ...");
    // The second command is handled inside the answer to the first one's post. The first five
    // entries go inwards, down to the Idle that ends the chain; the last four come back out, the
    // second command's status and handled lines before the first's.
    QCOMPARE(steps, QStringList({body + "FORSIGNING", taken, body + "FORSIGNING", taken,
                                 body + "Idle", status, handled, status, handled}));
    // The parameters of the second post's answer are taken.
    QCOMPARE(r.host.interval, 7000);
    QCOMPARE(r.host.word, kIdle);
}

// One poll or command at a time: a tick while a command's key work or its post is out is
// dropped whole, as no tick was delivered while a post waited.
void ChannelTest::tickDuringCommandDropped_data() {
    QTest::addColumn<bool>("duringPost");
    QTest::newRow("key work out") << false;
    QTest::newRow("post out") << true;
}

// The tick comes at a moment held open on purpose: either the signer keeps the key work until
// release(), or the server holds back its answer to the post by 300 ms. The pause, the checked
// flag and the emptied journal are set up first, so that a tick that was handled would show.
void ChannelTest::tickDuringCommandDropped() {
    QFETCH(bool, duringPost);
    Road r;
    r.signer.hold = !duringPost;
    r.server.answers << ok(QByteArray("FORSIGNING\r\ndata\r\n") + kPortalPassword)
                     << FakeServer::delayed(300, ok("Idle"));
    r.channel->CommandTimerTimer();
    if (duringPost)
        QTRY_COMPARE(r.server.received.size(), 2);
    else
        QTRY_COMPARE(r.signer.held.size(), 1);
    QVERIFY(r.channel->underway());
    r.skip = 3;
    r.host.checked = false;
    r.host.log.lines.clear();
    r.channel->CommandTimerTimer();
    QCOMPARE(r.skip, 3);
    QCOMPARE(r.host.stops, 0);
    QVERIFY(r.host.log.lines.isEmpty());
    r.signer.release();
    QTRY_VERIFY(!r.channel->underway());
    QVERIFY(r.journalHas(QStringLiteral("Команда FORSIGNING обработана.")));
    QCOMPARE(r.server.received.size(), 2);
    // Afterwards the ticks count down again.
    r.host.checked = true;
    r.channel->CommandTimerTimer();
    QCOMPARE(r.skip, 2);
}

// The key's work of a command comes back after the service stopped or a close gave the
// command up. A stop still answers the server (the command was taken while the service ran;
// the answer to the post is ignored like the stop notice's); a close sends nothing more.
void ChannelTest::signOutcomeAfterStop_data() {
    QTest::addColumn<bool>("closing");
    QTest::newRow("stopped") << false;
    QTest::newRow("closing gave up") << true;
}

void ChannelTest::signOutcomeAfterStop() {
    QFETCH(bool, closing);
    Road r;
    r.signer.hold = true;
    // Requests are answered by their kind and not by their order, because the two rows send
    // different ones. The post gets NOTREGISTERED on purpose: if that answer were handled, it
    // would set notRegistered.
    r.server.responder = [](const FakeServer::Received& got) {
        if (got.requestLine().startsWith("POST"))
            return ok("NOTREGISTERED");
        if (got.requestLine().contains("State=Not%20active"))
            return ok("Idle");
        return ok(QByteArray("FORSIGNING\r\ndata\r\n") + kPortalPassword);
    };
    QSignalSpy settled(r.channel.get(), &ExchangeChannel::settled);
    r.channel->CommandTimerTimer();
    QTRY_COMPARE(r.signer.held.size(), 1);
    if (closing) {
        QCOMPARE(r.channel->abandonForClosing(), QStringList()); // nothing had gone out
    } else {
        r.host.stopService();
        QTRY_COMPARE(r.server.received.size(), 2); // the stop notice
    }
    QCOMPARE(r.host.word, kStopNetworkExchange);
    r.signer.release();
    // A close has settled by the time the key work is released, with nothing further to wait for.
    // After a stop the release starts the post, so settled comes only when that has ended.
    QCOMPARE(settled.count(), closing ? 1 : 0);
    QTRY_COMPARE(settled.count(), 1);
    QTest::qWait(100); // a post would have reached the loopback server by now
    QCOMPARE(r.server.received.size(), closing ? 1 : 3);
    QCOMPARE(r.skip, 0);
    if (!closing) {
        QVERIFY(r.server.received.at(1).requestLine().contains("State=Not%20active"));
        QVERIFY(r.server.received.at(2).requestLine().contains("DataVersion=2"));
        QVERIFY(!r.host.notRegistered); // the post's answer was ignored
    }
    QCOMPARE(r.journalHas(QStringLiteral("Команда FORSIGNING обработана.")), !closing);
    QCOMPARE(r.host.word, kStopNetworkExchange);
}

// A close past its bound gives a post up: the journal says what went out, the request is
// cut, and the post ends without its answer handled.
void ChannelTest::closingGivesUpAPost() {
    Road r;
    // The empty answer keeps the post open, so abandonForClosing() finds it still out. The line it
    // returns is also the one written to the journal, and underway() turns false at once, without
    // waiting for the connection to close.
    r.server.answers << ok(QByteArray("FORSIGNING\r\ndata\r\n") + kPortalPassword) << QByteArray();
    r.channel->CommandTimerTimer();
    QTRY_COMPARE(r.server.received.size(), 2);
    QVERIFY(r.channel->underway());
    const QString line = QStringLiteral("Программа закрывается: результат подписи отправлен на "
                                        "сервер ВЛТ 1, ответ сервера не получен за 5 с и больше "
                                        "не ожидается.");
    QCOMPARE(r.channel->abandonForClosing(), QStringList{line});
    QVERIFY(r.journalHas(line));
    QVERIFY(!r.channel->underway());
    QTRY_VERIFY(r.server.received.at(1).clientClosed);
    QVERIFY(!r.journalHas(QStringLiteral("Команда FORSIGNING обработана.")));
    QCOMPARE(r.host.word, kStopNetworkExchange);
    QCOMPARE(r.skip, 0); // the failure of a post given up is no news
}

void ChannelTest::errorReports_data() {
    // The reason posted to the server and the text shown in the window differ, and only the wrong
    // password has a window text of its own.
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("message");
    QTest::newRow("two lines") << QByteArray("FORSIGNING\r\ndata")
                               << "Недостаточно данных в команде FORSIGNING"
                               << "Ошибка при формировании электронной подписи";
    QTest::newRow("empty password")
        << QByteArray("FORSIGNING\r\ndata\r\n\r\n") << "Недостаточно данных в команде FORSIGNING"
        << "Ошибка при формировании электронной подписи";
    QTest::newRow("wrong password")
        << QByteArray("FORSIGNING\r\ndata\r\nwrong-pw")
        << "Неверно введен пароль. Возможно включен язык ввода RU или включен CAPSLOCK на "
           "клавиатуре."
        << "При подписи на портале был указан неверный пароль";
    QTest::newRow("sign fails") << QByteArray("FORSIGNING\r\nfail\r\n") + kPortalPassword
                                << "Ошибка при вызове EUSignDataEnd() : 5 : y"
                                << "Ошибка при формировании электронной подписи";
}

// A command that cannot be signed is answered with a report instead of a signature: ANSI text
// starting with ERROR, not base64, in a post without DataVersion. The server's Idle answer to it
// frees the channel, as it does after a signature.
void ChannelTest::errorReports() {
    QFETCH(QByteArray, command);
    QFETCH(QString, sent);
    QFETCH(QString, message);
    Road r;
    r.server.answers << ok("Idle");
    r.poll(ok(command));
    QCOMPARE(r.server.received.size(), 2);
    const auto& post = r.server.received.at(1);
    QCOMPARE(post.requestLine(),
             "POST /s1?a=1&Func=Quillbox_SetSign&Key=SER-1&State=Active&Version=02.05 HTTP/1.1");
    QCOMPARE(quill::fromAnsi(post.body),
             QStringLiteral("ERROR\r\nКвиллбокс клиента : ") + sent + QStringLiteral("\r\n"));
    // The server's answer to the report then shows the key again.
    QCOMPARE(r.host.redMessages, QStringList{message});
    QCOMPARE(r.host.message, QStringLiteral("Ключ № SER-1"));
    QCOMPARE(r.host.word, kIdle);
    QVERIFY(r.replyLines.isEmpty());
    if (QTest::currentDataTag() == QByteArray("wrong password")) {
        QVERIFY(r.journalHas(r.channel->keyInfoText()));
        for (const QString& line : r.host.log.lines)
            QVERIFY2(!line.contains(QLatin1String("wrong-pw")), "password in the journal");
    }
}

void ChannelTest::httpServerModeSendsNothing() {
    Road r;
    r.host.serverMode = true;
    r.channel->ReturnErrorMessageToServer(QStringLiteral("local failure"), 0);
    QVERIFY(r.journalHas(QStringLiteral("local failure")));
    QCOMPARE(r.host.message, QStringLiteral("Ошибка при формировании электронной подписи"));
    QTest::qWait(50);
    QVERIFY(r.server.received.isEmpty());
}

// The developer flag is read at each poll, so switching it takes effect without a new channel. The
// server number picks the slot in either table: 2 gives /dev2 and then /s2.
void ChannelTest::developerTable() {
    Road r;
    r.serverNumber = 2;
    r.host.developer = true;
    r.poll(ok("Idle"));
    r.host.developer = false;
    r.poll(ok("Idle"));
    QTRY_COMPARE(r.server.received.size(), 2);
    QCOMPARE(r.path(0), QByteArray("/dev2"));
    QCOMPARE(r.path(1), QByteArray("/s2"));
}

// A fresh machine without a deployment file: the polls fail as before, but nothing is sent to
// an empty address and the journal says why once, until a poll goes out again.
void ChannelTest::noAddressSaidOnce() {
    Road r;
    const QString first = r.host.servers[0][1];
    for (int slot = 1; slot <= 3; ++slot)
        r.host.servers[0][slot].clear();
    const QString said =
        QStringLiteral("Ошибка обмена с сервером ВЛТ 1 : адрес сервера обмена не задан");
    // A failed poll leaves the error word and a pause of 13, and either would keep the next tick
    // from polling. Both are reset so that each call makes a real attempt.
    const auto tick = [&] {
        r.skip = 0;
        r.host.word = kIdle;
        r.channel->CommandTimerTimer();
    };
    for (int i = 0; i < 4; ++i) {
        tick();
        QCOMPARE(r.host.word, kGetRequestError);
        QCOMPARE(r.skip, 13); // the pause after a failure, as before
        QVERIFY(r.host.messageRed);
        QCOMPARE(r.serverNumber, 1);
    }
    QCOMPARE(r.host.log.lines.count(said), 1);
    QVERIFY(r.host.log.lines.filter(QStringLiteral("Неизвестный протокол")).isEmpty());
    // The stop notice has nowhere to go either.
    r.host.stopService();
    QCOMPARE(r.host.word, kStopNetworkExchange);
    QTest::qWait(50);
    QVERIFY(r.server.received.isEmpty());

    // An address arrives (the developer table here): the polls go out as they do.
    r.host.checked = true;
    r.host.word = kIdle;
    r.skip = 0;
    r.host.servers[1][1] = first;
    r.host.developer = true;
    r.poll(ok("Idle"));
    QTRY_COMPARE(r.server.received.size(), 1);
    QCOMPARE(r.host.word, kIdle);
    // Back to the table without addresses. The successful poll in between has ended the silence,
    // so the text is written a second time and the count goes from 1 to 2.
    r.host.developer = false;
    tick();
    QCOMPARE(r.host.log.lines.count(said), 2);
}

// No key at a tick: the key is read again first; the poll goes when a key came and the
// service still runs.
void ChannelTest::noKeyAtPoll_data() {
    QTest::addColumn<bool>("readGivesKey");
    QTest::addColumn<bool>("stopDuringRead");
    QTest::newRow("unreadable") << false << false;
    QTest::newRow("read again") << true << false;
    QTest::newRow("stopped during the read") << true << true;
}

// The new read of the key is the held job, which keeps the channel underway and lets a second tick
// or a stop come in between. With no key the channel stops the service itself; with one it polls,
// unless a stop came first.
void ChannelTest::noKeyAtPoll() {
    QFETCH(bool, readGivesKey);
    QFETCH(bool, stopDuringRead);
    Road r;
    r.signer.key = false;
    r.signer.reopenGivesKey = readGivesKey;
    r.signer.hold = true;
    r.server.answers << ok("Idle") << ok("Idle");
    r.channel->CommandTimerTimer();
    QTRY_COMPARE(r.signer.held.size(), 1);
    QVERIFY(r.channel->underway());
    r.channel->CommandTimerTimer(); // no second read while one is out
    QCOMPARE(r.signer.held.size(), 1);
    if (stopDuringRead)
        r.host.stopService();
    r.signer.release();
    // False even in the row where a poll has just gone out: underway() covers the key read, not
    // the wait for a poll's answer, which the word shows.
    QVERIFY(!r.channel->underway());
    QCOMPARE(r.journalHas(QStringLiteral("Электронный ключ недоступен.")), !readGivesKey);
    QCOMPARE(r.host.stops, readGivesKey ? int(stopDuringRead) : 1);
    if (readGivesKey && !stopDuringRead) {
        QCOMPARE(r.host.word, kWaitGetRequest);
        QTRY_COMPARE(r.host.word, kIdle);
        QCOMPARE(r.server.received.size(), 1);
        QVERIFY(r.server.received.at(0).requestLine().contains("State=Active"));
        return;
    }
    // Only the stop notice of the stop during the read, never a poll.
    QTRY_COMPARE(r.server.received.size(), int(stopDuringRead));
    QTest::qWait(50);
    QCOMPARE(r.server.count("State=Active"), 0);
}

void ChannelTest::deploymentFile_data() {
    // One column holds the text in the file, another what the program must make of it. The mask is
    // read as hexadecimal with 0x and as decimal otherwise: 0x5a and 90 are the same number, so
    // their rows share one stored text.
    QTest::addColumn<QString>("scrambled");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("plain");
    QTest::newRow("plain") << "false"
                           << ""
                           << "svc"
                           << "svc";
    QTest::newRow("hex mask") << "true"
                              << "0x5a"
                              << "292c39"
                              << "svc";
    QTest::newRow("decimal mask") << "true"
                                  << "90"
                                  << "292c39"
                                  << "svc";
    // 010 must be taken as 10; by the C rule for a leading zero it would be 8 and give another
    // result.
    QTest::newRow("leading zero is decimal") << "true"
                                             << "010"
                                             << "797c69"
                                             << "svc";
    // 300 does not fit in a byte, so it counts as 0 and the hexadecimal is decoded with no further
    // change.
    QTest::newRow("mask out of range is 0") << "true"
                                            << "300"
                                            << "737663"
                                            << "svc";
    QTest::newRow("not hexadecimal") << "true"
                                     << "0"
                                     << "zz"
                                     << "";
}

void ChannelTest::deploymentFile() {
    QFETCH(QString, scrambled);
    QFETCH(QString, mask);
    QFETCH(QString, stored);
    QFETCH(QString, plain);
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("deployment.ini"));
    {
        // The block ends the QSettings object, whose destructor writes the file; read() needs it
        // on disk.
        QSettings file(ini, QSettings::IniFormat);
        file.setValue(QStringLiteral("servers/Scrambled"), scrambled);
        file.setValue(QStringLiteral("servers/ScrambleMask"), mask);
        file.setValue(QStringLiteral("servers/ServerUserName"), stored);
    }
    // The variable points read() at this file. It is removed right after the read, or later tests
    // in the process would be sent to the same path.
    qputenv("QUILLBOX_DEPLOYMENT", ini.toUtf8());
    const Deployment d = Deployment::from(quill::DeploymentFile::read());
    qunsetenv("QUILLBOX_DEPLOYMENT");
    QCOMPARE(d.plain(d.serverUserName), plain);
}

void ChannelTest::undecodableValuesJournalled() {
    Host host;
    Signer signer;
    // Every address starts as valid hexadecimal, then one is replaced by a plain URL, so that
    // exactly one address and the password are left that cannot be decoded.
    for (int dev = 0; dev < 2; ++dev)
        for (int slot = 1; slot <= 3; ++slot)
            host.servers[dev][slot] = QStringLiteral("6869");
    host.servers[0][2] = QStringLiteral("http://plain.example/q?a=1");
    Deployment d;
    d.scrambled = true;
    d.file = QStringLiteral("/etc/quillbox/deployment.ini");
    d.serverUserName = QStringLiteral("737663");
    d.serverPassword = QStringLiteral("zz-not-hex-secret");
    int serverNumber = 1, skip = 0;
    QStringList lines;
    ExchangeChannel channel(host, signer, d, serverNumber, skip, lines);
    const QString prefix =
        QStringLiteral("Файл развертывания /etc/quillbox/deployment.ini: значение \"");
    const QString suffix =
        QStringLiteral("\" не является шестнадцатеричной записью и не расшифровано.");
    // The channel writes these lines while it is constructed, one for each bad value; normal2 is
    // slot 2 of the first table. They name the value but do not show it, so the password stays out
    // of the journal.
    QCOMPARE(host.log.lines,
             QStringList({prefix + "normal2" + suffix, prefix + "ServerPassword" + suffix}));
}
