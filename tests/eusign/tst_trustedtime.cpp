// Time-stamps on signatures and certificate status, against the real `openssl ts` and
// `openssl ocsp` peers misbehaving as real ones do.
#include "librarytest.h"
#include "netpeers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QtTest>

#include <cstring>
#include <memory>
#include <thread>

#include <openssl/cms.h>

namespace {

const QByteArray kMinimalSerial = "05";

QString errorText(uint32_t code) {
    return fromAnsi(EUGetErrorDesc(code));
}

// The signature value of the first SignerInfo and its token, DER.
bool partsOf(const QByteArray& der, QByteArray* signature, QByteArray* token) {
    auto cms = parseCms(der);
    CMS_SignerInfo* si =
        cms ? sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0) : nullptr;
    if (!si)
        return false;
    const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
    *signature = QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                            ASN1_STRING_length(value));
    const int at = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1);
    X509_ATTRIBUTE* attr = at >= 0 ? CMS_unsigned_get_attr(si, at) : nullptr;
    const ASN1_TYPE* t = attr ? X509_ATTRIBUTE_get0_type(attr, 0) : nullptr;
    if (!t || t->type != V_ASN1_SEQUENCE)
        return false;
    *token = QByteArray(reinterpret_cast<const char*>(t->value.sequence->data),
                        t->value.sequence->length);
    return true;
}

// der with its first SignerInfo's token replaced by token.
QByteArray withToken(const QByteArray& der, const QByteArray& token) {
    auto cms = parseCms(der);
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    const int at = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1);
    X509_ATTRIBUTE_free(CMS_unsigned_delete_attr(si, at));
    CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE,
                                  token.constData(), int(token.size()));
    QByteArray out;
    quill::openssl::derOf(cms.get(), i2d_CMS_ContentInfo, out);
    return out;
}

QDateTime timeOf(const EU_SYSTEMTIME& t) {
    return QDateTime(QDate(t.wYear, t.wMonth, t.wDay), QTime(t.wHour, t.wMinute, t.wSecond));
}

} // namespace

class TestTrustedTime : public LibraryTest {
    Q_OBJECT

    std::unique_ptr<TsaPeer> tsa;
    std::unique_ptr<OcspPeer> ocsp;
    std::unique_ptr<EnvOverride> deployment;
    int deployments = 0;

    bool peers() {
        if (!tsa) {
            tsa = std::make_unique<TsaPeer>(fx.caDir, fx.path("tsa"));
            ocsp = std::make_unique<OcspPeer>(fx.caDir, fx.foreignCaDir, fx.path("ocsp"));
        }
        tsa->fault = TsaPeer::None;
        tsa->http().stallMs = 0;
        ocsp->fault = OcspPeer::None;
        ocsp->http().stallMs = 0;
        return tsa->ready();
    }

    // A deployment file of its own per setting: the library reads one again when it changes.
    void deploy(const QString& tsp, const QString& ocspUrl, int timeoutMs = 5000) {
        const QString file = fx.path(QString("deployment-%1.ini").arg(++deployments));
        QByteArray text = "[servers]\nPrimary=http://127.0.0.1:1/\n[signing]\n";
        if (!tsp.isEmpty())
            text += "TspAddress=" + tsp.toUtf8() + "\n";
        if (!ocspUrl.isEmpty())
            text += "OcspAddress=" + ocspUrl.toUtf8() + "\n";
        text += "NetworkTimeout=" + QByteArray::number(timeoutMs) + "\n";
        QVERIFY(writeAll(file, text));
        deployment.reset(); // restores the variable before it is set anew
        deployment = std::make_unique<EnvOverride>("QUILLBOX_DEPLOYMENT", QFile::encodeName(file));
    }

    // An address where nothing listens.
    QString deadAddress() {
        LoopbackHttp closed("text/plain", [](const QByteArray&) { return QByteArray(); });
        return closed.url(); // closed when it goes out of scope
    }

private slots:
    void cleanup() {
        deployment.reset();
        EUFinalize();
    }

