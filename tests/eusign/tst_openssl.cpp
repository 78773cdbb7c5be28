// Our signatures and the openssl command's, each checked by the other side, for every kind of
// key; the SignedData we assemble against the one OpenSSL's CMS_sign makes.
#include "librarytest.h"

#include <QtTest>

#include <algorithm>

#include <openssl/cms.h>
#include <openssl/x509.h>

namespace {

using quill::openssl::derOf;

// A signer's signed attribute as DER; empty when it has none of that kind.
QByteArray signedAttribute(CMS_SignerInfo* si, int nid) {
    // The search starts from -1, before the first attribute, and a negative result means that
    // there is none. The attribute is borrowed from the signer info and must not be freed.
    const int idx = CMS_signed_get_attr_by_NID(si, nid, -1);
    X509_ATTRIBUTE* attr = idx >= 0 ? CMS_signed_get_attr(si, idx) : nullptr;
    QByteArray der;
    if (attr)
        derOf(attr, i2d_X509_ATTRIBUTE, der);
    return der;
}

// What the two ways of assembling SignedData must agree on, as comparable text: the signed
// attributes (kinds, and the values that do not depend on the moment), the certificates, the
// signer's identifier, the digest and signature algorithms, the content's kind and placement.
QStringList structureOf(const QByteArray& der) {
    // Each property becomes one line of text, so comparing two lists shows the first difference by
    // itself in the test's output. Input that does not parse gives the single line "not CMS".
    QStringList parts;
    const auto cms = parseCms(der);
    if (!cms)
        return {QStringLiteral("not CMS")};
    parts << QStringLiteral("type %1").arg(OBJ_obj2nid(CMS_get0_type(cms.get())));
    parts << QStringLiteral("content %1 detached %2")
                 .arg(OBJ_obj2nid(CMS_get0_eContentType(cms.get())))
                 .arg(CMS_is_detached(cms.get()));
    // Certificates are compared whole and in the order carried, so an extra, missing or reordered
    // one counts as a difference. This stack is the caller's to free, while the signer infos below
    // belong to the CMS object.
    STACK_OF(X509)* certs = CMS_get1_certs(cms.get());
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        QByteArray der;
        derOf(sk_X509_value(certs, i), i2d_X509, der);
        parts << QStringLiteral("cert ") + der.toBase64();
    }
    sk_X509_pop_free(certs, X509_free);
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
    for (int i = 0; i < sk_CMS_SignerInfo_num(infos); ++i) {
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, i);
        X509_ALGOR* digest = nullptr;
        X509_ALGOR* signature = nullptr;
        CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest, &signature);
        parts << QStringLiteral("digest %1 signature %2")
                     .arg(OBJ_obj2nid(digest->algorithm))
                     .arg(OBJ_obj2nid(signature->algorithm));
        ASN1_OCTET_STRING* keyId = nullptr;
        X509_NAME* issuer = nullptr;
        ASN1_INTEGER* serial = nullptr;
        // A signer is named either by issuer and serial or by a key identifier. With the latter,
        // issuer and serial stay null and the text reads "signer 0 serial -1", so the two forms
        // cannot compare equal.
        CMS_SignerInfo_get0_signer_id(si, &keyId, &issuer, &serial);
        parts << QStringLiteral("signer %1 serial %2")
                     .arg(issuer ? X509_NAME_hash_ex(issuer, nullptr, nullptr, nullptr) : 0)
                     .arg(serial ? ASN1_INTEGER_get(serial) : -1);
        QList<int> kinds;
        for (int a = 0; a < CMS_signed_get_attr_count(si); ++a)
            kinds << OBJ_obj2nid(X509_ATTRIBUTE_get0_object(CMS_signed_get_attr(si, a)));
        // Sorted because the order of the attributes is not part of what must agree; duplicates
        // stay in the list and would still show.
        std::sort(kinds.begin(), kinds.end());
        for (int nid : kinds)
            parts << QStringLiteral("attribute %1").arg(nid);
        // These three values depend on the content and the certificate alone, so two signatures
        // over the same data must share them. The signing time may differ between them and is
        // compared by kind only.
        for (int nid :
             {NID_pkcs9_contentType, NID_pkcs9_messageDigest, NID_id_smime_aa_signingCertificateV2})
            parts << QStringLiteral("value %1 ").arg(nid) + signedAttribute(si, nid).toBase64();
        parts << QStringLiteral("unsigned %1").arg(CMS_unsigned_get_attr_count(si));
    }
    return parts;
}

} // namespace

