// The endpoint over a real loopback socket, with a scripted command in place of the engine:
// what a request gets back, what reaches the command and what the journal keeps.
#include "AnsiCodec.h"
#include "EndpointFixture.h"
#include "HttpEndpoint.h"
#include "LocalHttpServer.h"
#include "TestSupport.h"

#include <QTest>

using namespace quill;
using namespace quill::test;

namespace {

// Sends raw HTTP requests to a real server on loopback and compares three things: the reply, the
// calls that the scripted command recorded and the lines in the journal. Each test builds its own
// Fixture, so calls, journal and busy flag start fresh, for every data row as well. The command
// name in the request picks the outcome: "Fail" and "Throw" go wrong in their own ways, and the
// other names used here are echoed in the answer. Tests of the busy state hold one request inside
// the command with HeldRequest while others arrive.
std::string bodyOf(int bytes) {
    return std::string(static_cast<std::size_t>(bytes), 'x');
}

// QCOMPARE returns only from this helper: a mismatch is recorded as a failure, but the calling
// test goes on.
void checkCommonHeaders(const Reply& reply) {
    QCOMPARE(reply.header("content-type"), std::string("text/plain; charset=UTF-8"));
    QCOMPARE(reply.header("content-encoding"), std::string("utf-8"));
    // The length counts bytes as sent, so for a 203 it is that of the Base64 text, not of the
    // message.
    QCOMPARE(reply.header("content-length"), std::to_string(reply.body.size()));
}

} // namespace

class EndpointTest : public QObject {
    Q_OBJECT
private slots:
    void contract_data();
    void contract();
    void requestValuesReachTheCommand_data();
    void requestValuesReachTheCommand();
    void verboseJournalOfAPost();
    void quietJournalKeepsOnlyWhatIsAlwaysWritten();
    void overlappingRequests();
    void exceptionThenNormalRequest();
    void longErrorMessageBreaksBase64Lines();
};

// Each row gives a request, the status line and body expected, and whether the command may run at
// all. The query has the form password&length, where length is the number of body characters that
// go to PostData.
void EndpointTest::contract_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QString>("body"); // decoded from Base64 for 203
    QTest::addColumn<bool>("executed");

    auto row = [](const char* name, const std::string& raw, int status, const char* reason,
                  const QString& body, bool executed) {
        QTest::newRow(name) << QByteArray::fromStdString(raw) << status << QByteArray(reason)
                            << body << executed;
    };
    row("POST succeeded", post("SignExternal", "pw&3", "abc"), 200, "OK", "ANSWER:SignExternal",
        true);
    // Length 1 splits "aMessage" into "a" and "Message"; "Fail" returns the second part as its
    // error text, so that is what the body must hold.
    row("POST failed", post("Fail", "pw&1", "aMessage"), 203, "ERROR", "Message", true);
    // The limit is inclusive: 50000 bytes are executed, and the next row with one byte more gets
    // 205 without reaching the command.
    row("POST of 50000 bytes", post("Big", "pw&5", bodyOf(50000)), 200, "OK", "ANSWER:Big", true);
    row("POST of 50001 bytes", post("Big", "pw&5", bodyOf(50001)), 205, "ERROR", "", false);
    // A POST without data is answered 200 with an empty body and the command is not run, whether
    // the length is 0 or not given at all.
    row("POST, Content-Length 0", post("SignExternal", "pw&0", ""), 200, "OK", "", false);
    row("POST, no Content-Length", withoutBody("POST", "/SignExternal?pw&3"), 200, "OK", "", false);
    row("GET", withoutBody("GET", "/SignExternal?pw&3"), 200, "OK", "", false);
    row("GET with a body", withoutBody("GET", "/x", "Content-Length: 3\r\n") + "abc", 200, "OK", "",
        false);
    // No body follows the header, so the 205 is decided from the announced length alone.
    row("GET oversized", withoutBody("GET", "/", "Content-Length: 60000\r\n"), 205, "ERROR", "",
        false);
    row("HEAD", withoutBody("HEAD", "/"), 200, "OK", "", false);
    // post() writes a request that starts with "POST"; replacing these four characters changes the
    // method and nothing else.
    row("PUT", post("SignExternal", "pw&3", "abc").replace(0, 4, "PUT"), 203, "ERROR",
        "Unknown command) : PUT", false);
    for (const char* method : {"DELETE", "OPTIONS", "PROPFIND", "FROBNICATE"})
        row(method, withoutBody(method, "/"), 203, "ERROR",
            QStringLiteral("Unknown command) : ") + QLatin1String(method), false);
    // The method is answered in upper case although it was sent in lower case.
    row("method in lower case", withoutBody("put", "/"), 203, "ERROR", "Unknown command) : PUT",
        false);
    // Counts as executed because the scripted command records the call before it throws.
    row("exception", post("Throw", "pw&1", "a"), 203, "ERROR",
        "HTTPServerCommandError() : injected fault", true);
}

