// The whole local road over loopback: the Beast server, HTTPServerRequestCompleted, the
// signing engine and our signature library with a key made by quillbox-keytool.
#include "AnsiCodec.h"
#include "Base64Mime.h"
#include "HttpEndpoint.h"
#include "KeyToolRun.h"
#include "LocalHttpServer.h"
#include "RequestCompleted.h"
#include "SigningEngine.h"
#include "TestHost.h"
#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <stdexcept>

using namespace quill;
using namespace quill::test;

namespace {

// Signs and verifies over real loopback connections and checks the reply, the journal and what the
// host was told. initTestCase loads the library and makes one CA, key and trust folder for the
// run; init then builds a fresh chain from journal to server for each test and data row, and
// cleanup takes it down in reverse. A request goes through the server and the endpoint to the
// command, which works with the engine and the host. Signatures from one reply are posted back in
// the next request, and openssl checks one independently.
const QString kText =
    QStringLiteral("Счёт-фактура № 17 від 01.02.2024: «Ромашка», сумма 1 000 грн.");

// The window's side, as HTTP-server mode has it: an error report is journalled and the
// message line turns red; nothing is sent anywhere.
class RoadHost : public TestHost {
public:
    explicit RoadHost(RecordingJournal& j) : TestHost(j) {}
    // Journals the detailed text but shows a fixed sentence in the message line; the tests look
    // for the details in serverErrors and for the sentence in messages.
    void returnErrorMessageToServer(const QString& text, quint32 code) override {
        journal().writeJournal(text);
        setMessageLine(QStringLiteral("Ошибка при формировании электронной подписи"), true);
        TestHost::returnErrorMessageToServer(text, code);
    }
};

// Base64 is plain ASCII, so the tests can turn it into std::string or read it as Latin-1 without
// loss.
std::string b64(const QString& text) {
    return base64MimeEncodeText(text).toStdString();
}

// "?password&length" with the password percent-encoded as UTF-8.
std::string query(const QString& password, qsizetype length) {
    // Encoding keeps a &, + or % in the password from being read as query syntax; the & written
    // here is the only separator.
    return QUrl::toPercentEncoding(password).toStdString() + "&" + std::to_string(length);
}

} // namespace

class RoadTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Loaded once by initTestCase and handed to the engine of each test.
    EuLibrary table;
    // Protects the key file for the whole run; cleanup searches the journal for it.
    QString password;
    // These objects are listed in the order init builds them, each resting on earlier ones;
    // cleanup releases them from the server back to the journal.
    std::unique_ptr<RecordingJournal> journal;
    std::unique_ptr<RoadHost> host;
    std::unique_ptr<SigningEngine> engine;
    std::unique_ptr<HTTPServerRequestCompleted> command;
    std::unique_ptr<HttpEndpoint> endpoint;
    std::unique_ptr<LocalHttpServer> server;
    QStringList captions;
    // Guards the append in the caption callback, which runs while the test's own thread waits for
    // its reply.
    std::mutex captionsMutex;
    // Set by a test and taken back by the handler while it serves a request, hence atomic.
    std::atomic<bool> faultArmed{false};
    int port = 0;

    QString path(const QString& name) const { return dir.filePath(name); }

    Reply send(const std::string& raw) { return quill::test::request(port, raw); }
    // The length in the query counts the characters of postData alone, so the server can cut the
    // joined body back into two. With postData "abcd" and a signature after it the query ends in
    // &4, and the signature begins at the fifth character.
    Reply postCommand(const std::string& name, const QString& pw, const QString& postData,
                      const QString& postData2 = {}) {
        return send(
            post(name, query(pw, postData.size()), toAnsi(postData + postData2).toStdString()));
    }

    // Runs `openssl cms -verify` on a detached signature (Base64 text) over `content`.
    bool opensslVerifies(const QString& signature, const QByteArray& content) {
        QFile sig(path("sig.der")), data(path("data.bin"));
        if (!sig.open(QIODevice::WriteOnly) || !data.open(QIODevice::WriteOnly))
            return false;
        // The reply carries the signature as Base64 text, while -inform DER expects the raw bytes.
        sig.write(base64LenientDecode(signature.toLatin1()));
        data.write(content);
        // Both files are closed before openssl starts, so that buffered bytes are on disk when it
        // reads them.
        sig.close();
        data.close();
        QProcess p;
        // -binary keeps openssl from converting line ends in the content, which would change the
        // signed bytes. -purpose any accepts a signer's certificate not meant for e-mail, and
        // -CAfile names the test CA as the root.
        p.start("openssl", {"cms", "-verify", "-binary", "-inform", "DER", "-in", path("sig.der"),
                            "-content", path("data.bin"), "-CAfile", path("ca/ca.pem"), "-purpose",
                            "any", "-out", "/dev/null"});
        // Also false when openssl could not be started, so a machine without it fails the positive
        // check.
        if (!p.waitForFinished(60000))
            return false;
        // A refusal prints openssl's reason; a test that expects the refusal shows this warning
        // too and still passes.
        if (p.exitCode() != 0)
            qWarning() << p.readAllStandardError();
        return p.exitCode() == 0;
    }