// The rows exchange data with the openssl command through files under fx.path. Several names are
// used again by later rounds, so each round writes its files before checking them.
class TestOpenssl : public LibraryTest {
    Q_OBJECT

private slots:
    // EC keys (the key tool's) have their signatures assembled by the library; other keys,
    // such as an RSA key from another tool, are signed through OpenSSL's CMS functions. The
    // openssl command accepts both kinds, signing certificate attribute included.
    void opensslAcceptsSignaturesOfEveryKeyKind_data() {
        QTest::addColumn<bool>("rsa");
        QTest::newRow("EC key") << false;
        QTest::newRow("RSA key") << true;
    }
    // For RSA a self-signed certificate is made, which is signer and trust anchor in one, so
    // caFile points to it instead of the test centre's certificate.
    void opensslAcceptsSignaturesOfEveryKeyKind() {
        QFETCH(bool, rsa);
        const QByteArray password = "rsa-Пароль";
        // The password reaches openssl through the environment, and its Cyrillic letters check
        // that both sides take the PKCS#12 password as UTF-8.
        const QList<QPair<QString, QByteArray>> env = {{"QB_TEST_P12_PASSWORD", password}};
        QString caFile = fx.caDir + "/ca.pem";
        // A copy, so pointing it at the RSA file leaves the shared fixture as it was for the other
        // tests.
        TestKey key = fx.full;
        if (rsa) {
            key.file = fx.path("rsa.p12");
            key.passwordUtf8 = password;
            caFile = fx.path("rsa-cert.pem");
            QCOMPARE(runCommand("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                            "-keyout", fx.path("rsa-key.pem"), "-out", caFile,
                                            "-subj", "/CN=RSA signer", "-days", "2"}),
                     0);
            QCOMPARE(runCommand("openssl",
                                {"pkcs12", "-export", "-inkey", fx.path("rsa-key.pem"), "-in",
                                 caFile, "-out", key.file, "-passout", "env:QB_TEST_P12_PASSWORD"},
                                env),
                     0);
        }
        EU_CERT_OWNER_INFO owner{};
        QCOMPARE(readFile(key, &owner), 0u);
        const QByteArray data = toAnsi(QStringLiteral("Рахунок № 5\n"));
        QVERIFY(writeAll(fx.path("kind.txt"), data));
        for (bool detached : {true, false}) {
            for (int round = 0; round < 2; ++round) { // the signing context is used again
                const Signature s = detached ? signDetached({data}) : signInternal(data);
                QCOMPARE(s.rc, 0u);
                QVERIFY(writeAll(fx.path("kind.der"), s.der));
                // A detached signature needs the content file beside it; for an embedded one the
                // path stays empty and openssl takes the content out of the signature. Either way
                // it writes what it verified, which must equal data byte for byte.
                QCOMPARE(opensslVerify(fx.path("kind.der"), caFile, fx.path("kind.out"),
                                       detached ? fx.path("kind.txt") : QString()),
                         0);
                QCOMPARE(readAll(fx.path("kind.out")), data);
            }
        }
    }

    void opensslAcceptsOurSignatures() {
        EU_CERT_OWNER_INFO owner{};
        QCOMPARE(readFile(fx.full, &owner), 0u);
        // The line ending is CR LF, so any text-mode conversion on either side would change the
        // digest and make the check fail.
        const QByteArray data = "Документ для подписи\r\n";
        const Signature detached = signDetached({data});
        const Signature embedded = signInternal(data);
        QVERIFY(writeAll(fx.path("data.bin"), data));
        QVERIFY(writeAll(fx.path("other.bin"), data + "!"));
        QVERIFY(writeAll(fx.path("detached.der"), detached.der));
        QVERIFY(writeAll(fx.path("embedded.der"), embedded.der));
        const QString ca = fx.caDir + "/ca.pem";
        QCOMPARE(opensslVerify(fx.path("detached.der"), ca, "/dev/null", fx.path("data.bin")), 0);
        // The same signature against content one byte longer has to be refused, which shows that
        // the success above depends on the data.
        QVERIFY(opensslVerify(fx.path("detached.der"), ca, "/dev/null", fx.path("other.bin")) > 0);
        QCOMPARE(opensslVerify(fx.path("embedded.der"), ca, fx.path("embedded.out")), 0);
        QCOMPARE(readAll(fx.path("embedded.out")), data);
    }

    void weAcceptOpensslSignatures_data() {
        QTest::addColumn<bool>("detached");
        QTest::newRow("detached") << true;
        QTest::newRow("embedded") << false;
    }
    void weAcceptOpensslSignatures() {
        QFETCH(bool, detached);
        // Exports the key and its certificate into one PEM file, so -signer alone supplies both to
        // the signing command below.
        const QString pem = fx.path("full-key.pem");
        QCOMPARE(runCommand("openssl",
                            {"pkcs12", "-in", fx.full.file, "-nodes", "-passin",
                             "env:QB_TEST_KEY_PASSWORD", "-out", pem},
                            {{"QB_TEST_KEY_PASSWORD", fx.full.passwordUtf8}}),
                 0);
        const QByteArray data = QString("Данные из 1С").toUtf8();
        QVERIFY(writeAll(fx.path("ossl-data.bin"), data));
        QStringList args = {
            "cms", "-sign",    "-binary", "-in",  fx.path("ossl-data.bin"), "-signer",
            pem,   "-outform", "DER",     "-out", fx.path("ossl.der")};
        // openssl's cms -sign leaves the content out by default; -nodetach puts it in.
        if (!detached)
            args << "-nodetach";
        QCOMPARE(runCommand("openssl", args), 0);
        // The library takes signatures as base64 text, so openssl's DER is encoded first.
        const QByteArray text = readAll(fx.path("ossl.der")).toBase64();

        EU_SIGN_INFO info{};
        QByteArray back;
        QCOMPARE(detached ? verifyDetached(text, data, &info) : verifyInternal(text, &back, &info),
                 0u);
        QCOMPARE(field(info.pszSerial), QString("A1B2C"));
        QCOMPARE(field(info.pszSubjCN), QString("Сидоренко Анна Петровна"));
        // openssl adds the signing time as a signed attribute by default, and the library must
        // report it as present.
        QCOMPARE(info.bTime, 1u);
        if (!detached)
            QCOMPARE(back, data);
        // Released before info is passed in again, or the strings of the first result would be
        // lost when the next call fills it.
        EUFreeSignInfo(&info);
        // One byte appended to the content must give 43, so the success before it did not come
        // from skipping the digest.
        if (detached)
            QCOMPARE(verifyDetached(text, data + "x", &info), 43u);
    }

    // The library assembles the SignedData of EC keys itself; QUILLBOX_EUSIGN_CMS_SIGN=1 has
    // OpenSSL's CMS_sign make it. Both forms carry the same structure, and the openssl
    // command accepts both.
    void assembledSignedDataMatchesCmsSign_data() {
        QTest::addColumn<bool>("detached");
        QTest::newRow("detached") << true;
        QTest::newRow("embedded") << false;
    }
    // Signs the same data twice with the same key, once each way: der[0] is the library's own
    // assembly and der[1] the one by CMS_sign. Each is also checked by openssl, so the two cannot
    // agree merely by being wrong alike.
    void assembledSignedDataMatchesCmsSign() {
        QFETCH(bool, detached);
        const QByteArray data = toAnsi(QStringLiteral("Рахунок № 9\r\nСума 10,00"));
        QVERIFY(writeAll(fx.path("same.bin"), data));
        QByteArray der[2];
        for (int way = 0; way < 2; ++way) {
            // The library is shut down before the variable changes and started after it, so each
            // way begins afresh and the key has to be read again. The override lives to the end of
            // the loop body and so covers the signing too.
            EUFinalize();
            EnvOverride cmsSign("QUILLBOX_EUSIGN_CMS_SIGN", "1", way == 0);
            QCOMPARE(EUInitialize(), 0u);
            EU_CERT_OWNER_INFO owner{};
            QCOMPARE(readFile(fx.full, &owner), 0u);
            const Signature s = detached ? signDetached({data}) : signInternal(data);
            QCOMPARE(s.rc, 0u);
            der[way] = s.der;
            const QString file = fx.path(QStringLiteral("same-%1.der").arg(way));
            QVERIFY(writeAll(file, s.der));
            QCOMPARE(opensslVerify(file, fx.caDir + "/ca.pem", fx.path("same.out"),
                                   detached ? fx.path("same.bin") : QString()),
                     0);
            QCOMPARE(readAll(fx.path("same.out")), data);
        }
        QVERIFY(der[0] != der[1]); // two signatures indeed (ECDSA is randomised)
        const QStringList assembled = structureOf(der[0]), made = structureOf(der[1]);
        QCOMPARE(assembled, made);
        // Equal lists alone could both read "not CMS" or lack the same attribute. These two checks
        // tie the comparison to real content: a signing time is there, and the algorithms are
        // SHA-256 and ECDSA with SHA-256.
        QVERIFY(made.contains(QStringLiteral("attribute %1").arg(NID_pkcs9_signingTime)));
        QVERIFY(made.contains(
            QStringLiteral("digest %1 signature %2").arg(NID_sha256).arg(NID_ecdsa_with_SHA256)));
    }
};

// Returns what qExec gives, 0 when every test passed, so a caller can add up or test the results
// of several classes.
int runOpensslTests(int argc, char** argv) {
    TestOpenssl t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_openssl.moc"