void EndpointTest::contract() {
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, reason);
    QFETCH(QString, body);
    QFETCH(bool, executed);
    Fixture f;
    QVERIFY(f.started);
    const Reply reply = quill::test::request(f.port, request.toStdString());
    QVERIFY2(reply.received, reply.raw.c_str());
    QCOMPARE(reply.statusLine, "HTTP/1.1 " + std::to_string(status) + " " + reason.toStdString());
    checkCommonHeaders(reply);
    QCOMPARE(reply.header("connection"), std::string("close"));
    // Only a 203 carries its text in Base64; the other replies are compared as they came.
    if (status == 203)
        QCOMPARE(decodeBody(reply), body);
    else
        QCOMPARE(QString::fromStdString(reply.body), body);
    QCOMPARE(f.command.calls().size(), std::size_t(executed ? 1 : 0));
    // The busy flag must be free again however the request ended, the exception included; if it
    // stayed set, later GET and POST requests would be answered 204.
    QVERIFY(!f.endpoint.serviceBusy().isSet());
}

void EndpointTest::requestValuesReachTheCommand_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("postData");
    QTest::addColumn<QString>("postData2");
    const QByteArray ansi = toAnsi(QStringLiteral("абвгд"));
    // The query is decoded as UTF-8, the body as ANSI. "%20pw%D1%8F+x%09" becomes a space, "pwя",
    // a space, "x" and a tab, and loses the blanks at both ends. The body has one byte for each
    // letter, and length 3 cuts it after the third.
    QTest::newRow("ANSI body split by characters")
        << QByteArray::fromStdString(post("SignExternal", "%20pw%D1%8F+x%09&3", ansi.toStdString()))
        << "SignExternal" << QStringLiteral("pwя x") << QStringLiteral("абв")
        << QStringLiteral("гд");
    // Without a query the length counts as 0, so the whole body lands in postData2, and the
    // command still runs.
    QTest::newRow("no query: no password, no data length")
        << QByteArray::fromStdString(post("SignExternal", "", "abc")) << "SignExternal"
        << ""
        << ""
        << "abc";
    // The size 7 is given because a std::string made from the literal alone would already end at
    // the NUL. Of the body only "abc" remains, and a length of 9, being more than that, takes all
    // of it.
    QTest::newRow("NUL cuts the body")
        << QByteArray::fromStdString(post("X", "pw&9", std::string("abc\0def", 7))) << "X"
        << "pw"
        << "abc"
        << "";
    // The form type does not make the server decode the fields: "=" and "&" stay, and the split
    // after three characters falls between the pairs.
    QTest::newRow("form body taken raw")
        << QByteArray::fromStdString(
               post("X", "pw&3", "a=1&b=2", "Content-Type: application/x-www-form-urlencoded\r\n"))
        << "X"
        << "pw"
        << "a=1"
        << "&b=2";
    // %45 is "E", so the command name is unescaped before it is used.
    QTest::newRow("escaped document")
        << QByteArray::fromStdString(post("Sign%45xternal", "pw&1", "ab")) << "SignExternal"
        << "pw"
        << "a"
        << "b";
}

