// A key on a SoftHSM token: the real program started with TOKEN 1 signs over its local HTTP
// port (checked by openssl), refuses a wrong PIN, and follows the token being taken out and
// put back; the key tab tests and shows the token's key.
#include "LoopbackTalk.h"
#include "MainForm.h"
#include "SoftToken.h"
#include "WindowFixture.h"
#include "WindowTestTools.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QProcess>
#include <QPushButton>

#include <QtTest>
#include <csignal>

using namespace quill;
using namespace quill::test;

namespace {

// Checks signing with a key held on a PKCS#11 token, first through the program as a separate
// process and then through the form inside this one. initTestCase builds one token store for the
// whole class and names its folders and the PKCS#11 module in environment variables before either
// is started. The tests share that store, so one that takes the tokens away has to put them back
// before it can fail. Signatures are judged by openssl, so the program's own verification is not
// what proves them.
const QByteArray kPin = "8642-pin";
const QString kSerial = QStringLiteral("70CE11");
const QString kOwner = QStringLiteral("Коваль Іван");

// The length in the query and Content-Length both count the Base64 text, not the raw bytes: the 17
// bytes of "Invoice 7, 100.00" become 24 characters, so both numbers are 24. The PIN is
// percent-encoded so that a character such as & cannot end it early.
QByteArray signRequest(const QByteArray& pin, const QByteArray& text) {
    const QByteArray data = text.toBase64();
    return "POST /SignExternal?" + pin.toPercentEncoding() + "&" + QByteArray::number(data.size()) +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(data.size()) +
           "\r\n\r\n" + data;
}

// Expects a complete answer with its blank line; the test checks the status line before it uses
// the body as a signature.
QByteArray body(const QByteArray& answer) {
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}

} // namespace

class TestToken : public QObject {
    Q_OBJECT
    SoftTokenStore store;

