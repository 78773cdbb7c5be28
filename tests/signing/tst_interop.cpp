// The engine's signatures against the openssl command, both ways: `openssl cms -verify`
// accepts what the engine signs, the engine accepts what `openssl cms -sign` signs with the
// same key, and one changed byte (or a signer from another certification centre) fails with
// the library's error. The keys and the certification centres are the eusign tests' fixture.
//
// One program on purpose: its cases are one check, the engine against the openssl command, seen
// both ways and with the failures it must catch, over the keys, PEM exports and engine that
// initTestCase prepares once.
#include "../eusign/fixture.h"
#include "SigningEngine.h"
#include "TestHost.h"

#include <QtTest>

#include <QDateTime>
#include <QFile>
#include <QMap>
#include <QStandardPaths>

#include <memory>

using quill::EuLibrary;
using quill::KeyOutcome;
using quill::OperationResult;
using quill::SigningEngine;

namespace {

// The variable the fixture hands key passwords through; openssl reads it with env:.
const char* const kPasswordVar = "QB_TEST_KEY_PASSWORD";

// Cyrillic text with a bare line feed: only a binary-mode signature covers it unchanged.
const QString kText = QStringLiteral("Рахунок № 17 від 01.02.2024\nСума: 1 250,00 грн. Привет!");

const QString kMismatch = QStringLiteral("Подпись не соответствует данным");
const QString kBadSigner = QStringLiteral("Сертификат подписчика не прошел проверку");

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The signer text's lines, "Name":"value" joined by CR LF, as name -> value.
QMap<QString, QString> infoLines(const QString& text) {
    QMap<QString, QString> lines;
    for (const QString& line : text.split(QStringLiteral("\r\n"))) {
        const qsizetype colon = line.indexOf(QStringLiteral("\":\""));
        if (line.startsWith(u'"') && line.endsWith(u'"') && colon > 0)
            lines.insert(line.mid(1, colon - 1), line.mid(colon + 3, line.size() - colon - 4));
    }
    return lines;
}

// The Time line in the neutral formats: date and long time, or the date alone at midnight.
QDateTime signingTime(const QString& value) {
    const QDateTime t = QDateTime::fromString(value, QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    return t.isValid() ? t
                       : QDateTime(QDate::fromString(value, QStringLiteral("dd.MM.yyyy")), QTime());
}

// One byte changed.
QByteArray flipped(QByteArray bytes, qsizetype at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

} // namespace

class TestInterop : public QObject {
    Q_OBJECT

    Fixture fx;
    EuLibrary table;
    QString password;
    QByteArray data; // the ANSI bytes LoadDataText loads for kText
    std::unique_ptr<TestHost> host;
    std::unique_ptr<SigningEngine> engine;

    int openssl(const QStringList& args) { return runCommand(QStringLiteral("openssl"), args); }

    // Exports a key file's certificate and private key as PEM files named after `name`.
    bool exportKey(const TestKey& key, const QString& name) {
        const QList<QPair<QString, QByteArray>> env = {{kPasswordVar, key.passwordUtf8}};
        const QStringList in = {"pkcs12", "-in", key.file, "-passin",
                                QStringLiteral("env:") + kPasswordVar};
        return runCommand("openssl", in + QStringList{"-clcerts", "-nokeys", "-out", pem(name)},
                          env) == 0 &&
               runCommand("openssl",
                          in + QStringList{"-nocerts", "-nodes", "-out", pem(name + "-key")},
                          env) == 0;
    }
    QString pem(const QString& name) const { return fx.path(name + QStringLiteral(".pem")); }

    // A signature of `data` made by the engine (signer "engine") or by openssl with the
    // exported PEM files of `signer`, as DER.
    QByteArray sign(const QString& signer, bool attached, const QStringList& extra = {}) {
        if (signer == QStringLiteral("engine")) {
            QString text;
            const OperationResult r =
                attached ? engine->SignInternal(&text) : engine->SignExternal(&text);
            if (!r.ok)
                qWarning() << r.message;
            // One line of Base64.
            const auto der = QByteArray::fromBase64Encoding(
                text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            return der && !text.contains(u'\n') ? *der : QByteArray();
        }
        QStringList args = {"cms", "-sign", "-binary", "-outform", "DER"};
        args << "-in" << fx.path("data.bin") << "-signer" << pem(signer) << "-inkey"
             << pem(signer + "-key") << "-out" << fx.path("openssl.der");
        if (attached)
            args << "-nodetach";
        args << extra;
        if (!writeFile(fx.path("data.bin"), data) || openssl(args) != 0)
            return QByteArray();
        return readFile(fx.path("openssl.der"));
    }

    // Verifies through the engine: detached over the loaded data, attached with its data
    // given back in `back`.
    OperationResult verify(bool attached, const QByteArray& der, QString* info, QByteArray* back) {
        const QString text = QString::fromLatin1(der.toBase64());
        return attached ? engine->UnSignInternal(text, back, info)
                        : engine->UnSignExternal(text, info);
    }

private slots:
    void initTestCase() {
        // CTest names the built library; run by hand without it, there is nothing to load.
        if (qEnvironmentVariableIsEmpty("QUILLBOX_EUSIGN"))
            QFAIL("QUILLBOX_EUSIGN is not set");
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty(),
                 "the openssl command is not on PATH");
        QString why;
        QVERIFY2(loadEuLibrary(quill::defaultEuLibraryPath(), &table, &why), qPrintable(why));
        QVERIFY2(fx.setUp(&why), qPrintable(why));
        qputenv("QUILLBOX_TRUST", QFile::encodeName(fx.trustDir));
        QVERIFY(exportKey(fx.full, QStringLiteral("full")));
        QVERIFY(exportKey(fx.foreign, QStringLiteral("foreign")));
        // The certification centre's own key, and keys it issued with a key usage of choice.
        QVERIFY(QFile::copy(fx.caDir + QStringLiteral("/ca.pem"), pem("ca")));
        QVERIFY(QFile::copy(fx.caDir + QStringLiteral("/ca-key.pem"), pem("ca-key")));
        for (const auto& [name, usage] :
             {std::pair{"agreement", "keyAgreement"}, std::pair{"signing", "digitalSignature"},
              std::pair{"rsa", "digitalSignature"},
              std::pair{"nonrepudiation", "nonRepudiation"}}) {
            const QString n = QString::fromLatin1(name);
            QVERIFY(writeFile(fx.path(n + ".ext"),
                              QByteArray("basicConstraints=CA:FALSE\nkeyUsage=critical,") + usage +
                                  "\n"));
            const QStringList genkey = n == QStringLiteral("rsa")
                                           ? QStringList{"genpkey", "-algorithm", "RSA", "-pkeyopt",
                                                         "rsa_keygen_bits:2048"}
                                           : QStringList{"genpkey", "-algorithm", "EC", "-pkeyopt",
                                                         "ec_paramgen_curve:P-256"};
            QCOMPARE(openssl(genkey + QStringList{"-out", pem(n + "-key")}), 0);
            QCOMPARE(openssl({"req", "-new", "-key", pem(n + "-key"), "-subj", "/CN=" + n, "-out",
                              fx.path(n + ".csr")}),
                     0);
            QCOMPARE(openssl({"x509", "-req", "-in", fx.path(n + ".csr"), "-CA", pem("ca"),
                              "-CAkey", pem("ca-key"), "-set_serial", "4242", "-days", "30",
                              "-extfile", fx.path(n + ".ext"), "-out", pem(n)}),
                     0);
        }
        password = QString::fromUtf8(fx.full.passwordUtf8);
        data = toAnsi(kText);
        QCOMPARE(data.size(), kText.size()); // one byte per character: not UTF-8
    }

    void init() {
        host = std::make_unique<TestHost>();
        host->location.keyFileName = fx.full.file;
        engine = std::make_unique<SigningEngine>(table, *host);
        QCOMPARE(engine->OpenKeyForRequest(password), KeyOutcome::KeyReady);
        engine->LoadDataText(kText);
        QCOMPARE(engine->loadedData(), data);
    }
    void cleanup() {
        if (engine)
            engine->finalizeLibrary(); // the library is one per process
        engine.reset();
        host.reset();
    }

    void opensslVerifiesEngineSignatures_data() {
        QTest::addColumn<bool>("attached");
        QTest::addColumn<QString>("caDir");
        QTest::addColumn<bool>("otherContent"); // detached: one byte of the data changed
        QTest::addColumn<bool>("accepted");
        const QString demo = fx.caDir, foreign = fx.foreignCaDir;
        QTest::newRow("detached") << false << demo << false << true;
        QTest::newRow("attached") << true << demo << false << true;
        QTest::newRow("detached, other data") << false << demo << true << false;
        QTest::newRow("detached, another centre") << false << foreign << false << false;
        QTest::newRow("attached, another centre") << true << foreign << false << false;
    }
    void opensslVerifiesEngineSignatures() {
        QFETCH(bool, attached);
        QFETCH(QString, caDir);
        QFETCH(bool, otherContent);
        QFETCH(bool, accepted);
        const QByteArray der = sign(QStringLiteral("engine"), attached);
        QVERIFY(!der.isEmpty());
        QVERIFY(writeFile(fx.path("engine.der"), der));
        QVERIFY(writeFile(fx.path("content.bin"), otherContent ? flipped(data, 3) : data));
        QFile::remove(fx.path("out.bin"));
        // -cades: the signing-certificate attribute must name the signer.
        QStringList args = {"cms", "-verify", "-cades", "-binary", "-inform", "DER"};
        args << "-in" << fx.path("engine.der") << "-CAfile" << caDir + "/ca.pem"
             << "-out" << fx.path("out.bin");
        if (!attached)
            args << "-content" << fx.path("content.bin");
        const int rc = openssl(args);
        QVERIFY(rc >= 0);
        QCOMPARE(rc == 0, accepted);
        if (accepted)
            QCOMPARE(readFile(fx.path("out.bin")), data);
    }

    void engineVerifiesOpensslSignatures_data() {
        QTest::addColumn<bool>("attached");
        QTest::newRow("detached") << false;
        QTest::newRow("attached") << true;
    }
    void engineVerifiesOpensslSignatures() {
        QFETCH(bool, attached);
        // The engine's own signature of the same form gives the reference text.
        QString own, info;
        QByteArray back;
        OperationResult r = verify(attached, sign(QStringLiteral("engine"), attached), &own, &back);
        QVERIFY2(r.ok, qPrintable(r.message));

        const QByteArray der = sign(QStringLiteral("full"), attached);
        QVERIFY(!der.isEmpty());
        back.clear();
        if (attached) // the data must come out of the signature, not the loaded buffer
            engine->LoadDataText(QStringLiteral("інші дані"));
        const QDateTime now = QDateTime::currentDateTime();
        r = verify(attached, der, &info, &back);
        QVERIFY2(r.ok, qPrintable(r.message));
        if (attached)
            QCOMPARE(back, data);
        QVERIFY2(info.count(QStringLiteral("\r\n")) == 19 && !info.endsWith(u'\n'),
                 qPrintable(info));

        const QMap<QString, QString> lines = infoLines(info);
        const QList<QPair<QString, QString>> expected = {
            {"Serial", "A1B2C"},
            {"IssuerCN", "Тестовый ЦСК"},
            {"SubjectCN", "Сидоренко Анна Петровна"},
            {"SubjectOrg", "ООО \"Порт\""},
            {"SubjectOrgUnit", "Бухгалтерия"},
            {"SubjectTitle", "Главный бухгалтер"},
            {"SubjectState", "Одесская область"},
            {"SubjectLocality", "Одесса"},
            {"SubjectFullName", "Сидоренко Анна Петровна"},
            {"SubjectEMail", "anna@example.com"},
            {"SubjectEDRPOUCode", "12345678"},
            {"SubjectDRFOCode", "1234567890"},
            {"bTime", "true"},
            {"bTimeStamp", "false"},
        };
        for (const auto& [name, value] : expected)
            QCOMPARE(lines.value(name, QStringLiteral("(no line)")), value);
        // Every line but the time is the one of the engine's own signature.
        QMap<QString, QString> reference = infoLines(own);
        QCOMPARE(reference.size(), 20);
        QCOMPARE(lines.keys(), reference.keys());
        reference.remove(QStringLiteral("Time"));
        for (auto it = reference.cbegin(); it != reference.cend(); ++it)
            QCOMPARE(lines.value(it.key()), it.value());
        // openssl writes UTC; the text shows local time, within the test's run.
        const QDateTime when = signingTime(lines.value(QStringLiteral("Time")));
        QVERIFY2(when.isValid(), qPrintable(lines.value(QStringLiteral("Time"))));
        QVERIFY2(qAbs(when.secsTo(now)) < 300, qPrintable(lines.value(QStringLiteral("Time"))));
    }

    // Signatures that check mathematically but that a careful verifier refuses, made by the
    // openssl command, beside the same kinds that pass.
    void verificationPolicy_data() {
        QTest::addColumn<QString>("signer");
        QTest::addColumn<bool>("attached");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<bool>("laterDigestInAlgorithm"); // ecdsa-with-SHA256 made -SHA384
        QTest::addColumn<quint32>("code");                // 0: accepted
        QTest::addColumn<QString>("description");
        const QString weak = QStringLiteral(
            "Подпись сделана с алгоритмом хэширования MD5 или SHA-1, который не допускается");
        const QStringList none;
        QTest::newRow("SHA-1, detached")
            << "full" << false << QStringList{"-md", "sha1"} << false << 48u << weak;
        QTest::newRow("SHA-1, attached")
            << "full" << true << QStringList{"-md", "sha1"} << false << 48u << weak;
        QTest::newRow("MD5, RSA key")
            << "rsa" << false << QStringList{"-md", "md5"} << false << 48u << weak;
        QTest::newRow("SHA-256, RSA key accepted")
            << "rsa" << false << none << false << 0u << QString();
        QTest::newRow("SHA-384 accepted")
            << "full" << false << QStringList{"-md", "sha384"} << false << 0u << QString();
        QTest::newRow("the certification centre's own key")
            << "ca" << false << none << false << 49u
            << QStringLiteral(
                   "Подпись сделана ключом центра сертификации, а не ключом пользователя");
        QTest::newRow("key usage keyAgreement only")
            << "agreement" << false << none << false << 50u
            << QStringLiteral("Сертификат подписчика не разрешает электронную подпись");
        QTest::newRow("key usage digitalSignature")
            << "signing" << false << none << false << 0u << QString();
        QTest::newRow("key usage nonRepudiation")
            << "nonrepudiation" << true << none << false << 0u << QString();
        QTest::newRow("signature algorithm naming another digest")
            << "full" << false << none << true << 51u
            << QStringLiteral("Алгоритм подписи не соответствует ключу подписчика");
    }
    void verificationPolicy() {
        QFETCH(QString, signer);
        QFETCH(bool, attached);
        QFETCH(QStringList, extra);
        QFETCH(bool, laterDigestInAlgorithm);
        QFETCH(quint32, code);
        QFETCH(QString, description);
        QByteArray der = sign(signer, attached, extra);
        QVERIFY(!der.isEmpty());
        if (laterDigestInAlgorithm) {
            // The signer's algorithm follows the certificate: the last ecdsa-with-SHA256.
            const QByteArray oid("\x06\x08\x2a\x86\x48\xce\x3d\x04\x03\x02", 10);
            const qsizetype at = der.lastIndexOf(oid);
            QVERIFY(at > 0);
            der[at + 9] = '\x03';
        }
        QString info = QStringLiteral("untouched");
        QByteArray back;
        const OperationResult r = verify(attached, der, &info, &back);
        if (code == 0) {
            QVERIFY2(r.ok, qPrintable(r.message));
            const QString cn = signer == QStringLiteral("full")
                                   ? QStringLiteral("Сидоренко Анна Петровна")
                                   : signer;
            QVERIFY2(info.contains(QStringLiteral("\"SubjectCN\":\"") + cn + u'"'),
                     qPrintable(info));
            return;
        }
        QVERIFY(!r.ok);
        QCOMPARE(r.code, code);
        QCOMPARE(r.description, description);
        QCOMPARE(r.message, QStringLiteral("Ошибка при вызове %1() : %2 : %3")
                                .arg(attached ? "EUVerifyDataInternal" : "EUVerifyDataEnd")
                                .arg(code)
                                .arg(description));
        QCOMPARE(info, QStringLiteral("untouched"));
    }

    void changedByteFails_data() {
        QTest::addColumn<QString>("signer"); // "engine", or the openssl signer's PEM name
        QTest::addColumn<bool>("attached");
        QTest::addColumn<QString>("change"); // "data", "signature" or "none"
        QTest::addColumn<QString>("function");
        QTest::addColumn<quint32>("code");
        QTest::addColumn<QString>("description");
        const QString end = QStringLiteral("EUVerifyDataEnd");
        const QString internal = QStringLiteral("EUVerifyDataInternal");
        for (const QString& signer : {QStringLiteral("engine"), QStringLiteral("full")}) {
            const QString by = signer == QStringLiteral("engine") ? "engine" : "openssl";
            QTest::addRow("%s, detached, data", qPrintable(by))
                << signer << false << "data" << end << 43u << kMismatch;
            QTest::addRow("%s, detached, signature", qPrintable(by))
                << signer << false << "signature" << end << 43u << kMismatch;
            QTest::addRow("%s, attached, data", qPrintable(by))
                << signer << true << "data" << internal << 43u << kMismatch;
            QTest::addRow("%s, attached, signature", qPrintable(by))
                << signer << true << "signature" << internal << 43u << kMismatch;
        }
        QTest::newRow("openssl, detached, another centre's signer")
            << "foreign" << false << "none" << end << 44u << kBadSigner;
        QTest::newRow("openssl, attached, another centre's signer")
            << "foreign" << true << "none" << internal << 44u << kBadSigner;
    }
    void changedByteFails() {
        QFETCH(QString, signer);
        QFETCH(bool, attached);
        QFETCH(QString, change);
        QFETCH(QString, function);
        QFETCH(quint32, code);
        QFETCH(QString, description);
        const QByteArray der = sign(signer, attached);
        QVERIFY(!der.isEmpty());
        QString info;
        QByteArray back;
        QByteArray changed = der;
        if (change != QStringLiteral("none")) {
            // Unchanged, it verifies: the failure below is the changed byte's.
            const OperationResult r = verify(attached, der, &info, &back);
            QVERIFY2(r.ok, qPrintable(r.message));
        }
        if (change == QStringLiteral("signature")) {
            // No unsigned attributes: the signature value ends the DER.
            changed = flipped(der, der.size() - 1);
        } else if (change == QStringLiteral("data") && attached) {
            const qsizetype at = der.indexOf(data);
            QVERIFY(at > 0);
            changed = flipped(der, at + 3);
        } else if (change == QStringLiteral("data")) {
            QString other = kText;
            other[3] = QChar(u'Ф');
            engine->LoadDataText(other);
            QCOMPARE(engine->loadedData().size(), data.size());
        }
        info = QStringLiteral("untouched");
        back = "untouched";
        const OperationResult r = verify(attached, changed, &info, &back);
        QVERIFY(!r.ok);
        QCOMPARE(r.code, code);
        QCOMPARE(engine->lastLibraryError(), code);
        QCOMPARE(r.description, description);
        QCOMPARE(r.message, QStringLiteral("Ошибка при вызове %1() : %2 : %3")
                                .arg(function)
                                .arg(code)
                                .arg(description));
        QCOMPARE(info, QStringLiteral("untouched"));
        QCOMPARE(back, QByteArray("untouched"));
    }
};

int main(int argc, char** argv) {
    // The signer text's time follows the regional formats; the test expects the neutral ones.
    qputenv("LC_ALL", "C.UTF-8");
    qputenv("QUILLBOX_CODEPAGE", "WINDOWS-1251");
    QCoreApplication app(argc, argv);
    TestInterop t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_interop.moc"
