// Time-stamps on signatures and certificate status, against the real `openssl ts` and
// `openssl ocsp` peers misbehaving as real ones do.
#include "ManualExample.h"
#include "SignatureToken.h"
#include "centrepeers.h"
#include "librarytest.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QtTest>

#include "FreePort.h"

#include <cstring>
#include <memory>
#include <thread>

#include <openssl/cms.h>

// Runs the library against local time-stamp and OCSP servers that can be told to answer properly,
// wrongly, late or not at all, and checks the codes, error texts, records and service notes that
// come out. A test starts the peers, writes a deployment file naming their addresses, then reads a
// key, signs or verifies. The deployment file is reached through an environment variable, so it
// has to be in place before the call it is meant for. The library keeps status answers and
// remembers which address last answered; closing it forgets the held key and the kept answers, so
// where a test closes it decides what the next call still knows.
Q_DECLARE_METATYPE(quill::test::OcspBehaviour)
Q_DECLARE_METATYPE(quill::test::TsaBehaviour)

namespace {

using quill::test::OcspBehaviour;
using quill::test::OcspFront;
using quill::test::TsaBehaviour;
using quill::test::TsaServer;

// The T and Z of the pattern are plain letters and convert nothing, so toUTC() has to come first:
// a local 14:00 would otherwise be written as 14:00Z, whatever the zone.
QString utc(const QDateTime& when) {
    return when.toUTC().toString("yyyy-MM-ddTHH:mm:ssZ");
}

// For 52, 54 and 55 the text carries details of the latest failure, such as the reason, the
// address or the time of revocation. It is therefore fetched after the failing call and before
// another one can replace it.
QString errorText(uint32_t code) {
    return fromAnsi(EUGetErrorDesc(code));
}

// der with its first SignerInfo's token replaced by token.
QByteArray withToken(const QByteArray& der, const QByteArray& token) {
    auto cms = parseCms(der);
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    const int at = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1);
    // Deleting only takes the attribute out of the signer and hands it over, so it is freed here.
    // It must go before the new one is added, or the signer would carry two tokens.
    X509_ATTRIBUTE_free(CMS_unsigned_delete_attr(si, at));
    // Given a real length, the call copies that many raw bytes, which have to be the token's
    // complete DER. The signature value is untouched, as unsigned attributes are not covered by
    // it.
    CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE,
                                  token.constData(), int(token.size()));
    QByteArray out;
    quill::openssl::derOf(cms.get(), i2d_CMS_ContentInfo, out);
    return out;
}

// Requests the good peers have served since it was made.
struct MisbehavingPeerCounts {
    // Members are set in the order of their declaration, not of this list. start is declared after
    // the pointers, so sum() finds them filled; moved ahead of them, it would read pointers not
    // yet set.
    MisbehavingPeerCounts(TsaServer* a, TsaServer* b, OcspFront* c, OcspFront* d)
        : a(a), b(b), c(c), d(d), start(sum()) {}
    int served() const { return sum() - start; }

private:
    // Adds up all four, so a test need not know whether the time-stamp or the OCSP peer, plain or
    // https, was the one asked. The pointers are borrowed from the test class.
    int sum() const { return a->requests() + b->requests() + c->requests() + d->requests(); }
    TsaServer *a, *b;
    OcspFront *c, *d;
    int start;
};

// Built without a time zone, the result is local time, which is how the record states it.
// Comparisons with UTC values need toUTC() or secsTo(), which take the zone into account.
QDateTime timeOf(const EU_SYSTEMTIME& t) {
    return QDateTime(QDate(t.wYear, t.wMonth, t.wDay), QTime(t.wHour, t.wMinute, t.wSecond));
}

} // namespace

class TestTrustedTime : public LibraryTest {
    Q_OBJECT

    std::unique_ptr<TsaServer> tsa, httpsTsa, strangerTsa;
    std::unique_ptr<OcspFront> ocsp, httpsOcsp, strangerOcsp;
    std::unique_ptr<quill::test::BlackHole> hole;
    std::unique_ptr<EnvOverride> deployment;
    int deployments = 0;
    // Raised before each use, so the first key issued gets 5001 in hex. Some tests also name their
    // folders by it, which keeps the rows of a data-driven test apart.
    int serial = 0x5000;

    // The peers are members that cleanup() leaves alone, so an earlier row may have left them
    // refusing or slow. Both are put back to Good here, and a test that wants something else sets
    // it after this call.
    bool peers() {
        if (!startCentrePeers(fx, "tsa", tsa, ocsp))
            return false;
        tsa->setBehaviour(TsaBehaviour::Good);
        ocsp->setBehaviour(OcspBehaviour::Good);
        return true;
    }