    // 0 when openssl accepts the detached signature (one line of Base64) of data.
    int opensslVerify(const QByteArray& base64, const QByteArray& data) {
        QTemporaryDir dir;
        QFile sig(dir.filePath("sig.der")), content(dir.filePath("data"));
        if (!sig.open(QIODevice::WriteOnly) || !content.open(QIODevice::WriteOnly))
            return -1;
        sig.write(QByteArray::fromBase64(base64));
        content.write(data);
        // Closing flushes Qt's write buffers; openssl opens both files by name and would otherwise
        // read them short.
        sig.close();
        content.close();
        QProcess p;
        // The signature is detached, so the signed bytes go in through -content, and -binary keeps
        // openssl from translating line ends in them.
        p.start(QStringLiteral("openssl"),
                {"cms", "-verify", "-binary", "-inform", "DER", "-in", sig.fileName(), "-content",
                 content.fileName(), "-CAfile", store.caCert(), "-out", dir.filePath("out")});
        // A run that crashes, hangs for a minute or never starts gives -1, which cannot be
        // mistaken for an acceptance by openssl.
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit ? p.exitCode()
                                                                                  : -1;
    }

private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(store.setUp(&error), qPrintable(error));
        const QString softHsm = SoftTokenStore::softHsmModule();
        QVERIFY2(store.addToken(softHsm, "Токен 1", kSerial, kPin,
                                {"--cn", kOwner, "--org", "ФОП Коваль"}, &error),
                 qPrintable(error));
        // One media folder type: tokens are type 1.
        QVERIFY(QDir().mkpath(store.path("media/USB")));
        // Set here, before the first test, because both the started program and the form in this
        // process depend on the same folders and module.
        qputenv("QUILLBOX_KEY_MEDIA", store.path("media").toUtf8());
        qputenv("QUILLBOX_TRUST", store.path("ca").toUtf8());
        qputenv("QUILLBOX_PKCS11_MODULE", softHsm.toUtf8());
    }

    void programSignsWithTheToken() {
        Workplace place;
        const quint16 port = freePort();
        QProcess program;
        QVERIFY(startProgram(program, {"HTTPSERVER", QString::number(port), "TOKEN", "1"}));
        const QByteArray text = "Invoice 7, 100.00";

        QByteArray answer = talkWhenListening(port, signRequest(kPin, text), 30000);
        QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\n"), answer.left(300).constData());
        QCOMPARE(opensslVerify(body(answer), text), 0);

        answer = talkToPort(port, signRequest("0000", text));
        QVERIFY2(answer.startsWith("HTTP/1.1 203"), answer.left(300).constData());
        // The right PIN is sent again to show that one refused request does not spoil the next.
        answer = talkToPort(port, signRequest(kPin, text));
        QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\n"), answer.left(300).constData());

        // Taken out: no signature; put back: the next request signs again.
        QVERIFY(store.removeTokens());
        answer = talkToPort(port, signRequest(kPin, text));
        // The result is only remembered here and checked after restoreTokens: a failing QVERIFY
        // returns from the test at once and would leave the later tests without a token.
        const bool refusedWhileOut = answer.startsWith("HTTP/1.1 203");
        QVERIFY(store.restoreTokens());
        QVERIFY2(refusedWhileOut, answer.left(300).constData());
        answer = talkToPort(port, signRequest(kPin, text));
        QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\n"), answer.left(300).constData());
        QCOMPARE(opensslVerify(body(answer), text), 0);

        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(15000));
        // Exit code 0 after SIGTERM shows that the program shut itself down instead of being
        // killed by the signal.
        QCOMPARE(program.exitCode(), 0);
    }

    // The key tab on a token: the location shows the token, "Проверка" and "Данные ключа"
    // show its key, the media listing names it.
    void keyTabOnTheToken() {
        Workplace place;
        // The key file is empty because the key is on the token.
        place.presetKeyFile(QString(), kPin); // user 1's password is the PIN
        auto form = place.start({"TOKEN", "1"});
        QCOMPARE(control<QGroupBox>(form.get(), "GroupBox1")->title(),
                 QStringLiteral("Расположение ключа задано при запуске (Type=1 , Device=0)"));
        QCOMPARE(control<QComboBox>(form.get(), "TypeIndexComboBox")->currentText(),
                 QStringLiteral("(1,0) Аппаратный токен (PKCS#11) [Токен 1]"));

        control<QPushButton>(form.get(), "TestButton")->click();
        settleEngine(form.get());
        QStringList texts = journalTexts(form.get());
        QVERIFY2(texts.contains(QStringLiteral("Рег № ключа: ") + kSerial),
                 qPrintable(texts.join('\n')));
        QVERIFY(texts.contains(QStringLiteral("Ф.И.О      : ") + kOwner));
        QVERIFY(texts.contains(QStringLiteral("Организация: ФОП Коваль")));

        form->findChild<QAction*>(QStringLiteral("PopupMenu_ClearJournal"))->trigger();
        form->findChild<QAction*>(QStringLiteral("PopupMenu_ShowKeyData"))->trigger();
        settleEngine(form.get());
        // The first line is skipped and the other three must match exactly and in order. The
        // journal was cleared before, so lines from the "TestButton" click cannot satisfy this.
        QCOMPARE(journalTexts(form.get()).mid(1),
                 (QStringList{QStringLiteral("Рег № ключа: ") + kSerial,
                              QStringLiteral("Ф.И.О      : ") + kOwner,
                              QStringLiteral("Организация: ФОП Коваль")}));

        form->findChild<QAction*>(QStringLiteral("PopupMenu_ShowKeyList"))->trigger();
        settleEngine(form.get());
        texts = journalLines(form.get());
        // The listing counts from one while the start arguments count from zero: Type=1, Device=0
        // in the title above appears here as type 2, medium 1.
        QVERIFY(texts.contains(QStringLiteral("Тип 2   -   Аппаратный токен (PKCS#11)")));
        QVERIFY(texts.contains(QStringLiteral("               Носій  1   -   Токен 1")));
    }

    // The wrong PIN is stored as the user's password, so the test button has to try it. The
    // expected message separates a key that was read from a password that did not fit.
    void keyTestWithAWrongPin() {
        Workplace place;
        place.presetKeyFile(QString(), "0000");
        auto form = place.start({"TOKEN", "1"});
        control<QPushButton>(form.get(), "TestButton")->click();
        settleEngine(form.get());
        const QStringList texts = journalTexts(form.get());
        QVERIFY2(texts.contains(QStringLiteral(
                     "Цифровой Ключ считан успешно, но к данному ключу не подошел ни один из "
                     "паролей указанных в разделе авторизации.")),
                 qPrintable(texts.join('\n')));
    }
};

QTEST_MAIN(TestToken)
#include "tst_token.moc"