void EndpointTest::requestValuesReachTheCommand() {
    QFETCH(QByteArray, request);
    QFETCH(QString, command);
    QFETCH(QString, password);
    QFETCH(QString, postData);
    QFETCH(QString, postData2);
    Fixture f;
    QVERIFY(f.started);
    const Reply reply = quill::test::request(f.port, request.toStdString());
    QVERIFY(reply.received);
    const auto calls = f.command.calls();
    // Also guards the lines below: on a mismatch the test returns before calls[0] is read.
    QCOMPARE(calls.size(), std::size_t(1));
    QCOMPARE(calls[0].command, command);
    QCOMPARE(calls[0].password, password);
    QCOMPARE(calls[0].postData, postData);
    QCOMPARE(calls[0].postData2, postData2);
}

void EndpointTest::verboseJournalOfAPost() {
    Fixture f;
    QVERIFY(f.started);
    f.journal.setVerbose(true);
    // Drops what was written before the request, so the whole journal can be compared with the
    // list.
    f.journal.clear();
    const Reply reply =
        quill::test::request(f.port, post("SignExternal", "Secret1&2", "abcd",
                                          "Content-Type: text/plain; charset=windows-1251\r\n"));
    QCOMPARE(reply.status, 200);
    // The order counts as well. The content type is split at the semicolon into type and character
    // set, and length 2 divides "abcd" into "ab" and "cd". The document line shows the path
    // without the query, which holds the password.
    const QStringList expected{
        "HTTPServerCommandGet() start",
        "ARequestInfo.Command=POST",
        "ARequestInfo.Document=/SignExternal",
        "ARequestInfo.ContentLength=4",
        "ARequestInfo.ContentType=text/plain",
        "ARequestInfo.CharSet=windows-1251",
        "HTTPServerCommandGet() PostData:",
        "abcd",
        "",
        "HTTPServerCommandGet() DataLength=2",
        "HTTPServerCommandGet() truncated PostData:",
        "ab",
        "",
        "HTTPServerCommandGet() PostData2:",
        "cd",
    };
    QCOMPARE(f.journal.texts(), expected);
    for (const auto& line : f.journal.lines())
        QVERIFY(!line.bare);
    QVERIFY(!f.journal.mentions("Secret1"));

    // Busy and oversized lines.
    f.journal.clear();
    QCOMPARE(
        quill::test::request(f.port, withoutBody("GET", "/", "Content-Length: 50001\r\n")).status,
        205);
    QCOMPARE(f.journal.texts().last(),
             QStringLiteral(
                 "HTTPServerCommandGet() ARequestInfo.ContentLength=50001 - oversized data."));
    HeldRequest first(f, post("A", "pw&1", "a"));
    // Once the command has been entered the busy flag is set and the held request has logged its
    // own lines, so the clear() that follows leaves only those of the next request.
    QVERIFY(first.entered());
    f.journal.clear();
    QCOMPARE(quill::test::request(f.port, withoutBody("GET", "/")).status, 204);
    QCOMPARE(f.journal.texts().last(), QStringLiteral("HTTPServerCommandGet() SERVICE BUSY"));
    // Index 3 follows the start, command and document lines. A request without a Content-Length
    // header is logged as -1, not 0.
    QCOMPARE(f.journal.texts().at(3), QStringLiteral("ARequestInfo.ContentLength=-1"));
}

