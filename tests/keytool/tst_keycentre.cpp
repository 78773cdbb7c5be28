// The key tool's centre as a deployment tries trusted time and certificate status with it:
// its index served by the real `openssl ocsp`, its CRL read by `openssl crl` and `openssl
// verify`, its TSA answering `openssl ts`; and the misbehaving peers of the test support,
// checked with openssl's own clients.
#include "KeyToolRun.h"
#include "OcspFront.h"
#include "OcspResponder.h"
#include "OpenSslCommand.h"
#include "TsaServer.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace quill::test;

// Builds a small certificate centre in a temporary folder by running the key tool, then lets
// openssl's commands and curl judge the files and servers that come of it. Centre, TSA folder and
// two user keys are made once in initTestCase and shared by the tests after it: "good" (600D) must
// stay valid throughout, while "doomed" (D00D) is revoked from the start. Tests that need another
// state issue a certificate under their own name and serial, so the index grows as they run.
// Verdicts are mostly read from openssl's printed text. Both enums are declared as metatypes so
// that they can be columns of the data tables.
Q_DECLARE_METATYPE(OcspFront::Behaviour)
Q_DECLARE_METATYPE(TsaServer::Behaviour)

class TestKeyCentre : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Empty until initTestCase fills them in. The data functions copy ca into their rows, which
    // works because Qt Test runs initTestCase before it calls any data function.
    QString ca, tsa;

    QString path(const QString& name) const { return dir.filePath(name); }
    // Serves both as the issuer in OCSP questions and as the trust anchor of the verify calls.
    QString caCert() const { return ca + "/ca.pem"; }

    // A user key of the centre; its certificate goes to <name>.pem.
    bool issue(const QString& name, const QString& serial, const QStringList& extra = {},
               QString* error = nullptr) {
        // The serial is also part of the common name, so two keys differ in subject as well as in
        // number. Options in extra come last, after the fixed ones, and the same password "pw" is
        // handed over for each key.
        return runKeyTool(QStringList{"issue", "--ca", ca, "--out", path(name + ".pfx"),
                                      "--cert-out", path(name + ".pem"), "--serial", serial, "--cn",
                                      "Власник " + serial} +
                              extra,
                          "pw", error);
    }

    // openssl's OCSP client asking url about the certificate <name>.pem, or about a serial.
    CommandRun askOcsp(const QString& url, const QStringList& subject) {
        // openssl reads these options in order and needs -issuer before any -cert or -serial,
        // because the certificate ID it asks about is built from the issuer; hence subject goes at
        // the end. The centre's certificate appears twice: once to form that ID, once to check who
        // signed the answer. The limit of 5 seconds is what the 10000 ms row of the OCSP front
        // table is meant to exceed.
        return runOpenSsl(QStringList{"ocsp", "-issuer", caCert(), "-url", url, "-CAfile", caCert(),
                                      "-timeout", "5"} +
                          subject);
    }
    // openssl repeats the file name given here in front of the status, which is why the tests look
    // for text such as "good.pem: good".
    QStringList cert(const QString& name) { return {"-cert", path(name + ".pem")}; }

