// Trusted time and certificate status in the program itself. Started in HTTP-server mode with
// a deployment file naming a real time-stamp authority (`openssl ts -reply` behind
// TsaServer.h), its signatures carry a token openssl accepts; with the authority gone it
// signs nothing. A key its centre has revoked, the real `openssl ocsp` answering, is refused
// by the window and by the road.
#include "Base64Mime.h"
#include "EnvOverride.h"
#include "KeyToolRun.h"
#include "LoopbackTalk.h"
#include "MainForm.h"
#include "OcspResponder.h"
#include "OpenSslCommand.h"
#include "SignatureToken.h"
#include "TsaServer.h"
#include "WindowFixture.h"
#include "WindowTestTools.h"

#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>

#include <QtTest>
#include <csignal>
#include <memory>

// Runs the program and its window against local time-stamp and certificate-status servers and
// checks what is signed and what is refused. initTestCase issues and revokes two keys under the
// demo centre and starts both servers, which then serve all tests of the class. Each test writes a
// deployment file that decides which server the program is told about, starts the program on a
// free port and talks HTTP to it. A good signature is checked by openssl and then sent back to the
// program. A refusal is recognised by its status and its decoded text.
Q_DECLARE_METATYPE(quill::test::TsaBehaviour)

using namespace quill;
using namespace quill::test;

namespace {

// ASCII, so that the bytes signed are the same in any code page.
const QByteArray kText = "Invoice 7, 100.00";
// Held in UTC because the same value is given to the key tool in ISO form and is expected, with
// the suffix UTC, in the refusal text.
const QDateTime kRevokedAt = QDateTime(QDate(2026, 12, 1), QTime(10, 0), Qt::UTC);

// The length in the query counts data alone, while Content-Length counts data and extra together;
// the difference marks where extra begins. With 24 characters of data and a signature of 3000, the
// query says 24 and the header 3024.
QByteArray request(const QByteArray& command, const QByteArray& data,
                   const QByteArray& extra = QByteArray()) {
    return "POST /" + command + "?" + demoKey().password.toPercentEncoding() + "&" +
           QByteArray::number(data.size()) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
           QByteArray::number(data.size() + extra.size()) + "\r\n\r\n" + data + extra;
}

// Expects an answer with its blank line; the tests check the status line before they rely on the
// body.
QByteArray bodyOf(const QByteArray& answer) {
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}

// For answers whose body is text in Base64: refusals and the signer's details. A signature is
// taken with bodyOf instead, since it must stay Base64.
QString textOf(const QByteArray& answer) {
    return base64LenientDecodeText(QString::fromLatin1(bodyOf(answer)));
}

// The built program in HTTP-server mode on the workplace's key, stopped with SIGTERM.
struct Program {
    QProcess process;
    // Chosen once at construction, so that the argument given to the program and the requests sent
    // later name the same port.
    quint16 port = freePort();

    bool start(const QString& deployment) {
        QProcessEnvironment env;
        env.insert(QStringLiteral("QUILLBOX_DEPLOYMENT"), deployment);
        return startProgram(process, {QStringLiteral("HTTPSERVER"), QString::number(port)}, env);
    }
    // Empty when it ended cleanly (exit code 0: under the sanitizers, nothing found either),
    // else what it said.
    QByteArray stop() {
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        if (process.waitForFinished(15000) && process.exitStatus() == QProcess::NormalExit &&
            process.exitCode() == 0)
            return {};
        // Only the last 3000 bytes of the error output are kept, which is where the end of the run
        // is described.
        return "exit " + QByteArray::number(process.exitCode()) + ": " +
               process.readAllStandardError().right(3000);
    }
    // A failing QVERIFY returns early from a test, and this keeps the program from outliving it.
    // The state check is needed: once the process has ended processId() is 0, and kill with 0
    // signals the caller's own process group. For the same reason a test calls stop() once.
    ~Program() {
        if (process.state() != QProcess::NotRunning)
            stop();
    }
};

} // namespace