void EndpointTest::quietJournalKeepsOnlyWhatIsAlwaysWritten() {
    Fixture f;
    QVERIFY(f.started);
    // With the verbose journal left off, successful requests add no line; the unknown method and
    // the exception below add three each.
    f.journal.clear();
    QCOMPARE(quill::test::request(f.port, post("A", "pw&1", "ab")).status, 200);
    QCOMPARE(quill::test::request(f.port, withoutBody("GET", "/")).status, 200);
    QVERIFY(f.journal.lines().empty());

    QCOMPARE(quill::test::request(f.port, withoutBody("OPTIONS", "/")).status, 203);
    QCOMPARE(quill::test::request(f.port, post("Throw", "pw&1", "ab")).status, 203);
    const auto lines = f.journal.lines();
    QCOMPARE(lines.size(), std::size_t(6));
    // Each pair holds the bare flag and the text. The line that names the event is bare, the two
    // response lines after it are not.
    const std::vector<std::pair<bool, QString>> expected{
        {true, "HTTPServerCommandOther(): Command=OPTIONS"},
        {false, "AResponseInfo.ResponseNo  =203"},
        {false, "AResponseInfo.ResponseText=ERROR"},
        {true, "HTTPServerCommandError(): Message=injected fault"},
        {false, "AResponseInfo.ResponseNo  =203"},
        {false, "AResponseInfo.ResponseText=ERROR"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        QCOMPARE(lines[i].bare, expected[i].first);
        QCOMPARE(lines[i].text, expected[i].second);
    }
}

void EndpointTest::overlappingRequests() {
    Fixture f;
    QVERIFY(f.started);
    HeldRequest held(f, post("A", "pw&1", "a"));
    QVERIFY(held.entered());

    // An overlapping request is turned away at once and not queued; it gets its answer while the
    // first is still held.
    const Reply second = quill::test::request(f.port, post("B", "pw&1", "b"));
    QCOMPARE(second.statusLine, std::string("HTTP/1.1 204 BUSY"));
    QCOMPARE(second.body, std::string());
    checkCommonHeaders(second);
    // The busy test comes before the size test; other methods are answered busy or not.
    QCOMPARE(quill::test::request(f.port, withoutBody("GET", "/")).status, 204);
    // An idle server would answer this length with 205, so 204 shows which test comes first.
    QCOMPARE(
        quill::test::request(f.port, withoutBody("GET", "/", "Content-Length: 90000\r\n")).status,
        204);
    const Reply put = quill::test::request(f.port, withoutBody("PUT", "/"));
    QCOMPARE(put.status, 203);
    QCOMPARE(decodeBody(put), QStringLiteral("Unknown command) : PUT"));

    // finish() lets the command go on, joins the thread and returns the reply, which the requests
    // in between must not have changed.
    const Reply first = held.finish();
    QCOMPARE(first.status, 200);
    QCOMPARE(first.body, std::string("ANSWER:A"));
    // Sent right after the first reply arrived, so the flag has to be free by the time a client
    // has its answer.
    const Reply again = quill::test::request(f.port, post("B", "pw&1", "b"));
    QCOMPARE(again.status, 200);
    QCOMPARE(again.body, std::string("ANSWER:B"));
    // A and the repeated B; the B that was refused never reached the command.
    QCOMPARE(f.command.calls().size(), std::size_t(2));
}

void EndpointTest::exceptionThenNormalRequest() {
    Fixture f;
    QVERIFY(f.started);
    const Reply failed = quill::test::request(f.port, post("Throw", "pw&1", "a"));
    QCOMPARE(failed.statusLine, std::string("HTTP/1.1 203 ERROR"));
    QCOMPARE(decodeBody(failed), QStringLiteral("HTTPServerCommandError() : injected fault"));
    // The exception has to release the flag on its way out, or the normal request below would get
    // 204.
    QVERIFY(!f.endpoint.serviceBusy().isSet());
    const Reply next = quill::test::request(f.port, post("A", "pw&1", "a"));
    QCOMPARE(next.status, 200);
    QCOMPARE(next.body, std::string("ANSWER:A"));
}

void EndpointTest::longErrorMessageBreaksBase64Lines() {
    Fixture f;
    QVERIFY(f.started);
    // 40 Cyrillic letters: 80 UTF-8 bytes, more than 57.
    const QString message = QString(40, QChar(0x0416));
    const QByteArray utf8 = message.toUtf8();
    // The leading "a" is used up by length 1, so PostData2 is exactly the message, sent as one
    // ANSI byte for each letter.
    const Reply reply =
        quill::test::request(f.port, post("Fail", "pw&1", "a" + toAnsi(message).toStdString()));
    QCOMPARE(reply.status, 203);
    // 80 bytes give 108 Base64 characters: a first line of 76, which holds 57 bytes, then a line
    // break and the other 32, with no break at the end.
    const std::string expected =
        utf8.toBase64().left(76).toStdString() + "\r\n" + utf8.toBase64().mid(76).toStdString();
    QCOMPARE(reply.body, expected);
    QCOMPARE(decodeBody(reply), message);
}

// Returns the number of failed tests, so 0 means that all passed.
int runEndpointTest(int argc, char** argv) {
    EndpointTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "EndpointTest.moc"