private slots:
    // The order matters: the centre has to exist before it can certify a responder, a TSA or a
    // user, and D00D has to be issued before it can be revoked. A failure here makes Qt Test skip
    // the test functions, since they all build on this state.
    void initTestCase() {
        QVERIFY(dir.isValid());
        ca = path("ca");
        tsa = path("tsa");
        QString error;
        QVERIFY2(runKeyTool({"ca", "--dir", ca, "--cn", "ЦСК статусов"}, {}, &error),
                 qPrintable(error));
        QVERIFY2(runKeyTool({"ocsp-signer", "--ca", ca}, {}, &error), qPrintable(error));
        QVERIFY2(runKeyTool({"tsa", "--ca", ca, "--out-dir", tsa}, {}, &error), qPrintable(error));
        QVERIFY2(issue("good", "600D") && issue("doomed", "D00D"), qPrintable(error));
        QVERIFY2(runKeyTool({"revoke", "--ca", ca, "--serial", "D00D", "--date", "2026-03-01",
                             "--reason", "superseded"},
                            {}, &error),
                 qPrintable(error));
    }

    // The addresses are only written into the certificate and read back from it, so nothing has to
    // listen on port 9.
    void issuedCertificateNamesItsStatusSources() {
        QString error;
        QVERIFY2(issue("pointed", "B0B",
                       {"--ocsp-url", "http://127.0.0.1:9/ocsp", "--crl-url",
                        "http://127.0.0.1:9/ca.crl"},
                       &error),
                 qPrintable(error));
        const CommandRun x = runOpenSsl({"x509", "-in", path("pointed.pem"), "-noout", "-ext",
                                         "authorityInfoAccess,crlDistributionPoints"});
        QVERIFY(x.ok());
        QVERIFY2(x.out.contains("OCSP - URI:http://127.0.0.1:9/ocsp"), x.out.constData());
        QVERIFY2(x.out.contains("URI:http://127.0.0.1:9/ca.crl"), x.out.constData());

        // A responder that is not the CA itself is accepted by OCSP clients only if its
        // certificate carries this purpose.
        const CommandRun signer =
            runOpenSsl({"x509", "-in", ca + "/ocsp.pem", "-noout", "-ext", "extendedKeyUsage"});
        QVERIFY2(signer.out.contains("OCSP Signing"), signer.out.constData());
        // The time-stamp protocol wants this extension marked critical, and openssl's
        // timestampsign purpose, used in the verify call below, insists on it too. The text check
        // shows which part is missing if that call fails.
        const CommandRun stamp =
            runOpenSsl({"x509", "-in", tsa + "/tsa.pem", "-noout", "-ext", "extendedKeyUsage"});
        QVERIFY2(stamp.out.contains("Extended Key Usage: critical") &&
                     stamp.out.contains("Time Stamping"),
                 stamp.out.constData());
        QVERIFY(runOpenSsl(
                    {"verify", "-CAfile", caCert(), "-purpose", "timestampsign", tsa + "/tsa.pem"})
                    .ok());
    }

    // A certificate that has run out, or runs out within seconds, for signatures whose
    // time-stamp must outlive their signer's certificate.
    void validityFromDates() {
        QString error;
        // Covers both date forms: a bare day stands for midnight UTC, so 2020-01-01 becomes
        // 00:00:00 GMT, while the full form keeps its time of 12:30:15.
        QVERIFY2(issue("lapsed", "1A75ED",
                       {"--not-before", "2020-01-01", "--not-after", "2021-06-30T12:30:15Z"},
                       &error),
                 qPrintable(error));
        const CommandRun x = runOpenSsl({"x509", "-in", path("lapsed.pem"), "-noout", "-dates"});
        QVERIFY2(x.out.contains("notBefore=Jan  1 00:00:00 2020 GMT") &&
                     x.out.contains("notAfter=Jun 30 12:30:15 2021 GMT"),
                 x.out.constData());
        const CommandRun v = runOpenSsl({"verify", "-CAfile", caCert(), path("lapsed.pem")});
        // Both output streams are joined, so the check does not depend on which of them openssl
        // uses for its verdict.
        QVERIFY2((v.out + v.err).contains("certificate has expired"), v.out + v.err);
    }

    void refusedInvocations_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("said");
        // A complete issue command, so that in the rows built on it the appended option is the one
        // thing to refuse. The password is named by its environment variable, which the test
        // function sets around the run.
        const QStringList issue{"issue",
                                "--ca",
                                ca,
                                "--out",
                                path("x.pfx"),
                                "--serial",
                                "E1",
                                "--cn",
                                "X",
                                "--password-env",
                                "QUILLBOX_TEST_KEY_PASSWORD"};
        QTest::newRow("address with a space")
            << issue + QStringList{"--ocsp-url", "http://a b/"} << QByteArray("URL");
        QTest::newRow("address that is no URL")
            << issue + QStringList{"--crl-url", "ldap://dir/"} << QByteArray("URL");
        QTest::newRow("validity that ends before it begins")
            << issue + QStringList{"--not-before", "2030-01-02", "--not-after", "2030-01-01"}
            << QByteArray("end after");
        QTest::newRow("validity that is no date")
            << issue + QStringList{"--not-after", "soon"} << QByteArray("not a date");
        // Serial ABCDEF is used nowhere else in this class; issuing it in some other test would
        // make this row fail.
        QTest::newRow("revoke a serial never issued")
            << QStringList{"revoke", "--ca", ca, "--serial", "ABCDEF"}
            << QByteArray("was not issued");
        // The serial is that of "good", so if this call were accepted the later tests that expect
        // a good status would break as well.
        QTest::newRow("revoke for an unknown reason")
            << QStringList{"revoke", "--ca", ca, "--serial", "600D", "--reason", "boredom"}
            << QByteArray("reason");
        QTest::newRow("revoke at no date")
            << QStringList{"revoke", "--ca", ca, "--serial", "600D", "--date", "yesterday"}
            << QByteArray("not a date");
        QTest::newRow("crl with days and a next update")
            << QStringList{"crl", "--ca",          ca,          "--out", path("x.crl"), "--days",
                           "2",   "--next-update", "2030-01-01"}
            << QByteArray("either");
        QTest::newRow("crl whose next update comes first")
            << QStringList{"crl",        "--ca",          ca,
                           "--out",      path("x.crl"),   "--last-update",
                           "2030-01-02", "--next-update", "2030-01-01"}
            << QByteArray("after");
        QTest::newRow("tsa with a policy that is no OID")
            << QStringList{"tsa", "--ca", ca, "--out-dir", path("x-tsa"), "--policy", "policy"}
            << QByteArray("object identifier");
        // initTestCase has already made the responder certificate, so this otherwise correct
        // command meets an existing one.
        QTest::newRow("a second responder certificate")
            << QStringList{"ocsp-signer", "--ca", ca} << QByteArray("exists");
    }
    void refusedInvocations() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, said);
        // The index is kept byte for byte from before the run; comparing it afterwards shows that
        // a refused command left no half-made entry behind.
        const QByteArray index = readBytes(ca + "/index.txt");
        qputenv("QUILLBOX_TEST_KEY_PASSWORD", "pw");
        const CommandRun r =
            runProgram(qEnvironmentVariable("QUILLBOX_BIN_DIR") + "/quillbox-keytool", args);
        // Cleared before the first check, because a failing QVERIFY returns from the function at
        // once and would leave the variable set for the rows and tests that follow.
        qunsetenv("QUILLBOX_TEST_KEY_PASSWORD");
        QVERIFY(r.exitCode > 0);
        QVERIFY2(r.err.contains(said), r.err.constData());
        QCOMPARE(readBytes(ca + "/index.txt"), index);
        // These are the outputs named in the issue, crl and tsa rows. Rows share one folder, so a
        // file left by one of them would fail the later rows too.
        QVERIFY(!QFile::exists(path("x.pfx")) && !QFile::exists(path("x.crl")) &&
                !QFile::exists(path("x-tsa/tsa.pem")));
    }

    // The centre's index, served by `openssl ocsp -port`: good, then revoked once revoke
    // has marked it; a serial the centre never issued is unknown.
    void opensslOcspServesTheIndex() {
        QString error;
        // This test revokes its certificate, so it uses one of its own and leaves "good" alone.
        QVERIFY2(issue("served", "5E7E"), "issue");
        OcspResponder responder(ca);
        QVERIFY2(responder.start(0, &error), qPrintable(error));
        CommandRun r = askOcsp(responder.url(), cert("served"));
        QVERIFY2(r.ok() && r.out.contains("served.pem: good"), r.out + r.err);
        QVERIFY2(r.err.contains("Response verify OK"), r.err.constData());
        QVERIFY2(r.out.contains("Next Update:"), r.out.constData());
        // The 0x prefix makes openssl read the number as hexadecimal; without it the digits would
        // be taken as decimal.
        r = askOcsp(responder.url(), {"-serial", "0x777777"});
        QVERIFY2(r.out.contains(": unknown"), r.out + r.err);

        // The serial was issued as 5E7E and is revoked here as 5e7e, so the lookup in the index
        // must not depend on the case of the letters.
        QVERIFY2(runKeyTool({"revoke", "--ca", ca, "--serial", "5e7e", "--date",
                             "2026-01-02T03:04:05Z", "--reason", "keyCompromise"},
                            {}, &error),
                 qPrintable(error));
        // The responder is started anew after the revocation, so the second answer does not rest
        // on a running process noticing that its index has changed.
        QVERIFY2(responder.restart(&error), qPrintable(error));
        r = askOcsp(responder.url(), cert("served"));
        QVERIFY2(r.out.contains("served.pem: revoked"), r.out + r.err);
        QVERIFY2(r.out.contains("Revocation Time: Jan  2 03:04:05 2026 GMT"), r.out.constData());
        QVERIFY2(r.out.contains("Reason: keyCompromise"), r.out.constData());
        QVERIFY(askOcsp(responder.url(), cert("good")).out.contains("good.pem: good"));

        // A revoked serial is never issued again, so a revocation cannot be taken back.
        QVERIFY(!issue("served", "5E7E", {"--force"}));
        responder.stop();
        // The same question was answered just before the stop, so its failure now shows that those
        // answers came from this responder.
        QVERIFY(!askOcsp(responder.url(), cert("good")).ok());
    }

    void crlListsTheRevoked_data() {
        QTest::addColumn<bool>("pem");
        QTest::newRow("DER") << false;
        QTest::newRow("PEM") << true;
    }
    void crlListsTheRevoked() {
        QFETCH(bool, pem);
        QString error;
        const QString crl = path(pem ? "ca.crl.pem" : "ca.crl");
        const QString form = pem ? "PEM" : "DER";
        // Revocations made by earlier tests may be in the list as well, 5E7E for one. The checks
        // below therefore ask whether D00D is present and 600D absent, and do not compare the
        // whole list.
        QStringList make{"crl", "--ca", ca, "--out", crl, "--days", "3"};
        QVERIFY2(runKeyTool(pem ? make << "--pem" : make, {}, &error), qPrintable(error));
        const CommandRun text = runOpenSsl({"crl", "-inform", form, "-in", crl, "-noout", "-text"});
        QVERIFY2(text.ok(), text.err.constData());
        QVERIFY2(text.out.contains("Serial Number: D00D"), text.out.constData());
        QVERIFY(text.out.contains("Revocation Date: Mar  1 00:00:00 2026 GMT"));
        QVERIFY(text.out.contains("Superseded"));
        QVERIFY(!text.out.contains("Serial Number: 600D"));
        QVERIFY(text.out.contains("X509v3 CRL Number"));
        QVERIFY(text.out.contains("Authority Key Identifier"));

        // openssl writes PEM unless told otherwise, so both rows give the verify command the same
        // form, and a DER list is shown to survive the conversion.
        const QString asPem = path("check.crl.pem");
        QVERIFY(runOpenSsl({"crl", "-inform", form, "-in", crl, "-out", asPem}).ok());
        // With -crl_check only the end certificate is looked up in the list, so the centre's own
        // certificate needs no CRL.
        auto verify = [&](const QString& name, const QString& list) {
            return runOpenSsl({"verify", "-crl_check", "-CAfile", caCert(), "-CRLfile", list,
                               path(name + ".pem")});
        };
        QVERIFY(verify("good", asPem).ok());
        CommandRun revoked = verify("doomed", asPem);
        QVERIFY(!revoked.ok());
        QVERIFY2((revoked.out + revoked.err).contains("certificate revoked"),
                 revoked.out + revoked.err);

        // A list whose next update has passed is one openssl will not trust.
        QVERIFY2(runKeyTool({"crl", "--ca", ca, "--out", path("old.crl"), "--pem", "--last-update",
                             "2026-01-01", "--next-update", "2026-01-08"},
                            {}, &error),
                 qPrintable(error));
        // "good" is not revoked, so the age of the list is the only reason left to refuse: its
        // next update was due on 2026-01-08.
        CommandRun expired = verify("good", path("old.crl"));
        QVERIFY2((expired.out + expired.err).contains("CRL has expired"),
                 expired.out + expired.err);
    }

    // The TSA's configuration as openssl ts takes it: a reply that openssl ts -verify accepts
    // for the data and the query, and refuses for other data.
    void tsaConfigurationAnswersOpensslTs() {
        QVERIFY(writeBytes(path("data.txt"), "Рахунок 7"));
        QVERIFY(writeBytes(path("other.txt"), "Рахунок 8"));
        // -cert asks the TSA to put its certificate into the reply, so the verify calls below need
        // nothing but the centre's certificate.
        QVERIFY(runOpenSsl({"ts", "-query", "-data", path("data.txt"), "-sha256", "-cert", "-out",
                            path("q.tsq")})
                    .ok());
        CommandRun r = runOpenSsl({"ts", "-reply", "-queryfile", path("q.tsq"), "-config",
                                   tsa + "/tsa.cnf", "-out", path("r.tsr")});
        QVERIFY2(r.ok(), r.err.constData());
        r = runOpenSsl({"ts", "-verify", "-data", path("data.txt"), "-in", path("r.tsr"), "-CAfile",
                        caCert()});
        QVERIFY2(r.ok() && r.out.contains("Verification: OK"), r.out + r.err);
        // Checking against the query goes further than checking against the data: the nonce that
        // openssl put into the query has to come back in the reply as well.
        r = runOpenSsl({"ts", "-verify", "-queryfile", path("q.tsq"), "-in", path("r.tsr"),
                        "-CAfile", caCert()});
        QVERIFY2(r.ok(), r.out + r.err);
        r = runOpenSsl({"ts", "-verify", "-data", path("other.txt"), "-in", path("r.tsr"),
                        "-CAfile", caCert()});
        QVERIFY(!r.ok());
        QVERIFY2(r.err.contains("message imprint mismatch"), r.err.constData());
        const CommandRun text = runOpenSsl({"ts", "-reply", "-in", path("r.tsr"), "-text"});
        // openssl prints the policy as a number, or by name where its configuration gives that
        // number one; both spellings are accepted so that the local setup does not matter.
        QVERIFY2(text.out.contains("Policy OID: 1.2.3.4.1") ||
                     text.out.contains("Policy OID: tsa_policy1"),
                 text.out.constData());
        QVERIFY(text.out.contains("Hash Algorithm: sha256"));
    }

    // The certificate Authenticode signers take: the centre's, for code signing only.
    void codeSignerCertificate() {
        const QString out = path("code");
        QString error;
        QVERIFY2(runKeyTool({"code-signer", "--ca", ca, "--out-dir", out}, {}, &error),
                 qPrintable(error));
        CommandRun r = runOpenSsl({"x509", "-in", out + "/codesign.pem", "-noout", "-ext",
                                   "extendedKeyUsage,basicConstraints"});
        QVERIFY2(r.ok(), r.err.constData());
        QVERIFY2(r.out.contains("Code Signing") && r.out.contains("CA:FALSE") &&
                     !r.out.contains("Time Stamping"),
                 r.out.constData());
        r = runOpenSsl({"verify", "-CAfile", caCert(), out + "/codesign.pem"});
        QVERIFY2(r.ok(), r.out + r.err);
        // No passphrase is supplied, so the key file has to load without one.
        r = runOpenSsl({"pkey", "-in", out + "/codesign-key.pem", "-noout"});
        QVERIFY2(r.ok(), r.err.constData());
        // A second issue into the same folder is refused unless forced.
        QVERIFY(!runKeyTool({"code-signer", "--ca", ca, "--out-dir", out}, {}, &error));
        QVERIFY2(error.contains("exists"), qPrintable(error));
    }

    // A TLS server certificate of the centre, for the names and addresses asked for.
    void serverCertificate() {
        const QString out = path("tls");
        QString error;
        QVERIFY2(runKeyTool({"server-cert", "--ca", ca, "--out-dir", out, "--host",
                             "127.0.0.1,localhost,::1"},
                            {}, &error),
                 qPrintable(error));
        const QString cert = out + "/server.pem";
        // openssl compares -verify_ip with the address entries of a certificate and
        // -verify_hostname with its DNS names. The single comma-separated --host list must
        // therefore have been sorted into the two kinds, IPv6 included.
        for (const QStringList& check :
             {QStringList{"-verify_ip", "127.0.0.1"}, QStringList{"-verify_ip", "::1"},
              QStringList{"-verify_hostname", "localhost"}}) {
            const CommandRun r =
                runOpenSsl(QStringList{"verify", "-purpose", "sslserver", "-CAfile", caCert()} +
                           check + QStringList{cert});
            QVERIFY2(r.ok(), r.out + r.err);
        }
        // The counterpart to the loop: a name that was not asked for is refused, so the passes
        // above are not down to a certificate that fits any host.
        const CommandRun other =
            runOpenSsl({"verify", "-CAfile", caCert(), "-verify_hostname", "example.org", cert});
        QVERIFY(!other.ok());
        QVERIFY(
            !runKeyTool({"server-cert", "--ca", ca, "--out-dir", path("tls-bad"), "--host", "a b"},
                        {}, &error));
        QVERIFY2(error.contains("not a host"), qPrintable(error));
    }

    // The test support's OCSP front, as openssl's own client sees each behaviour.
    void ocspFrontBehaviours_data() {
        QTest::addColumn<OcspFront::Behaviour>("behaviour");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("certificate");
        // Says whether the signature on the answer is accepted, which is separate from the status.
        // A stale answer is properly signed and still gets a complaint about its times; tryLater
        // carries no signed body at all; with a changed nonce openssl stops before it looks at the
        // signature.
        QTest::addColumn<bool>("verified");
        QTest::addColumn<QByteArray>("said");
        using B = OcspFront::Behaviour;
        QTest::newRow("good") << B::Good << 0 << "good" << true << QByteArray("good.pem: good");
        QTest::newRow("revoked") << B::Good << 0 << "doomed" << true
                                 << QByteArray("doomed.pem: revoked");
        // The certificate is in the index and valid, so "unknown" here can only come from the
        // behaviour that was set.
        QTest::newRow("unknown") << B::Unknown << 0 << "good" << true
                                 << QByteArray("good.pem: unknown");
        QTest::newRow("slow past the time-out")
            << B::Good << 10000 << "good" << false << QByteArray("timeout");
        QTest::newRow("tryLater") << B::TryLater << 0 << "good" << false << QByteArray("trylater");
        QTest::newRow("unsigned") << B::Unsigned << 0 << "good" << false
                                  << QByteArray("Response Verify Failure");
        QTest::newRow("signed by a stranger")
            << B::Stranger << 0 << "good" << false << QByteArray("Response Verify Failure");
        QTest::newRow("stale") << B::Stale << 0 << "good" << true
                               << QByteArray("Status times invalid");
        QTest::newRow("nonce changed")
            << B::NonceChanged << 0 << "good" << false << QByteArray("Nonce Verify error");
        QTest::newRow("dropped") << B::Drop << 0 << "good" << false
                                 << QByteArray("Error querying OCSP responder");
        QTest::newRow("garbage") << B::Garbage << 0 << "good" << false
                                 << QByteArray("Error querying OCSP responder");
    }
    void ocspFrontBehaviours() {
        QFETCH(OcspFront::Behaviour, behaviour);
        QFETCH(int, delayMs);
        QFETCH(QString, certificate);
        QFETCH(bool, verified);
        QFETCH(QByteArray, said);
        OcspFront front(ca);
        QString error;
        QVERIFY2(front.start(&error), qPrintable(error));
        front.setBehaviour(behaviour, delayMs);
        const CommandRun r = askOcsp(front.url(), cert(certificate));
        const QByteArray all = r.out + r.err;
        QVERIFY2(all.contains(said), all.constData());
        // Compared in both directions: a row that expects no valid signature fails if openssl
        // reports one after all.
        QCOMPARE(all.contains("Response verify OK"), verified);
        // The request is counted even when the front drops it or answers too late, which shows
        // that the client did reach it. An empty lastError then separates intended misbehaviour
        // from a front that broke down.
        QCOMPARE(front.requests(), 1);
        QVERIFY2(front.lastError().isEmpty(), qPrintable(front.lastError()));
    }

    // The test support's TSA, as openssl ts and curl see each behaviour.
    void tsaServerBehaviours_data() {
        QTest::addColumn<TsaServer::Behaviour>("behaviour");
        QTest::addColumn<int>("delayMs");
        // Text beginning with "curl " gives the exit code expected from curl, 28 for a time-out
        // and 52 for an empty reply. Other text must appear in openssl's output.
        QTest::addColumn<QByteArray>("said");
        using B = TsaServer::Behaviour;
        QTest::newRow("good") << B::Good << 0 << QByteArray("Verification: OK");
        QTest::newRow("slow past the time-out") << B::Good << 10000 << QByteArray("curl 28");
        QTest::newRow("dropped") << B::Drop << 0 << QByteArray("curl 52");
        QTest::newRow("rejection") << B::Reject << 0 << QByteArray("Status: Rejected.");
        QTest::newRow("wrong nonce") << B::WrongNonce << 0 << QByteArray("nonce mismatch");
        QTest::newRow("imprint over other data")
            << B::OtherImprint << 0 << QByteArray("message imprint mismatch");
        QTest::newRow("no timeStamping purpose")
            << B::NoPurpose << 0 << QByteArray("unsuitable certificate purpose");
        QTest::newRow("garbage") << B::Garbage << 0 << QByteArray("Verification: FAILED");
    }
    void tsaServerBehaviours() {
        QFETCH(TsaServer::Behaviour, behaviour);
        QFETCH(int, delayMs);
        QFETCH(QByteArray, said);
        TsaServer server(tsa, ca);
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        server.setBehaviour(behaviour, delayMs);
        QVERIFY(writeBytes(path("stamped.txt"), "Акт 12"));
        QVERIFY(runOpenSsl({"ts", "-query", "-data", path("stamped.txt"), "-sha256", "-cert",
                            "-out", path("s.tsq")})
                    .ok());
        const QString reply = path("s.tsr");
        // The rows share one folder, so a reply left by the row before would otherwise be judged
        // in place of one that never came.
        QFile::remove(reply);
        const CommandRun post = runProgram(
            "curl", {"-sS", "--max-time", "5", "-H", "Content-Type: application/timestamp-query",
                     "--data-binary", "@" + path("s.tsq"), "-o", reply, server.url()});
        QCOMPARE(server.requests(), 1);
        // --data-binary sends the file unaltered, so the server must have received exactly the
        // bytes of the query.
        QCOMPARE(server.lastRequest(), readBytes(path("s.tsq")));
        // For "curl 28", mid(5) leaves "28", which is compared with curl's exit code. These rows
        // end here because there is no complete reply to inspect.
        if (said.startsWith("curl ")) {
            QCOMPARE(post.exitCode, said.mid(5).toInt());
            return;
        }
        QVERIFY2(post.ok(), post.err.constData());
        const CommandRun text = runOpenSsl({"ts", "-reply", "-in", reply, "-text"});
        const CommandRun verify = runOpenSsl(
            {"ts", "-verify", "-queryfile", path("s.tsq"), "-in", reply, "-CAfile", caCert()});
        // The printed reply is included because a rejection shows its status there, while nonce,
        // imprint and purpose errors come from the verify command.
        const QByteArray all = text.out + verify.out + verify.err;
        QVERIFY2(all.contains(said), all.constData());
        // The slow row also uses Good but has returned already, so here Good means a prompt and
        // correct reply.
        QCOMPARE(verify.ok(), behaviour == TsaServer::Behaviour::Good);
        QVERIFY2(server.lastError().isEmpty(), qPrintable(server.lastError()));
    }

    void tsaTokenOverOtherData() {
        TsaServer server(tsa, ca);
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        const QByteArray token = server.tokenOver("other data");
        QVERIFY(!token.isEmpty());
        QVERIFY(writeBytes(path("token.der"), token));
        QVERIFY(writeBytes(path("other-data.txt"), "other data"));
        // -token_in tells openssl that the file holds a bare token and not a whole reply with a
        // status around it. The data file has the same bytes that were given to tokenOver, so the
        // imprints must agree.
        const CommandRun r = runOpenSsl({"ts", "-verify", "-token_in", "-in", path("token.der"),
                                         "-data", path("other-data.txt"), "-CAfile", caCert()});
        QVERIFY2(r.ok(), r.out + r.err);
        // The token was made without an HTTP request, so asking for one does not disturb a test
        // that counts requests.
        QCOMPARE(server.requests(), 0);
    }
};

QTEST_GUILESS_MAIN(TestKeyCentre)
#include "tst_keycentre.moc"