    void signaturesCarryACheckedToken_data() {
        QTest::addColumn<bool>("detached");
        QTest::newRow("external") << true;
        QTest::newRow("internal") << false;
    }
    void signaturesCarryACheckedToken() {
        QFETCH(bool, detached);
        QVERIFY(peers());
        deploy(tsa->url(), QString());
        QCOMPARE(readFile(fx.minimal, nullptr), 0u);
        const QByteArray data = "Накладная 7";
        Signature s = detached ? signDetached({data}) : signInternal(data);
        QCOMPARE(s.rc, 0u);

        EU_SIGN_INFO info{};
        QCOMPARE(detached ? verifyDetached(s.text, data, &info)
                          : verifyInternal(s.text, nullptr, &info),
                 0u);
        QCOMPARE(info.bTimeStamp, 1u);
        QCOMPARE(info.bTime, 1u);
        QVERIFY(qAbs(timeOf(info.Time).secsTo(QDateTime::currentDateTime())) < 120);
        EUFreeSignInfo(&info);

        // openssl accepts the signature, and the token over its signature value.
        QByteArray signature, token;
        QVERIFY(partsOf(s.der, &signature, &token));
        const QString sig = fx.path("ts.p7s"), content = fx.path("ts.txt"),
                      value = fx.path("ts.sig"), tok = fx.path("ts.tst");
        QVERIFY(writeAll(sig, s.der) && writeAll(content, data) && writeAll(value, signature) &&
                writeAll(tok, token));
        QCOMPARE(opensslVerify(sig, fx.caDir + "/ca.pem", fx.path("ts.out"),
                               detached ? content : QString()),
                 0);
        QCOMPARE(runCommand("openssl", {"ts", "-verify", "-token_in", "-in", tok, "-data", value,
                                        "-CAfile", fx.caDir + "/ca.pem"}),
                 0);
    }