class TestTrustedProcess : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // Both servers are pointers because the folders they are built on are only ready inside
    // initTestCase.
    std::unique_ptr<TsaServer> tsa;
    std::unique_ptr<OcspResponder> ocsp;
    // Numbers the deployment files, so that every call of deployment() writes a new one, starting
    // with deployment-1.ini, and no test reads the settings of another.
    int deployments = 0;

    QString path(const QString& name) const { return dir.filePath(name); }
    // The keys issued here come from the same centre as the demo key, so its ca.pem serves for the
    // checks by openssl.
    QString caDir() const { return demoKey().dir + QStringLiteral("/ca"); }

    // An empty address leaves its line out altogether instead of writing an empty setting.
    // revokedKeyIsRefused needs this: without OcspAddress the program has to turn to the responder
    // named in the certificate. An empty result means that the file could not be written.
    QString deployment(const QString& tsp, const QString& ocspUrl) {
        const QString file = path(QStringLiteral("deployment-%1.ini").arg(++deployments));
        QByteArray text = "[signing]\n";
        if (!tsp.isEmpty())
            text += "TspAddress=" + tsp.toUtf8() + "\n";
        if (!ocspUrl.isEmpty())
            text += "OcspAddress=" + ocspUrl.toUtf8() + "\n";
        text += "NetworkTimeout=2000\n";
        return writeBytes(file, text) ? file : QString();
    }

    // 0 when openssl accepts the detached signature over kText, and its token over the
    // signature's value, against the demo centre.
    QString opensslRefusal(const QByteArray& der) {
        // The result is the reason for a refusal, and an empty string means that both checks
        // passed. The signature is split first, because the token is checked against the
        // signature's value and not against the text.
        QByteArray value, token;
        if (!signatureAndToken(der, &value, &token))
            return QStringLiteral("no token in the signature");
        const QString sig = path("sig.p7s"), data = path("data"), val = path("sig.val"),
                      tok = path("sig.tst"), ca = caDir() + QStringLiteral("/ca.pem");
        if (!writeBytes(sig, der) || !writeBytes(data, kText) || !writeBytes(val, value) ||
            !writeBytes(tok, token))
            return QStringLiteral("cannot write ") + dir.path();
        // The first check covers the signature over the text; with -cades openssl also checks the
        // attribute that ties the signature to the signer's certificate.
        const CommandRun cms =
            runOpenSsl({"cms", "-verify", "-cades", "-binary", "-inform", "DER", "-in", sig,
                        "-content", data, "-CAfile", ca, "-out", path("out")});
        if (!cms.ok())
            return QString::fromLocal8Bit("cms: " + cms.err);
        // The input is a bare token and not a whole time-stamp response, hence -token_in. The
        // imprint is computed over sig.val, so a token for other data fails here.
        const CommandRun ts =
            runOpenSsl({"ts", "-verify", "-token_in", "-in", tok, "-data", val, "-CAfile", ca});
        return ts.ok() ? QString() : QString::fromLocal8Bit("ts: " + ts.err);
    }