private slots:
    void initTestCase() {
        // A failure in initTestCase keeps Qt Test from running the tests after it.
        if (qEnvironmentVariableIsEmpty("QUILLBOX_EUSIGN"))
            QFAIL("QUILLBOX_EUSIGN is not set");
        QString why;
        QVERIFY2(loadEuLibrary(defaultEuLibraryPath(), &table, &why), qPrintable(why));
        QVERIFY(dir.isValid());
        password = QStringLiteral("Ключ-Пароль 7");
        // The CA comes first, because both the issued key and the trust folder are made from it.
        QVERIFY(runKeyTool({"ca", "--dir", path("ca"), "--cn", "Демо ЦСК"}));
        // The serial 5A17 and the name given here are what the tests later look for in the signer
        // information.
        QVERIFY(runKeyTool({"issue", "--ca", path("ca"), "--out", path("Key-6.dat"), "--serial",
                            "5A17", "--cn", "Петренко Олена", "--org", "ТОВ Тест"},
                           password.toUtf8()));
        QVERIFY(runKeyTool({"trust", "--ca", path("ca"), "--trust", path("trust")}));
        // Set before init builds the first engine, so that the test CA is in place when signatures
        // are verified.
        qputenv("QUILLBOX_TRUST", QFile::encodeName(path("trust")));
    }

    // Runs before each test and each data row. The order follows the constructors: each object is
    // given references to ones built above it.
    void init() {
        journal = std::make_unique<RecordingJournal>();
        host = std::make_unique<RoadHost>(*journal);
        host->location.keyFileName = path("Key-6.dat");
        engine = std::make_unique<SigningEngine>(table, *host);
        command = std::make_unique<HTTPServerRequestCompleted>(
            *engine, *host, *journal, [this](const QString& caption) {
                std::lock_guard<std::mutex> lock(captionsMutex);
                captions.append(caption);
            });
        // The seam: an armed fault raises inside the handling of the next command.
        endpoint = std::make_unique<HttpEndpoint>(*journal, [this](const CommandInput& in) {
            // exchange reads and clears the flag in one step, so an armed fault hits one command
            // and the next is handled normally.
            if (faultArmed.exchange(false))
                throw std::runtime_error("injected fault");
            return (*command)(in);
        });
        server = std::make_unique<LocalHttpServer>(*endpoint);
        QString why;
        // Port 0 lets the system pick a free port; the real number is known only after start and
        // is read from the server.
        QVERIFY2(server->start(0, &why), qPrintable(why));
        port = server->port();
        // The list belongs to the test object and outlives a round, so it is emptied by hand while
        // the objects above are made anew.
        captions.clear();
    }

    void cleanup() {
        // The server goes first, so that no request can reach an endpoint, command or engine
        // already released.
        server.reset();
        endpoint.reset();
        command.reset();
        if (engine)
            engine->finalizeLibrary();
        // Released after the library is finalized and before the host it was given a reference to.
        engine.reset();
        host.reset();
        // The journal outlives the other objects so that it can be searched here, after whatever
        // they wrote while being taken down.
        if (journal) {
            // Whatever happened, the password never reached the journal.
            QVERIFY(!journal->mentions(password));
        }
        journal.reset();
    }

    // Signs a text, has openssl confirm the signature, then posts the same data with that
    // signature for verification. The journal is made verbose first, since the DEBUG lines are
    // checked at the end.
    void signExternalThenUnSignExternal() {
        journal->setVerbose(true);
        const QString data = QString::fromLatin1(b64(kText));
        const Reply signedReply = postCommand("SignExternal", password, data);
        QCOMPARE(signedReply.statusLine, std::string("HTTP/1.1 200 OK"));
        QCOMPARE(signedReply.header("content-length"), std::to_string(signedReply.body.size()));
        const QString signature = QString::fromLatin1(signedReply.body);
        QVERIFY(signature.size() > 100);
        // The bytes signed are the text in the ANSI code page.
        QVERIFY(opensslVerifies(signature, toAnsi(kText)));
        // The same text in UTF-8 is other bytes, so this must fail; it proves that the code page
        // matters and that the openssl check can say no.
        QVERIFY(!opensslVerifies(signature, kText.toUtf8()));

        const Reply verified = postCommand("UnSignExternal", password, data, signature);
        QCOMPARE(verified.status, 200);
        const QString info = decodeBody(verified);
        QVERIFY2(info.contains(QStringLiteral("\"SubjectCN\":\"Петренко Олена\"\r\n")),
                 qPrintable(info));
        QVERIFY(info.contains(QStringLiteral("\"Serial\":\"5A17\"\r\n")));
        // One "Idle" for each of the two commands that succeeded.
        QCOMPARE(captions, QStringList({"Idle", "Idle"}));

        const QStringList texts = journal->texts();
        // Some of these are only beginnings, such as the one ending in Bytes=, whose number is not
        // fixed here; a journal line that starts with the text is enough.
        for (const char* line :
             {"HTTPServerRequestCompleted() Command=SignExternal", "Обработка команды ...",
              "HTTPServerRequestCompleted() PostDataUncoded:",
              "--- EUSignDataContinue(DataForCryptingPointer, DataForCryptingBytes)",
              "Команда SignExternal обработана.", "Команда UnSignExternal обработана.",
              "DEBUG -> EUVerifyDataContinue() Bytes="})
            QVERIFY2(texts.contains(QString::fromUtf8(line)) ||
                         std::any_of(texts.begin(), texts.end(),
                                     [&](const QString& t) { return t.startsWith(line); }),
                     line);
        QVERIFY(texts.contains(QStringLiteral("DEBUG -> EUVerifyDataContinue() Result=") + info));
        QVERIFY(texts.contains(QStringLiteral("PCharPointer=") + kText));
    }

    // An internal signature carries its data, so the second request posts the signed text alone
    // and gets the original back with the signer information.
    void signInternalThenUnSignInternal() {
        const Reply signedReply =
            postCommand("SignInternal", password, QString::fromLatin1(b64(kText)));
        QCOMPARE(signedReply.status, 200);
        const QString signedText = QString::fromLatin1(signedReply.body);
        const Reply reply = postCommand("UnSignInternal", password, signedText);
        QCOMPARE(reply.status, 200);
        const QString answer = decodeBody(reply);
        // The answer opens with the length in characters, not bytes, then a line end and the text:
        // for kText that is 61.
        const QString head = QString::number(kText.size()) + QStringLiteral("\r\n") + kText;
        QVERIFY2(answer.startsWith(head), qPrintable(answer.left(200)));
        QVERIFY(answer.endsWith(QStringLiteral("\r\n")));
        QVERIFY(answer.contains(QStringLiteral("\"SubjectCN\":\"Петренко Олена\"\r\n")));
    }

    void failures_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("status");
        // Three letters are three ANSI bytes and so four Base64 characters, which is where the &4
        // in the rows comes from.
        const std::string data = b64(QStringLiteral("абв"));
        const std::string pw =
            QUrl::toPercentEncoding(QStringLiteral("Ключ-Пароль 7")).toStdString();
        QTest::newRow("no command") << QByteArray::fromStdString(post("", pw + "&4", data))
                                    << "Ошибка: не указана команда для обработки";
        // Without a length the split gives an empty first part, so there is nothing to encode. The
        // password is missing too, yet the data is what gets reported.
        QTest::newRow("no query at all")
            << QByteArray::fromStdString(post("SignExternal", "", data))
            << "Ошибка: нет данных для кодирования";
        // "+%20+" decodes to three blanks, which are trimmed away, leaving an empty password.
        QTest::newRow("password of blanks")
            << QByteArray::fromStdString(post("SignExternal", "+%20+&4", data))
            << "Ошибка: не указан пароль к ключу";
        QTest::newRow("wrong password")
            << QByteArray::fromStdString(post("SignExternal", "nope&4", data))
            << "Ошибка: не удалось считать ключ";
    }

    void failures() {
        QFETCH(QByteArray, request);
        QFETCH(QString, status);
        const Reply reply = send(request.toStdString());
        QCOMPARE(reply.statusLine, std::string("HTTP/1.1 203 ERROR"));
        QCOMPARE(decodeBody(reply), status);
        QVERIFY(
            journal->texts().contains(QStringLiteral("HTTPServerRequestCompleted(): ") + status));
        // A refused command does not get as far as the "Idle" caption.
        QVERIFY(captions.isEmpty());
    }

    // The key read for the first request must not serve a second one with another password, and
    // the failed attempt must not spoil the third, which has the right password again.
    void newPasswordThenTheOldOne() {
        const QString data = QString::fromLatin1(b64(kText));
        QCOMPARE(postCommand("SignExternal", password, data).status, 200);
        const Reply wrong = postCommand("SignExternal", QStringLiteral("другой"), data);
        QCOMPARE(wrong.status, 203);
        QCOMPARE(decodeBody(wrong), QStringLiteral("Ошибка: не удалось считать ключ"));
        // The key read failure was reported by the key access, with the library's code.
        QVERIFY(!host->serverErrors.isEmpty());
        QVERIFY(host->serverErrors.last().first.startsWith(
            QStringLiteral("Ошибка при считывании ключа: ")));
        // This is the fixed sentence from RoadHost, shown as an error; the cause stands in
        // serverErrors.
        QCOMPARE(host->messages.last(),
                 qMakePair(QStringLiteral("Ошибка при формировании электронной подписи"), true));
        QCOMPARE(postCommand("SignExternal", password, data).status, 200);
    }

    void failedOperationAnswersTheDescription() {
        const QString data = QString::fromLatin1(b64(kText));
        const QString signature =
            QString::fromLatin1(postCommand("SignExternal", password, data).body);
        // Verified against other data, the signature does not check.
        const Reply reply =
            postCommand("UnSignExternal", password,
                        QString::fromLatin1(b64(QStringLiteral("другое"))), signature);
        QCOMPARE(reply.status, 203);
        const QString description = decodeBody(reply);
        QVERIFY(!description.isEmpty());
        const QString report = host->serverErrors.last().first;
        QVERIFY2(report.startsWith(QStringLiteral("Ошибка при вызове EUVerifyData")),
                 qPrintable(report));
        // The client gets only the description after the " : "; the name of the failed call stays
        // in the report to the host.
        QVERIFY(report.endsWith(QStringLiteral(" : ") + description));
        QCOMPARE(host->serverErrors.last().second, 0u);
    }

    // The verbose journal shows the data handed to EUVerifyDataContinue only when
    // EUVerifyDataBegin took the signature.
    void verifyingJournalsTheDataPastBegin_data() {
        QTest::addColumn<bool>("signatureOfOtherData");
        QTest::addColumn<QString>("failedCall");
        QTest::newRow("Begin fails") << false << "EUVerifyDataBegin()";
        // Only the common start of the call names is given, which EUVerifyDataBegin() would match
        // as well; the later comparison with that full name tells the two rows apart.
        QTest::newRow("a later call fails") << true << "EUVerifyData";
    }
    void verifyingJournalsTheDataPastBegin() {
        QFETCH(bool, signatureOfOtherData);
        QFETCH(QString, failedCall);
        // One row signs kText for real and verifies it against other data, so Begin accepts the
        // signature; the other sends text that is no signature.
        const QString signature =
            signatureOfOtherData
                ? QString::fromLatin1(
                      postCommand("SignExternal", password, QString::fromLatin1(b64(kText))).body)
                : QStringLiteral("не подпись");
        journal->setVerbose(true);
        // Cleared after the signing, so that the lines searched below come from the verification
        // alone.
        journal->clear();
        const Reply reply =
            postCommand("UnSignExternal", password,
                        QString::fromLatin1(b64(QStringLiteral("другое"))), signature);
        QCOMPARE(reply.status, 203);
        const QString report = host->serverErrors.last().first;
        QVERIFY2(report.startsWith(QStringLiteral("Ошибка при вызове ") + failedCall),
                 qPrintable(report));
        QCOMPARE(report.startsWith(QStringLiteral("Ошибка при вызове EUVerifyDataBegin()")),
                 !signatureOfOtherData);
        // The data was posted as Base64 but is journalled decoded, and only in the row where Begin
        // succeeded.
        QCOMPARE(journal->texts().contains(QStringLiteral("DEBUG -> EUVerifyDataContinue() Data=") +
                                           QStringLiteral("другое")),
                 signatureOfOtherData);
        captions.clear(); // the signing's "Idle"
    }

    // An unknown command name is no error: it is answered 200 with an empty body. The key is read
    // all the same, which is why the right password is sent.
    void otherCommandName() {
        const Reply reply = postCommand("Ping", password, QStringLiteral("x"));
        QCOMPARE(reply.statusLine, std::string("HTTP/1.1 200 OK"));
        QCOMPARE(reply.body, std::string());
        QVERIFY(journal->texts().contains(QStringLiteral("Команда Ping обработана.")));
        QVERIFY(engine->keyAvailable());
    }

    void injectedExceptionThenNormalRequest() {
        faultArmed = true;
        const Reply failed = postCommand("SignExternal", password, QString::fromLatin1(b64(kText)));
        QCOMPARE(failed.status, 203);
        // The exception's own text reaches the client behind a fixed prefix.
        QCOMPARE(decodeBody(failed), QStringLiteral("HTTPServerCommandError() : injected fault"));
        // The same server and engine go on working after the exception; nothing is rebuilt between
        // the two requests.
        const Reply next = postCommand("SignExternal", password, QString::fromLatin1(b64(kText)));
        QCOMPARE(next.status, 200);
    }
};

int runRoadTest(int argc, char** argv) {
    RoadTest test;
    // The object lives on the stack for the whole run, so its temporary folder with the CA and key
    // is removed when this function returns.
    return QTest::qExec(&test, argc, argv);
}

#include "RoadTest.moc"