    // Beside the plain peers: the same over https with a certificate of the test centre, and
    // with one of a centre the trust folder does not hold; and a black hole.
    bool httpsPeers() {
        if (!peers())
            return false;
        // The https peers and the black hole are made once and serve the later rows too. peers()
        // has already run above, so the plain ones are reset on every call.
        if (httpsTsa)
            return true;
        QString error;
        const QString tsaDir = fx.path("tsa");
        hole = std::make_unique<quill::test::BlackHole>();
        httpsTsa = std::make_unique<TsaServer>(tsaDir, fx.caDir);
        strangerTsa = std::make_unique<TsaServer>(tsaDir, fx.caDir);
        httpsOcsp = std::make_unique<OcspFront>(fx.caDir);
        strangerOcsp = std::make_unique<OcspFront>(fx.caDir);
        const QString own = fx.path("tls-own"), stranger = fx.path("tls-stranger");
        if (!fx.runKeyTool({"server-cert", "--ca", fx.caDir, "--out-dir", own}, QByteArray(),
                           &error) ||
            !fx.runKeyTool({"server-cert", "--ca", fx.foreignCaDir, "--out-dir", stranger},
                           QByteArray(), &error)) {
            qWarning() << error;
            return false;
        }
        const QString ownCert = own + "/server.pem", ownKey = own + "/server-key.pem";
        const QString otherCert = stranger + "/server.pem", otherKey = stranger + "/server-key.pem";
        // Each server gets its certificate before it is started. The chain stops at the first step
        // that fails, so error then holds the text of that step.
        if (!hole->isListening() || !httpsTsa->useTls(ownCert, ownKey) ||
            !httpsOcsp->useTls(ownCert, ownKey) || !strangerTsa->useTls(otherCert, otherKey) ||
            !strangerOcsp->useTls(otherCert, otherKey) || !httpsTsa->start(&error) ||
            !strangerTsa->start(&error) || !httpsOcsp->start(&error) ||
            !strangerOcsp->start(&error)) {
            qWarning() << "https peers:" << error;
            return false;
        }
        return true;
    }

    // A fresh key of the test centre (password "secret"): its serial in hex and its file.
    QString issue(QByteArray* serialHex, const QStringList& extra = {}) {
        *serialHex = QByteArray::number(++serial, 16).toUpper();
        const QString file = fx.path("status-" + QString::fromLatin1(*serialHex) + ".p12");
        QString error;
        if (!fx.runKeyTool(QStringList{"issue", "--ca", fx.caDir, "--out", file, "--serial",
                                       QString::fromLatin1(*serialHex), "--cn", "Статус"} +
                               extra,
                           "secret", &error)) {
            qWarning() << error;
            return QString();
        }
        return file;
    }
    // Enters the revocation at the test centre, where both the OCSP peers and a list made later by
    // the key tool find it. The date may lie in the past, which is how tests place it before or
    // after a signature.
    bool revoke(const QByteArray& serialHex, const QDateTime& when) {
        return fx.runKeyTool({"revoke", "--ca", fx.caDir, "--serial",
                              QString::fromLatin1(serialHex), "--date", utc(when)});
    }
    static uint32_t readKeyFile(const QString& file) {
        return EUReadPrivateKeyFile(QFile::encodeName(file).constData(), "secret", nullptr);
    }
    // Signed by a fresh key while no status is asked for, and the library started afresh.
    Signature signedBy(const QString& file, const QByteArray& data = "status") {
        Signature s;
        // A failed read ends up in rc as well, so the caller's one check of rc covers reading and
        // signing.
        s.rc = readKeyFile(file);
        if (s.rc == 0)
            s = signInternal(data);
        // Drops the signer's key, whose own chain would vouch for it in the verification to come.
        // Callers use this helper before deploy(), so the signature carries no token and no status
        // is asked for yet.
        EUFinalize();
        EUInitialize();
        return s;
    }

    // A deployment file of its own per setting: the library reads one again when it changes.
    void deploy(const QString& tsp, const QString& ocspUrl, int timeoutMs = 5000) {
        const QString file = fx.path(QString("deployment-%1.ini").arg(++deployments));
        QByteArray text = "[servers]\nPrimary=http://127.0.0.1:1/\n[signing]\n";
        // An empty argument leaves the line out altogether. Without TspAddress signatures get no
        // token; without OcspAddress a certificate's own responder address is asked, if it has
        // one.
        if (!tsp.isEmpty())
            text += "TspAddress=" + tsp.toUtf8() + "\n";
        if (!ocspUrl.isEmpty())
            text += "OcspAddress=" + ocspUrl.toUtf8() + "\n";
        text += "NetworkTimeout=" + QByteArray::number(timeoutMs) + "\n";
        // QVERIFY here returns from deploy() only. The failure is recorded, but the calling test
        // goes on with the previous deployment still in force.
        QVERIFY(writeAll(file, text));
        deployment.reset(); // restores the variable before it is set anew
        deployment = std::make_unique<EnvOverride>("QUILLBOX_DEPLOYMENT", QFile::encodeName(file));
    }