    void noTokenNoSignature_data() {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<bool>("down");
        QTest::addColumn<QString>("reason");
        QTest::newRow("down") << int(TsaPeer::None) << 0 << true << "сервер недоступен";
        QTest::newRow("slow") << int(TsaPeer::None) << 3000 << false << "не ответил за 1000 мс";
        QTest::newRow("rejection") << int(TsaPeer::Reject) << 0 << false << "отказала";
        QTest::newRow("other nonce") << int(TsaPeer::OtherNonce) << 0 << false << "nonce";
        QTest::newRow("other imprint")
            << int(TsaPeer::OtherImprint) << 0 << false << "не на эту подпись";
        QTest::newRow("no time-stamping purpose")
            << int(TsaPeer::NoPurpose) << 0 << false << "сертификат службы";
    }
    void noTokenNoSignature() {
        QFETCH(int, fault);
        QFETCH(int, stallMs);
        QFETCH(bool, down);
        QFETCH(QString, reason);
        QVERIFY(peers());
        tsa->fault = fault;
        tsa->http().stallMs = stallMs;
        deploy(down ? deadAddress() : tsa->url(), QString(), 1000);
        QCOMPARE(readFile(fx.minimal, nullptr), 0u);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(signInternal("x").rc, 52u);
        QCOMPARE(signDetached({"x"}).rc, 52u);
        QVERIFY2(clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));
        const QString text = errorText(52);
        QVERIFY2(text.startsWith("Ошибка получения метки времени: ") && text.contains(reason),
                 qPrintable(text));
    }

    void tokenOverOtherSignatureIsRefused() {
        QVERIFY(peers());
        deploy(tsa->url(), QString());
        QCOMPARE(readFile(fx.minimal, nullptr), 0u);
        Signature a = signInternal("first"), b = signInternal("second");
        QCOMPARE(a.rc, 0u);
        QCOMPARE(b.rc, 0u);
        QByteArray signature, tokenOfB;
        QVERIFY(partsOf(b.der, &signature, &tokenOfB));
        const QByteArray swapped = withToken(a.der, tokenOfB);
        QVERIFY(!swapped.isEmpty());
        EU_SIGN_INFO info{};
        QCOMPARE(verifyInternal(swapped.toBase64(), nullptr, &info), 53u);
        QCOMPARE(info.bFilled, 0u);
        QCOMPARE(errorText(53), QString("Метка времени в подписи не прошла проверку"));
        // The untouched one still verifies.
        QCOMPARE(verifyInternal(a.text, nullptr, &info), 0u);
        EUFreeSignInfo(&info);
    }

    void ocspStatusOnVerification_data() {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<bool>("down");
        QTest::addColumn<QByteArray>("index"); // V, R or nothing (unknown)
        QTest::addColumn<uint>("code");
        QTest::addColumn<QString>("text");
        const int none = OcspPeer::None;
        QTest::newRow("good") << none << 0 << false << QByteArray("V") << 0u << QString();
        QTest::newRow("revoked") << none << 0 << false << QByteArray("R") << 54u
                                 << "Сертификат подписанта отозван: ";
        QTest::newRow("unknown") << none << 0 << false << QByteArray() << 55u << "не знает";
        QTest::newRow("down") << none << 0 << true << QByteArray("V") << 55u << "недоступен";
        QTest::newRow("slow") << none << 3000 << false << QByteArray("V") << 55u
                              << "не ответил за 1000 мс";
        QTest::newRow("tryLater") << int(OcspPeer::TryLater) << 0 << false << QByteArray("V") << 55u
                                  << "trylater";
        QTest::newRow("broken signature")
            << int(OcspPeer::Corrupt) << 0 << false << QByteArray("V") << 55u << "подпись ответа";
        QTest::newRow("stranger signs")
            << int(OcspPeer::Stranger) << 0 << false << QByteArray("V") << 55u << "подпись ответа";
        QTest::newRow("stale") << int(OcspPeer::Stale) << 0 << false << QByteArray("V") << 55u
                               << "устарел";
        QTest::newRow("nonce changed")
            << int(OcspPeer::OtherNonce) << 0 << false << QByteArray("V") << 55u << "nonce";
    }
    void ocspStatusOnVerification() {
        QFETCH(int, fault);
        QFETCH(int, stallMs);
        QFETCH(bool, down);
        QFETCH(QByteArray, index);
        QFETCH(uint, code);
        QFETCH(QString, text);
        QVERIFY(peers());
        // Signed while no status is asked for; verified with the responder configured.
        QCOMPARE(readFile(fx.minimal, nullptr), 0u);
        Signature s = signInternal("status");
        QCOMPARE(s.rc, 0u);
        EUFinalize();
        QCOMPARE(EUInitialize(), 0u);
        const QDateTime revokedAt = QDateTime::currentDateTimeUtc().addSecs(-3600);
        ocsp->setStatus(kMinimalSerial, index.isEmpty() ? 0 : index[0], revokedAt);
        ocsp->fault = fault;
        ocsp->http().stallMs = stallMs;
        deploy(QString(), down ? deadAddress() : ocsp->url(), 1000);
        EU_SIGN_INFO info{};
        QCOMPARE(verifyInternal(s.text, nullptr, &info), code);
        QCOMPARE(info.bFilled, code == 0 ? 1u : 0u);
        EUFreeSignInfo(&info);
        if (code == 54)
            QCOMPARE(errorText(54), "Сертификат подписанта отозван: " +
                                        revokedAt.toString("dd.MM.yyyy HH:mm:ss") + " UTC");
        else if (code != 0)
            QVERIFY2(errorText(code).startsWith("Не удалось получить статус сертификата: ") &&
                         errorText(code).contains(text, Qt::CaseInsensitive),
                     qPrintable(errorText(code)));
    }

    void goodAnswersAreKeptAndTheCertificatesAddressServes() {
        QVERIFY(peers());
        IssueOptions withAia;
        withAia.cn = "Named responder";
        withAia.ocspUrl = ocsp->url().toUtf8();
        IssuedCert cert;
        QVERIFY(issueCert(fx.caDir, fx.path("aia"), "aia", 0x2A1, withAia, cert));
        ocsp->setStatus(cert.serialHex, 'V');
        // No OcspAddress: the certificate's own authorityInfoAccess is asked, once while its
        // answer holds, by the key's read and both verifications.
        deploy(QString(), QString());
        const int before = ocsp->http().requests;
        QCOMPARE(
            EUReadPrivateKeyFile(QFile::encodeName(cert.p12File).constData(), "secret", nullptr),
            0u);
        Signature s = signInternal("aia");
        QCOMPARE(s.rc, 0u);
        EU_SIGN_INFO info{};
        QCOMPARE(verifyInternal(s.text, nullptr, &info), 0u);
        QCOMPARE(verifyInternal(s.text, nullptr, &info), 0u);
        EUFreeSignInfo(&info);
        QCOMPARE(ocsp->http().requests - before, 1);
        // A revocation is learnt once the kept answer is forgotten (a new session here).
        ocsp->setStatus(cert.serialHex, 'R', QDateTime::currentDateTimeUtc().addSecs(-60));
        EUFinalize();
        QCOMPARE(EUInitialize(), 0u);
        QCOMPARE(verifyInternal(s.text, nullptr, &info), 54u);
    }

    void revocationLists_data() {
        QTest::addColumn<bool>("listed");
        QTest::addColumn<bool>("expired");
        QTest::addColumn<bool>("pem");
        QTest::addColumn<bool>("ocspDown");
        QTest::addColumn<uint>("code");
        QTest::newRow("revoked, PEM") << true << false << true << false << 54u;
        QTest::newRow("current, not listed, DER") << false << false << false << false << 0u;
        QTest::newRow("expired") << false << true << true << false << 55u;
        QTest::newRow("responder down, list current") << false << false << true << true << 0u;
        QTest::newRow("responder down, revoked") << true << false << false << true << 54u;
    }
    void revocationLists() {
        QFETCH(bool, listed);
        QFETCH(bool, expired);
        QFETCH(bool, pem);
        QFETCH(bool, ocspDown);
        QFETCH(uint, code);
        QCOMPARE(readFile(fx.minimal, nullptr), 0u);
        Signature s = signInternal("listed");
        QCOMPARE(s.rc, 0u);
        EUFinalize();
        QCOMPARE(EUInitialize(), 0u);
        const QString trust = fx.path(QString("trust-crl-%1").arg(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(trust));
        QFile::remove(trust + "/ca.pem");
        QVERIFY(QFile::copy(fx.caDir + "/ca.pem", trust + "/ca.pem"));
        QList<QPair<QByteArray, QDateTime>> revoked = {
            {"0BAD", QDateTime::currentDateTimeUtc().addDays(-1)}};
        if (listed)
            revoked.append({kMinimalSerial, QDateTime::currentDateTimeUtc().addDays(-2)});
        QVERIFY(writeCrl(fx.caDir, trust + "/centre.crl", revoked, expired, pem));
        EnvOverride trustEnv("QUILLBOX_TRUST", QFile::encodeName(trust));
        deploy(QString(), ocspDown ? deadAddress() : QString(), 1000);
        EU_SIGN_INFO info{};
        QCOMPARE(verifyInternal(s.text, nullptr, &info), code);
        EUFreeSignInfo(&info);
        if (code == 55)
            QVERIFY2(errorText(55).contains("устарел"), qPrintable(errorText(55)));
    }

    // With a good token, what happened to the certificate after it does not count.
    void tokenOutlivesLaterRevocationAndExpiry_data() {
        QTest::addColumn<bool>("stamped");
        QTest::addColumn<int>("revokedAfterSeconds"); // from now; 0: not revoked
        QTest::addColumn<uint>("code");
        QTest::newRow("expired since, stamped") << true << 0 << 0u;
        QTest::newRow("expired since, no token") << false << 0 << 44u;
        QTest::newRow("revoked after the token") << true << 2 << 0u;
        QTest::newRow("revoked before the token") << true << -3600 << 54u;
    }
    void tokenOutlivesLaterRevocationAndExpiry() {
        QFETCH(bool, stamped);
        QFETCH(int, revokedAfterSeconds);
        QFETCH(uint, code);
        QVERIFY(peers());
        IssueOptions shortLived;
        shortLived.cn = "Short-lived";
        shortLived.validSeconds = 3;
        IssuedCert cert;
        static long serial = 0x3000;
        QVERIFY(issueCert(fx.caDir, fx.path("short"), QString("short-%1").arg(serial), serial,
                          shortLived, cert));
        ++serial;
        deploy(stamped ? tsa->url() : QString(), QString());
        QCOMPARE(
            EUReadPrivateKeyFile(QFile::encodeName(cert.p12File).constData(), "secret", nullptr),
            0u);
        Signature s = signInternal("then");
        QCOMPARE(s.rc, 0u);
        const QDateTime signedAt = QDateTime::currentDateTimeUtc();
        EUFinalize();
        QCOMPARE(EUInitialize(), 0u);
        if (revokedAfterSeconds != 0) {
            ocsp->setStatus(cert.serialHex, 'R', signedAt.addSecs(revokedAfterSeconds));
            deploy(QString(), ocsp->url());
        } else {
            deploy(QString(), QString());
        }
        QTest::qWait(4000); // past the certificate's end
        EU_SIGN_INFO info{};
        QCOMPARE(verifyInternal(s.text, nullptr, &info), code);
        if (code == 0) {
            QCOMPARE(info.bTimeStamp, 1u);
            QVERIFY(qAbs(timeOf(info.Time).toUTC().secsTo(signedAt)) < 5);
        }
        EUFreeSignInfo(&info);
    }

    void ownKeyStatusIsCheckedWhenRead_data() {
        QTest::addColumn<char>("state");
        QTest::addColumn<bool>("media");
        QTest::addColumn<uint>("code");
        QTest::newRow("good file") << 'V' << false << 0u;
        QTest::newRow("good on media") << 'V' << true << 0u;
        QTest::newRow("revoked file") << 'R' << false << 54u;
        QTest::newRow("revoked on media") << 'R' << true << 54u;
        QTest::newRow("unknown") << char(0) << false << 55u;
    }
    void ownKeyStatusIsCheckedWhenRead() {
        QFETCH(char, state);
        QFETCH(bool, media);
        QFETCH(uint, code);
        QVERIFY(peers());
        ocsp->setStatus(kMinimalSerial, state, QDateTime::currentDateTimeUtc().addSecs(-60));
        deploy(QString(), ocsp->url());
        // The minimal key is z.jsk on USB/3-jsk: types and devices in byte order.
        EU_KEY_MEDIA m{};
        m.dwTypeIndex = 0;
        m.dwDevIndex = 2;
        std::strcpy(m.szPassword, "secret");
        EU_CERT_OWNER_INFO owner{};
        const int before = ocsp->http().requests;
        const auto read = [&] {
            return media ? EUReadPrivateKey(&m, &owner) : readFile(fx.minimal, &owner);
        };
        QCOMPARE(read(), code);
        QCOMPARE(EUIsPrivateKeyReaded(), code == 0 ? 1u : 0u);
        QCOMPARE(owner.bFilled, code == 0 ? 1u : 0u);
        if (code == 0) {
            QCOMPARE(field(owner.pszSerial), QString("5"));
            // A re-read while the answer holds goes to no one.
            QCOMPARE(read(), 0u);
            QCOMPARE(ocsp->http().requests - before, 1);
        } else {
            QCOMPARE(signInternal("x").rc, 32u);
            QVERIFY(errorText(code).contains(code == 54 ? "отозван" : "статус"));
        }
    }
};

int runTrustedTimeTests(int argc, char** argv) {
    TestTrustedTime t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_trustedtime.moc"