private slots:
    void initTestCase() {
        demoKey();
        QVERIFY(dir.isValid());
        QString error;
        const QString tsaDir = path(QStringLiteral("tsa"));
        QVERIFY2(runKeyTool({"tsa", "--ca", caDir(), "--out-dir", tsaDir}, QByteArray(), &error),
                 qPrintable(error));
        tsa = std::make_unique<TsaServer>(tsaDir, caDir());
        QVERIFY2(tsa->start(&error), qPrintable(error));
        // The responder reads the centre's index when it starts: the keys are revoked first.
        ocsp = std::make_unique<OcspResponder>(caDir());
        // The port is fixed before any key is issued because the address is written into the
        // second certificate. The responder must later start on this very port.
        const quint16 ocspPort = freePort();
        const QString ocspUrl = QStringLiteral("http://127.0.0.1:%1/").arg(ocspPort);
        // The first key carries no responder address and can be found revoked only through the
        // deployment's setting; the second names the responder itself.
        for (const auto& [serial, extra] :
             {std::pair<QString, QStringList>{"7E5701", {}},
              std::pair<QString, QStringList>{"7E5702", {"--ocsp-url", ocspUrl}}}) {
            QVERIFY2(
                runKeyTool(QStringList{"issue", "--ca", caDir(), "--out", path(serial + ".p12"),
                                       "--serial", serial, "--cn", "Отозванный Ключ"} +
                               extra,
                           demoKey().password, &error),
                qPrintable(error));
            QVERIFY2(runKeyTool({"revoke", "--ca", caDir(), "--serial", serial, "--date",
                                 kRevokedAt.toString(Qt::ISODate)},
                                QByteArray(), &error),
                     qPrintable(error));
        }
        QVERIFY2(ocsp->start(ocspPort, &error), qPrintable(error));
    }
    void cleanupTestCase() {
        ocsp.reset();
        tsa.reset();
    }

    void signaturesOverTheRoad_data() {
        QTest::addColumn<TsaBehaviour>("behaviour");
        QTest::addColumn<bool>("down");
        QTest::addColumn<QString>("refusal"); // empty: signed
        QTest::newRow("token on the signature") << TsaBehaviour::Good << false << QString();
        QTest::newRow("authority down")
            << TsaBehaviour::Good << true << "Ошибка получения метки времени: сервер недоступен";
        // The expected text stops after the common beginning, since the check looks for a part of
        // the answer and the rest may depend on how the connection broke.
        QTest::newRow("authority drops the connection")
            << TsaBehaviour::Drop << false << "Ошибка получения метки времени: ";
        // This authority does answer, but its token belongs to something else, so the program has
        // to compare the imprint and not just receive a token.
        QTest::newRow("token over other data")
            << TsaBehaviour::OtherImprint << false
            << "Ошибка получения метки времени: метка выдана не на эту подпись";
    }
    void signaturesOverTheRoad() {
        QFETCH(TsaBehaviour, behaviour);
        QFETCH(bool, down);
        QFETCH(QString, refusal);
        tsa->setBehaviour(behaviour);
        // For an authority that is down the address points to a free port where nothing listens;
        // the real server keeps running for the next rows.
        const QString tsp =
            down ? QStringLiteral("http://127.0.0.1:%1/tsa").arg(freePort()) : tsa->url();
        Workplace place;
        place.presetKeyFile(demoKey().keyFile, demoKey().password);
        Program program;
        QVERIFY(program.start(deployment(tsp, QString())));
        const QByteArray data = kText.toBase64();
        const QByteArray answer =
            talkWhenListening(program.port, request("SignExternal", data), 30000);
        // Put back before the first check, because a failing check returns at once and would leave
        // the shared server misbehaving for later tests.
        tsa->setBehaviour(TsaBehaviour::Good);
        if (!refusal.isEmpty()) {
            QVERIFY2(answer.startsWith("HTTP/1.1 203 "), answer.left(300).constData());
            QVERIFY2(textOf(answer).contains(refusal), qPrintable(textOf(answer)));
            // The result is kept so that its text can serve as the failure message; a second call
            // of stop() would have no process to signal.
            const QByteArray ended = program.stop();
            QVERIFY2(ended.isEmpty(), ended.constData());
            return;
        }
        QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\n"), answer.left(300).constData());
        const QByteArray signature = bodyOf(answer);
        const QString refused = opensslRefusal(QByteArray::fromBase64(signature));
        QVERIFY2(refused.isEmpty(), qPrintable(refused));

        // The program is given its own signature back with the data, which shows that it also
        // recognises the token it embedded.
        const QByteArray verified =
            talkToPort(program.port, request("UnSignExternal", data, signature));
        QVERIFY2(verified.startsWith("HTTP/1.1 200 OK\r\n"), verified.left(300).constData());
        const QString signer = textOf(verified);
        // The quotes and the line end are part of the search, so a longer name that merely begins
        // or ends with the owner's does not match.
        QVERIFY2(signer.contains(QStringLiteral("\"SubjectCN\":\"") + demoKey().owner +
                                 QStringLiteral("\"\r\n")),
                 qPrintable(signer));
        QVERIFY(signer.contains(QStringLiteral("\"bTimeStamp\":\"true\"\r\n")));
        const QByteArray ended = program.stop();
        QVERIFY2(ended.isEmpty(), ended.constData());
    }

    // Where the status comes from: the deployment's responder, or the one the certificate
    // names.
    void revokedKeyIsRefused_data() {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("ocspSetting");
        QTest::newRow("OcspAddress") << "7E5701" << true;
        QTest::newRow("the certificate's responder") << "7E5702" << false;
    }
    void revokedKeyIsRefused() {
        QFETCH(QString, serial);
        QFETCH(bool, ocspSetting);
        const QString file = deployment(QString(), ocspSetting ? ocsp->url() : QString());
        // Built from the constant the key was revoked with, so a shift between local time and UTC
        // anywhere on the way breaks the match.
        const QString revoked = QStringLiteral("Ошибка при считывании ключа: 54 : Сертификат "
                                               "подписанта отозван: ") +
                                kRevokedAt.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) +
                                QStringLiteral(" UTC");
        Workplace place;
        // Both revoked keys were issued with the demo key's password, so the refusal cannot come
        // from a wrong password.
        place.presetKeyFile(path(serial + ".p12"), demoKey().password);

        // The program on its road: no signature.
        {
            // The inner scope ends the program before the window is started on the same workplace.
            Program program;
            QVERIFY(program.start(file));
            const QByteArray answer =
                talkWhenListening(program.port, request("SignExternal", kText.toBase64()), 30000);
            QVERIFY2(answer.startsWith("HTTP/1.1 203 "), answer.left(300).constData());
            // Over HTTP the caller learns only that the key could not be read; the revocation
            // itself is looked for in the window's journal below.
            QCOMPARE(textOf(answer), QStringLiteral("Ошибка: не удалось считать ключ"));
            const QByteArray ended = program.stop();
            QVERIFY2(ended.isEmpty(), ended.constData());
        }

        // The window says why.
        EnvOverride deploymentFile("QUILLBOX_DEPLOYMENT", QFile::encodeName(file));
        // Nothing is clicked before the checks that follow: the key is tried, and refused, while
        // the window starts.
        auto form = place.start({QStringLiteral("HTTPSERVER"), QString::number(freePort())});
        QVERIFY(!form->keyAvailable());
        const QStringList texts = journalTexts(form.get());
        QVERIFY2(texts.contains(revoked), qPrintable(texts.join('\n')));
        QCOMPARE(control<QLabel>(form.get(), "CurrentStateLabel")->text(),
                 QStringLiteral("КЛЮЧ НЕДОСТУПЕН"));
        QVERIFY(form->bannerIsRed());
        // The key test says it again.
        form->journalView().clear();
        // The journal and the control showing it are both emptied, so the count of one below can
        // only come from the key test.
        control<QPlainTextEdit>(form.get(), "JournalMemo")->clear();
        form->TestButtonClick();
        settleEngine(form.get());
        QVERIFY2(journalTexts(form.get()).count(revoked) == 1,
                 qPrintable(journalTexts(form.get()).join('\n')));
        QVERIFY(!form->keyAvailable());
    }
};

QTEST_MAIN(TestTrustedProcess)
#include "tst_trustedprocess.moc"