    // An address where nothing listens.
    static QString deadAddress() {
        // The port was free a moment ago and nothing is started on it, so a connection is refused
        // at once. That makes this the quick failure, as opposed to the black hole, which costs a
        // full wait.
        return QStringLiteral("http://127.0.0.1:%1/").arg(quill::test::freePort());
    }

private slots:
    // Qt runs this after each data row, also when a check left the test early, so neither a
    // deployment file nor a held key reaches the next row.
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
        // Both sides are local times, and the 120 s leave room for a slow machine while still
        // catching a record that is off by a whole time zone.
        QVERIFY(qAbs(timeOf(info.Time).secsTo(QDateTime::currentDateTime())) < 120);
        EUFreeSignInfo(&info);

        // openssl accepts the signature, and the token over its signature value.
        QByteArray signature, token;
        // A signature time-stamp is made over the signature value, not over the signed data. The
        // two are taken out separately so that openssl can check the token against those very
        // bytes.
        QVERIFY(quill::test::signatureAndToken(s.der, &signature, &token));
        const QString sig = fx.path("ts.p7s"), content = fx.path("ts.txt"),
                      value = fx.path("ts.sig"), tok = fx.path("ts.tst");
        QVERIFY(writeAll(sig, s.der) && writeAll(content, data) && writeAll(value, signature) &&
                writeAll(tok, token));
        QCOMPARE(opensslVerify(sig, fx.caDir + "/ca.pem", fx.path("ts.out"),
                               detached ? content : QString()),
                 0);
        // The option -token_in says that the file is a bare token, as it sits in the attribute,
        // and not a complete time-stamp response with its status around it.
        QCOMPARE(runCommand("openssl", {"ts", "-verify", "-token_in", "-in", tok, "-data", value,
                                        "-CAfile", fx.caDir + "/ca.pem"}),
                 0);
    }

    void noTokenNoSignature_data() {
        // The enum can be a column, and be fetched with QFETCH, because it is declared as a
        // metatype at the top.
        QTest::addColumn<TsaBehaviour>("behaviour");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("down");
        QTest::addColumn<QString>("reason");
        const TsaBehaviour good = TsaBehaviour::Good;
        QTest::newRow("down") << good << 0 << true << "сервер недоступен";
        // The peer answers after 3000 ms while the test allows 1000 ms, and the limit itself has
        // to appear in the text.
        QTest::newRow("slow") << good << 3000 << false << "не ответил за 1000 мс";
        // An empty reason is contained in any text, so for this row and the last one only the code
        // and the fixed beginning of the message are checked.
        QTest::newRow("drops the connection") << TsaBehaviour::Drop << 0 << false << "";
        QTest::newRow("rejection") << TsaBehaviour::Reject << 0 << false << "отказала";
        QTest::newRow("wrong nonce") << TsaBehaviour::WrongNonce << 0 << false << "nonce";
        QTest::newRow("other imprint")
            << TsaBehaviour::OtherImprint << 0 << false << "не на эту подпись";
        QTest::newRow("no time-stamping purpose")
            << TsaBehaviour::NoPurpose << 0 << false << "сертификат службы";
        QTest::newRow("garbage") << TsaBehaviour::Garbage << 0 << false << "";
    }
    void noTokenNoSignature() {
        QFETCH(TsaBehaviour, behaviour);
        QFETCH(int, delayMs);
        QFETCH(bool, down);
        QFETCH(QString, reason);
        QVERIFY(peers());
        tsa->setBehaviour(behaviour, delayMs);
        deploy(down ? deadAddress() : tsa->url(), QString(), 1000);
        QCOMPARE(readFile(fx.minimal, nullptr), 0u);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(signInternal("x").rc, 52u);
        QCOMPARE(signDetached({"x"}).rc, 52u);
        // Two attempts at 1000 ms each should take about 2000 ms. Waiting for the slow peer's
        // answers instead would take 2 * 3000 ms and reach the limit.
        QVERIFY2(clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));
        const QString text = errorText(52);
        QVERIFY2(text.startsWith("Ошибка получения метки времени: ") && text.contains(reason),
                 qPrintable(text));
    }

    void tokenOverOtherDataIsRefused() {
        QVERIFY(peers());
        deploy(tsa->url(), QString());
        QCOMPARE(readFile(fx.minimal, nullptr), 0u);
        Signature a = signInternal("first");
        QCOMPARE(a.rc, 0u);
        // The token is a proper one from the same authority and differs only in what it was made
        // over. The signature itself still holds, so the 53 below comes from comparing the token's
        // imprint with the signature value.
        const QByteArray swapped = withToken(a.der, tsa->tokenOver("other data"));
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
        QTest::addColumn<OcspBehaviour>("behaviour");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("down");
        QTest::addColumn<bool>("revoked");
        QTest::addColumn<uint>("code");
        QTest::addColumn<QString>("text");
        const OcspBehaviour good = OcspBehaviour::Good;
        QTest::newRow("good") << good << 0 << false << false << 0u << QString();
        QTest::newRow("revoked") << good << 0 << false << true << 54u << QString();
        QTest::newRow("unknown") << OcspBehaviour::Unknown << 0 << false << false << 55u
                                 << "не знает";
        QTest::newRow("down") << good << 0 << true << false << 55u << "недоступен";
        QTest::newRow("slow") << good << 3000 << false << false << 55u << "не ответил за 1000 мс";
        // The comparison below ignores case, so the spelling of the responder's status name does
        // not matter here.
        QTest::newRow("tryLater") << OcspBehaviour::TryLater << 0 << false << false << 55u
                                  << "trylater";
        QTest::newRow("unsigned") << OcspBehaviour::Unsigned << 0 << false << false << 55u
                                  << "OCSP";
        QTest::newRow("stranger signs")
            << OcspBehaviour::Stranger << 0 << false << false << 55u << "подпись ответа";
        QTest::newRow("stale") << OcspBehaviour::Stale << 0 << false << false << 55u << "устарел";
        QTest::newRow("nonce changed")
            << OcspBehaviour::NonceChanged << 0 << false << false << 55u << "nonce";
        QTest::newRow("drops the connection")
            << OcspBehaviour::Drop << 0 << false << false << 55u << "OCSP";
        QTest::newRow("garbage") << OcspBehaviour::Garbage << 0 << false << false << 55u << "OCSP";
    }
    void ocspStatusOnVerification() {
        QFETCH(OcspBehaviour, behaviour);
        QFETCH(int, delayMs);
        QFETCH(bool, down);
        QFETCH(bool, revoked);
        QFETCH(uint, code);
        QFETCH(QString, text);
        QVERIFY(peers());
        QByteArray hex;
        // A key of its own for each row: a kept answer or a revocation from another row cannot
        // decide this one. It is signed before deploy(), so the first status request is the
        // verification's.
        const Signature s = signedBy(issue(&hex));
        QCOMPARE(s.rc, 0u);
        // An hour back, so the revocation is in force at verification whatever the seconds. The
        // value is kept because the error text must repeat it to the second, in UTC and not in
        // local time.
        const QDateTime revokedAt = QDateTime::currentDateTimeUtc().addSecs(-3600);
        if (revoked)
            QVERIFY(revoke(hex, revokedAt));
        ocsp->setBehaviour(behaviour, delayMs);
        deploy(QString(), down ? deadAddress() : ocsp->url(), 1000);
        EU_SIGN_INFO info{};
        QCOMPARE(verifyInternal(s.text, nullptr, &info), code);
        // Only a status that was obtained and is good fills the record: being unable to ask, 55,
        // refuses the signature just as a revocation, 54, does.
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
        QByteArray hex;
        const QString file = issue(&hex, {"--ocsp-url", ocsp->url()});
        // No OcspAddress: the certificate's own authorityInfoAccess is asked, once while its
        // answer holds, by the key's read and both verifications.
        deploy(QString(), QString());
        // Taken before the key is read, as that read is what sends the single request; the two
        // verifications after it have to live on the kept answer.
        const int before = ocsp->requests();
        QCOMPARE(readKeyFile(file), 0u);
        Signature s = signInternal("aia");
        QCOMPARE(s.rc, 0u);
        EU_SIGN_INFO info{};
        QCOMPARE(verifyInternal(s.text, nullptr, &info), 0u);
        QCOMPARE(verifyInternal(s.text, nullptr, &info), 0u);
        EUFreeSignInfo(&info);
        QCOMPARE(ocsp->requests() - before, 1);
        // A revocation is learnt once the kept answer is forgotten (a new session here).
        QVERIFY(revoke(hex, QDateTime::currentDateTimeUtc().addSecs(-60)));
        EUFinalize();
        QCOMPARE(EUInitialize(), 0u);
        QCOMPARE(verifyInternal(s.text, nullptr, &info), 54u);
    }

    void revocationLists_data() {
        QTest::addColumn<bool>("revoked");
        QTest::addColumn<bool>("expired");
        QTest::addColumn<bool>("pem");
        QTest::addColumn<bool>("ocspDown");
        QTest::addColumn<uint>("code");
        QTest::newRow("revoked, PEM") << true << false << true << false << 54u;
        QTest::newRow("current, not listed, DER") << false << false << false << false << 0u;
        // The certificate is not revoked here. A list past its next update proves nothing, so the
        // outcome is an unknown status, 55, and not 0.
        QTest::newRow("expired") << false << true << true << false << 55u;
        // A current list stands in when the responder cannot be reached. The next row shows the
        // other side: the same fallback must also be able to refuse.
        QTest::newRow("responder down, list current") << false << false << true << true << 0u;
        QTest::newRow("responder down, revoked") << true << false << false << true << 54u;
    }
    void revocationLists() {
        QFETCH(bool, revoked);
        QFETCH(bool, expired);
        QFETCH(bool, pem);
        QFETCH(bool, ocspDown);
        QFETCH(uint, code);
        QByteArray hex;
        const Signature s = signedBy(issue(&hex), "listed");
        QCOMPARE(s.rc, 0u);
        if (revoked)
            QVERIFY(revoke(hex, QDateTime::currentDateTimeUtc().addDays(-1)));
        // signedBy(issue()) above has just raised serial, so each row gets a trust folder of its
        // own and no list from an earlier row lies in it.
        const QString trust = fx.path(QString("trust-crl-%1").arg(serial));
        QVERIFY(QDir().mkpath(trust));
        // The override below replaces the whole trust folder, so the centre's certificate has to
        // lie beside the list; without it the signer would be untrusted, 44, before its status
        // mattered.
        QVERIFY(QFile::copy(fx.caDir + "/ca.pem", trust + "/ca.pem"));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QStringList crl = {"crl", "--ca", fx.caDir, "--out", trust + "/centre.crl"};
        if (expired)
            crl << "--last-update" << utc(now.addDays(-2)) << "--next-update"
                << utc(now.addDays(-1));
        if (pem)
            crl << "--pem";
        // Made after the revocation, since a list holds only what the centre knew when it was
        // issued.
        QVERIFY(fx.runKeyTool(crl));
        EnvOverride trustEnv("QUILLBOX_TRUST", QFile::encodeName(trust));
        // The keys here are issued without a responder address. With no OcspAddress either,
        // nothing is asked over the network and the list alone decides.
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
        QTest::addColumn<int>("revoked"); // 0 not, 1 after the token, -1 an hour before
        QTest::addColumn<uint>("code");
        QTest::newRow("expired since, stamped") << true << 0 << 0u;
        QTest::newRow("expired since, no token") << false << 0 << 44u;
        QTest::newRow("revoked after the token") << true << 1 << 0u;
        QTest::newRow("revoked before the token") << true << -1 << 54u;
    }
    void tokenOutlivesLaterRevocationAndExpiry() {
        QFETCH(bool, stamped);
        QFETCH(int, revoked);
        QFETCH(uint, code);
        QVERIFY(peers());
        // Reading the key and signing must be over within these 4 s, while the verification comes
        // after them. For the third row: signed at about 0 s, revoked after 2 s, expired at 4 s,
        // verified after 5 s, and still accepted thanks to the token.
        const QDateTime notAfter = QDateTime::currentDateTimeUtc().addSecs(4);
        QByteArray hex;
        const QString file = issue(&hex, {"--not-after", utc(notAfter)});
        deploy(stamped ? tsa->url() : QString(), QString());
        QCOMPARE(readKeyFile(file), 0u);
        Signature s = signInternal("then");
        QCOMPARE(s.rc, 0u);
        const QDateTime signedAt = QDateTime::currentDateTimeUtc();
        EUFinalize();
        QCOMPARE(EUInitialize(), 0u);
        // Times in tokens and revocations may be whole seconds, so the wait puts the revocation
        // clearly after the token and not into the same second.
        if (revoked > 0)
            QTest::qWait(2000);
        if (revoked != 0)
            QVERIFY(revoke(hex, revoked > 0 ? QDateTime::currentDateTimeUtc()
                                            : signedAt.addSecs(-3600)));
        // Without a revocation no status is asked for, so the first two rows turn on expiry alone:
        // the token proves that the signature was made in time, and without it the certificate is
        // simply out of date.
        deploy(QString(), revoked != 0 ? ocsp->url() : QString());
        while (QDateTime::currentDateTimeUtc() <= notAfter.addSecs(1))
            QTest::qWait(200); // past the certificate's end
        EU_SIGN_INFO info{};
        QCOMPARE(verifyInternal(s.text, nullptr, &info), code);
        if (code == 0) {
            QCOMPARE(info.bTimeStamp, 1u);
            // The record must show the token's time, close to the signing, and not the time of
            // this verification, which lies at least a second past the certificate's end.
            QVERIFY(qAbs(timeOf(info.Time).toUTC().secsTo(signedAt)) < 5);
        }
        EUFreeSignInfo(&info);
    }

    // The manual's [signing] example as it stands, comments after the values, with the
    // test's peers in place of its addresses: the key is read with its status asked of the
    // responder, and the signature carries a token.
    // Its http addresses refuse here, so the https ones after them serve.
    void manualExampleDeploymentWorks() {
        QVERIFY(httpsPeers());
        QString text = quill::test::manualSigningExample();
        // Makes sure that the example still has comments behind its values; otherwise the test
        // would pass without having tried how they are read.
        QVERIFY(text.contains(QStringLiteral("; OCSP responders")));
        // replace() does nothing when an address is not found, so a changed example would go
        // unnoticed here. The request counts below catch that: they expect exactly one request at
        // each https peer.
        text.replace(QStringLiteral("http://127.0.0.1:8318/"), deadAddress())
            .replace(QStringLiteral("http://127.0.0.1:8317/"), deadAddress())
            .replace(QStringLiteral("https://localhost:8319/"), httpsTsa->url())
            .replace(QStringLiteral("https://localhost:8316/"), httpsOcsp->url());
        const QString file = fx.path("deployment-manual.ini");
        QVERIFY(writeAll(file, text.toUtf8()));
        deployment.reset();
        deployment = std::make_unique<EnvOverride>("QUILLBOX_DEPLOYMENT", QFile::encodeName(file));
        QByteArray hex;
        const QString key = issue(&hex);
        const int before = httpsOcsp->requests(), stamps = httpsTsa->requests();
        QCOMPARE(readKeyFile(key), 0u);
        // Reading the key asks for its status once, by way of the second address, as the first
        // refuses. The count is taken before signing so that the two services are checked apart.
        QCOMPARE(httpsOcsp->requests() - before, 1);
        const Signature s = signInternal("manual");
        QCOMPARE(httpsTsa->requests() - stamps, 1);
        QCOMPARE(s.rc, 0u);
        EU_SIGN_INFO info{};
        QCOMPARE(verifyInternal(s.text, nullptr, &info), 0u);
        QCOMPARE(info.bTimeStamp, 1u);
        EUFreeSignInfo(&info);
    }

    // Lists of time-stamp authorities and of OCSP responders: each address in turn within
    // NetworkTimeout, the last good one first next time, https against the trust folder.
    void servicesInTurn_data() {
        QTest::addColumn<bool>("status");
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<uint>("code");
        QTest::addColumn<QStringList>("reasons");
        QTest::addColumn<int>("withinMs");
        // Each row exists twice: as a signature that needs a token, failing with 52, and as a
        // verification that needs a status, failing with 55.
        for (const bool status : {false, true}) {
            const QString what = status ? "OCSP: " : "TSA: ";
            const uint failed = status ? 55u : 52u;
            // The return type is written out because a lambda would otherwise deduce a value and
            // try to copy the row, while the columns that follow must be streamed into Qt's own
            // object.
            const auto row = [&](const char* name) -> QTestData& {
                return QTest::newRow(qPrintable(what + name)) << status;
            };
            // A silent first address costs its share (4000 / 2 ms), no more.
            row("black hole, then good")
                << QStringList{"hole", "good"} << 4000 << 0u << QStringList() << 2000 + 1000;
            // A refused one, nothing like its share of 4000 ms.
            row("refused, then good")
                << QStringList{"down", "good"} << 8000 << 0u << QStringList() << 1000;
            // Three addresses share 2000 ms, which makes 2000 / 3 = 666 ms each in whole numbers,
            // and the text must quote that share for the silent one. The extra 1000 ms are slack
            // for a busy machine.
            row("all failing") << QStringList{"hole", "down", "refusing"} << 2000 << failed
                               << QStringList{"не ответил за 666 мс", "сервер недоступен",
                                              status ? "не знает" : "отказала"}
                               << 2000 + 1000;
            row("https") << QStringList{"https"} << 4000 << 0u << QStringList() << 4000;
            row("https, untrusted issuer, then good")
                << QStringList{"stranger", "good"} << 4000 << 0u << QStringList() << 4000;
            row("https, untrusted issuer")
                << QStringList{"stranger"} << 4000 << failed
                << QStringList{"сервер https отклонен: сертификат сервера выдан недоверенным "
                               "издателем"}
                << 4000;
        }
    }
    void servicesInTurn() {
        QFETCH(bool, status);
        QFETCH(QStringList, list);
        QFETCH(int, timeoutMs);
        QFETCH(uint, code);
        QFETCH(QStringList, reasons);
        QFETCH(int, withinMs);
        QVERIFY(httpsPeers());
        // Made before any request of this row, so served() starts at 0. The black hole and the
        // strangers are left out: a request that got through to one of them would leave the count
        // short.
        MisbehavingPeerCounts counts{tsa.get(), httpsTsa.get(), ocsp.get(), httpsOcsp.get()};
        QStringList addresses;
        for (const QString& name : list) {
            if (name == "hole")
                addresses << hole->url();
            else if (name == "down")
                addresses << deadAddress();
            else if (name == "good" || name == "refusing")
                addresses << (status ? ocsp->url() : tsa->url());
            else if (name == "https")
                addresses << (status ? httpsOcsp->url() : httpsTsa->url());
            else
                addresses << (status ? strangerOcsp->url() : strangerTsa->url());
        }
        // "refusing" is the same plain peer as "good", told to refuse, which works because no row
        // lists both.
        if (list.contains("refusing")) {
            tsa->setBehaviour(TsaBehaviour::Reject);
            ocsp->setBehaviour(OcspBehaviour::Unknown);
        }
        // Two blanks on purpose: the setting is a list separated by blanks, and a double one must
        // not count as an empty address.
        const QString joined = addresses.join("  ");
        Signature signedBefore;
        if (status) {
            QByteArray hex;
            // Signed before the deployment is set, so the signature has no token and the
            // verification has to ask for the certificate's present status.
            signedBefore = signedBy(issue(&hex));
            QCOMPARE(signedBefore.rc, 0u);
            deploy(QString(), joined, timeoutMs);
        } else {
            deploy(joined, QString(), timeoutMs);
            QCOMPARE(readFile(fx.minimal, nullptr), 0u);
        }
        const auto attempt = [&] {
            if (!status)
                return signInternal("в очереди").rc;
            EU_SIGN_INFO info{};
            const uint32_t rc = verifyInternal(signedBefore.text, nullptr, &info);
            EUFreeSignInfo(&info);
            return rc;
        };
        // Started only now, so that issuing keys and starting peers does not count against the
        // row's limit.
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(attempt(), code);
        const qint64 took = clock.elapsed();
        QVERIFY2(took < withinMs, qPrintable(QString::number(took)));
        if (code != 0) {
            const QString text = errorText(code);
            for (const QString& reason : reasons)
                QVERIFY2(text.contains(reason), qPrintable(text));
            // With several addresses the message has to name each one before its reason, or a
            // reader could not tell which service failed how. With a single address only the
            // reason is required.
            if (addresses.size() > 1)
                for (const QString& address : addresses)
                    QVERIFY2(text.contains(address + " — "), qPrintable(text));
            return;
        }
        // The answer came from the last address, the only good one.
        QCOMPARE(counts.served(), 1);
        // The note speaks of the last operation, so it is read before the next attempt. Only a
        // token from an address other than the first leaves one; a status obtained from a later
        // responder does not.
        const QString note = fromAnsi(EUGetServiceNote());
        if (!status && addresses.size() > 1)
            QVERIFY2(note.startsWith("Метка времени получена от резервной службы " +
                                     addresses.last() + " (" + addresses.first() + " — "),
                     qPrintable(note));
        else
            QCOMPARE(note, QString());
        // The next time the address that answered is asked first: at once, and no note.
        if (status) {
            // With the answer kept, no request would go out and the count would stay at 1. The
            // remembered order outlives the closing: with the black hole first again, the second
            // attempt would spend about 2000 ms and miss the limit of 1000.
            EUFinalize(); // forgets the kept answer
            QCOMPARE(EUInitialize(), 0u);
        }
        clock.restart();
        QCOMPARE(attempt(), 0u);
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(counts.served(), 2);
        QCOMPARE(fromAnsi(EUGetServiceNote()), QString());
    }

    // The deployment's proxy, else the environment's, except for the hosts of no_proxy: the
    // loopback TSA stands in for the proxy too (it answers whatever target it is given), and
    // the address asked for refuses connections, so only a proxy gets the token.
    void proxyCarriesTheExchange_data() {
        QTest::addColumn<QString>("proxySetting");
        QTest::addColumn<QString>("httpProxy");
        QTest::addColumn<QString>("noProxy");
        QTest::addColumn<bool>("direct");
        QTest::addColumn<uint>("code");
        const QString none;
        QTest::newRow("deployment's proxy") << "tsa" << none << none << false << 0u;
        QTest::newRow("environment's proxy") << none << "tsa" << none << false << 0u;
        QTest::newRow("deployment's before the environment's") << "tsa"
                                                               << "down" << none << false << 0u;
        QTest::newRow("no_proxy names the host") << none << "down"
                                                 << "127.0.0.1" << true << 0u;
        QTest::newRow("proxy down") << "down" << none << none << false << 52u;
    }
    void proxyCarriesTheExchange() {
        QFETCH(QString, proxySetting);
        QFETCH(QString, httpProxy);
        QFETCH(QString, noProxy);
        QFETCH(bool, direct);
        QFETCH(uint, code);
        QVERIFY(peers());
        const QString tsaHost = QString("127.0.0.1:%1").arg(tsa->port());
        const QString downHost = QString("127.0.0.1:%1").arg(quill::test::freePort());
        // The rows use the words "tsa" and "down" because the ports are known only at run time; an
        // empty word stays empty and means no proxy.
        const auto proxy = [&](const QString& p) {
            return p == "tsa" ? tsaHost : p == "down" ? downHost : QString();
        };
        // The path is added so that the target can be recognised below: a proxy is sent the full
        // address, a server asked directly only the path, here "/tsa".
        const QString address = direct ? tsa->url() : deadAddress() + "via-proxy";
        EnvOverride env("http_proxy", proxy(httpProxy).isEmpty()
                                          ? QByteArray()
                                          : "http://" + proxy(httpProxy).toUtf8());
        // Set in every row, if only to nothing, so that a no_proxy of the surrounding environment
        // cannot exempt the loopback host and bypass the proxy.
        EnvOverride noProxyEnv("no_proxy", noProxy.toUtf8());
        const QString file = fx.path(QString("deployment-proxy-%1.ini").arg(++deployments));
        // Written by hand because deploy() has no Proxy line. Rows without a setting leave its
        // value empty, which must count as none and let the environment's proxy apply.
        QVERIFY(writeAll(file, "[signing]\nTspAddress=" + address.toUtf8() + "\nProxy=" +
                                   proxy(proxySetting).toUtf8() + "\nNetworkTimeout=2000\n"));
        // The old override goes first, as in deploy(): a plain assignment would build the new one
        // and then destroy the old one, whose restoring would undo the new value.
        deployment.reset();
        deployment = std::make_unique<EnvOverride>("QUILLBOX_DEPLOYMENT", QFile::encodeName(file));
        QCOMPARE(readFile(fx.minimal, nullptr), 0u);
        QCOMPARE(signInternal("через прокси").rc, code);
        if (code == 0)
            QCOMPARE(QString::fromUtf8(tsa->lastTarget()), direct ? QString("/tsa") : address);
        else
            QVERIFY2(errorText(code).contains("сервер недоступен"), qPrintable(errorText(code)));
    }

    void ownKeyStatusIsCheckedWhenRead_data() {
        QTest::addColumn<bool>("revoked");
        QTest::addColumn<bool>("media");
        QTest::addColumn<OcspBehaviour>("behaviour");
        QTest::addColumn<uint>("code");
        const OcspBehaviour good = OcspBehaviour::Good;
        QTest::newRow("good file") << false << false << good << 0u;
        QTest::newRow("good on media") << false << true << good << 0u;
        QTest::newRow("revoked file") << true << false << good << 54u;
        QTest::newRow("revoked on media") << true << true << good << 54u;
        QTest::newRow("unknown") << false << false << OcspBehaviour::Unknown << 55u;
    }
    void ownKeyStatusIsCheckedWhenRead() {
        QFETCH(bool, revoked);
        QFETCH(bool, media);
        QFETCH(OcspBehaviour, behaviour);
        QFETCH(uint, code);
        QVERIFY(peers());
        QByteArray hex;
        const QString file = issue(&hex);
        if (revoked)
            QVERIFY(revoke(hex, QDateTime::currentDateTimeUtc().addSecs(-60)));
        // The key is placed for the file rows as well, which keeps the set-up the same. The folder
        // is new for each row, as issue() has just raised the serial in its name.
        const QString root = fx.path(QString("media-%1").arg(serial));
        QVERIFY(fx.runKeyTool({"place", "--key", file, "--media", root, "--type", "USB", "--device",
                               "K", "--name", "Key-6.dat"}));
        EnvOverride mediaEnv("QUILLBOX_KEY_MEDIA", QFile::encodeName(root));
        ocsp->setBehaviour(behaviour);
        deploy(QString(), ocsp->url());
        // Zeroed, so type 0 and device 0 are chosen, which are the only ones in this media folder.
        EU_KEY_MEDIA m{};
        std::strcpy(m.szPassword, "secret");
        EU_CERT_OWNER_INFO owner{};
        const int before = ocsp->requests();
        const auto read = [&] { return media ? EUReadPrivateKey(&m, &owner) : readKeyFile(file); };
        QCOMPARE(read(), code);
        // A key that is refused for its status must not stay held, even though the file and
        // password were right; the 32 from signing below confirms it.
        QCOMPARE(EUIsPrivateKeyReaded(), code == 0 ? 1u : 0u);
        if (code == 0) {
            // A re-read while the answer holds goes to no one.
            QCOMPARE(read(), 0u);
            QCOMPARE(ocsp->requests() - before, 1);
        } else {
            QCOMPARE(owner.bFilled, 0u);
            QCOMPARE(signInternal("x").rc, 32u);
            QVERIFY(errorText(code).contains(code == 54 ? "отозван" : "статус"));
        }
    }
};

// Returns qExec()'s count of failed tests, 0 when all passed, so the caller can add up the results
// of several test classes.
int runTrustedTimeTests(int argc, char** argv) {
    TestTrustedTime t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_trustedtime.moc"
