// Signing with the held key and verifying, as callers hand signatures in: the records filled,
// the failures told apart, the trusted certificates that vouch for a signer.
#include "librarytest.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <openssl/cms.h>
#include <openssl/x509.h>

namespace {

// Signs data with the fixture's key files through the library's C interface, hands the results
// back for verification, and compares return codes, filled records and, through OpenSSL, the CMS
// itself. A test usually reads a key, signs, and verifies the Base64 text; some take the DER apart
// or alter it in between. The key last read stays held between calls, and its certificate chain
// vouches for a signer just as the trust folder does. Tests about trust therefore close and reopen
// the library to drop that key before they look at the outcome.
QByteArray cmsToBase64(CMS_ContentInfo* cms) {
    QByteArray der;
    quill::openssl::derOf(cms, i2d_CMS_ContentInfo, der);
    return der.toBase64();
}

} // namespace

// The test slots use the library without opening it, which leaves that to the base class's init().
// A test that closes it to drop the held key opens it again before its next call.
class TestSignatures : public LibraryTest {
    Q_OBJECT

private slots:
    // Detached signing has no Begin call: the first Continue opens the signature. A missing key
    // therefore has to show at Continue, at an End with nothing open, and in the embedded form,
    // with the same 32.
    void signingNeedsAKey() {
        const uint8_t byte = 'x';
        char* text = nullptr;
        uint8_t* der = nullptr;
        uint32_t length = 0;
        QCOMPARE(EUSignDataContinue(&byte, 1), 32u);
        QCOMPARE(EUSignDataEnd(&text, &der, &length), 32u);
        QCOMPARE(signInternal("x").rc, 32u);
    }

    void detachedSignatureRoundTrip() {
        EnvOverride tz("TZ", "EET-2"); // local time two hours ahead of UTC, no summer time
        EU_CERT_OWNER_INFO owner{};
        QCOMPARE(readFile(fx.full, &owner), 0u);
        // The length 7 is spelled out because the second array starts with a NUL: from the bare
        // literal QByteArray would take nothing. The parts are signed as two pieces and verified
        // as one array, so the result must not depend on where the data was cut.
        const QByteArray part1 = "Счет № 1\n", part2 = QByteArray("\0\xff tail", 7);
        Signature s = signDetached({toAnsi(QString::fromUtf8(part1)), part2});
        QCOMPARE(s.rc, 0u);
        QVERIFY(!s.text.contains('\n') && !s.text.contains('\r'));
        QCOMPARE(QByteArray::fromBase64(s.text), s.der);

        EU_SIGN_INFO info{};
        // The record gives local wall time, here 7200 s ahead of UTC. At 10:00 UTC this value
        // reads 12:00, and so do the record's fields once labelled UTC below; a record filled in
        // UTC would be 7200 s off and miss the 120 s limit.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(7200);
        QCOMPARE(verifyDetached(s.text, toAnsi(QString::fromUtf8(part1)) + part2, &info), 0u);
        QCOMPARE(info.bFilled, 1u);
        QCOMPARE(field(info.pszSerial), QString("A1B2C"));
        QCOMPARE(field(info.pszSubjOrg), QString("ООО \"Порт\""));
        QCOMPARE(field(info.pszIssuerCN), QString("Тестовый ЦСК"));
        QCOMPARE(info.bTime, 1u);
        QCOMPARE(info.bTimeStamp, 0u);
        const QDateTime signedAt(QDate(info.Time.wYear, info.Time.wMonth, info.Time.wDay),
                                 QTime(info.Time.wHour, info.Time.wMinute, info.Time.wSecond),
                                 Qt::UTC);
        QVERIFY2(qAbs(signedAt.secsTo(before)) < 120, qPrintable(signedAt.toString()));
        // The record counts weekdays from Sunday as 0, Qt from Monday as 1 to Sunday as 7. The
        // remainder by 7 turns Sunday's 7 into 0 and leaves the other days alone.
        QCOMPARE(int(info.Time.wDayOfWeek), signedAt.date().dayOfWeek() % 7);
        EUFreeSignInfo(&info);
        QCOMPARE(info.bFilled, 0u);
        QVERIFY(info.pszSerial == nullptr);

        // End closed that signature: the next Continue starts a new one.
        Signature again = signDetached({"abc"});
        QCOMPARE(again.rc, 0u);
        QCOMPARE(verifyDetached(again.text, "abc", &info), 0u);
        EUFreeSignInfo(&info);
    }

    void embeddedSignatureRoundTrip_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("binary") << QByteArray("\0\x01\xfe\xff", 4);
        QTest::newRow("20481 bytes") << QByteArray(20481, 'D');
    }
    void embeddedSignatureRoundTrip() {
        QFETCH(QByteArray, data);
        EU_CERT_OWNER_INFO owner{};
        QCOMPARE(readFile(fx.full, &owner), 0u);
        Signature s = signInternal(data);
        QCOMPARE(s.rc, 0u);
        QVERIFY(!s.text.contains('\n'));
        QByteArray back;
        EU_SIGN_INFO info{};
        QCOMPARE(verifyInternal(s.text, &back, &info), 0u);
        QCOMPARE(back, data);
        QCOMPARE(field(info.pszSubjCN), QString("Сидоренко Анна Петровна"));
        EUFreeSignInfo(&info);
        // Detached signing of the same length works as well.
        Signature d = signDetached({data});
        QCOMPARE(d.rc, 0u);
        QCOMPARE(verifyDetached(d.text, data, &info), 0u);
        EUFreeSignInfo(&info);
    }

    void signedAttributesAreCadesBes() {
        EU_CERT_OWNER_INFO owner{};
        QCOMPARE(readFile(fx.full, &owner), 0u);
        for (bool detached : {true, false}) {
            Signature s = detached ? signDetached({"data"}) : signInternal("data");
            QCOMPARE(s.rc, 0u);
            const auto cms = parseCms(s.der);
            QVERIFY(cms != nullptr);
            QCOMPARE(OBJ_obj2nid(CMS_get0_type(cms.get())), NID_pkcs7_signed);
            QCOMPARE(CMS_is_detached(cms.get()), detached ? 1 : 0);
            // A get1 call returns a stack of its own with a reference on each certificate, so it
            // is freed together with its elements. The signer infos below come from a get0 call
            // and stay owned by cms.
            STACK_OF(X509)* certs = CMS_get1_certs(cms.get());
            QCOMPARE(sk_X509_num(certs), 1);
            sk_X509_pop_free(certs, X509_free);
            STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
            QCOMPARE(sk_CMS_SignerInfo_num(infos), 1);
            CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, 0);
            X509_ALGOR* digest = nullptr;
            CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest, nullptr);
            QCOMPARE(OBJ_obj2nid(digest->algorithm), NID_sha256);
            // signingCertificateV2 ties the signature to one certificate by its hash, which is
            // what makes this CAdES-BES and not just CMS with signed attributes. The search starts
            // at -1, before the first attribute, and gives a negative number when nothing is
            // found.
            for (int nid : {NID_pkcs9_contentType, NID_pkcs9_messageDigest, NID_pkcs9_signingTime,
                            NID_id_smime_aa_signingCertificateV2})
                QVERIFY2(CMS_signed_get_attr_by_NID(si, nid, -1) >= 0, OBJ_nid2sn(nid));
        }
    }

    // Genuine signatures are made once, with a key of a foreign centre and with a trusted one, and
    // copies of the latter are cut or altered. The codes separate the stages: 41 for the text, 42
    // for the CMS structure, 43 for the signature check, 44 for trust, 46 and 47 for the wrong
    // form.
    void failedVerifications_data() {
        QTest::addColumn<QByteArray>("signText");
        QTest::addColumn<bool>("detached");
        QTest::addColumn<uint32_t>("code");
        // Data rows are made before init(): the library is opened here for them.
        QCOMPARE(EUInitialize(), 0u);
        EU_CERT_OWNER_INFO owner{};
        QCOMPARE(readFile(fx.foreign, &owner), 0u);
        const Signature foreign = signDetached({"data"});
        const Signature foreignEmbedded = signInternal("data");
        QCOMPARE(readFile(fx.full, &owner), 0u);
        const Signature detached = signDetached({"data"});
        const Signature embedded = signInternal("data");
        QByteArray flipped = detached.der;
        // The last byte belongs to the signature value, which ends the encoding when there are no
        // unsigned attributes. Flipping one bit keeps the DER lengths right, so the structure
        // still parses and the failure is 43, not 42.
        flipped[flipped.size() - 1] = char(flipped[flipped.size() - 1] ^ 0x01);
        // SHA-256 (2.16.840.1.101.3.4.2.1) in the digest algorithms made an unknown OID
        // (2.16.841...). Found by fuzzing: the content BIO leaked (AddressSanitizer reports it).
        QByteArray unknownDigest = detached.der;
        // The first match is the one wanted: SignedData puts its set of digest algorithms before
        // the content, the certificates and the signer infos, so this is found ahead of the
        // signer's own digest identifier.
        const qsizetype sha256 =
            unknownDigest.indexOf("\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01");
        QVERIFY(sha256 > 0);
        unknownDigest[sha256 + 5] = '\x49';
        EUFinalize();

        QTest::newRow("other data") << detached.text << true << 43u;
        QTest::newRow("signature byte changed") << flipped.toBase64() << true << 43u;
        QTest::newRow("not Base64") << QByteArray("!!!! ????") << true << 41u;
        QTest::newRow("empty text") << QByteArray() << true << 41u;
        // Cutting to a multiple of 3 bytes gives Base64 without padding: 1000 bytes become 999,
        // which is 1332 characters. The added character then stands alone in its group of four,
        // and its 6 bits cannot make a byte.
        QTest::newRow("a lone last sextet")
            << detached.der.left(detached.der.size() / 3 * 3).toBase64() + "Q" << true << 41u;
        QTest::newRow("Base64 but not CMS") << QByteArray("aGVsbG8gd29ybGQ=") << true << 42u;
        QTest::newRow("half a signature")
            << detached.der.left(detached.der.size() / 2).toBase64() << true << 42u;
        QTest::newRow("unknown digest algorithm") << unknownDigest.toBase64() << true << 43u;
        QTest::newRow("untrusted signer") << foreign.text << true << 44u;
        QTest::newRow("embedded one as detached") << embedded.text << true << 47u;
        QTest::newRow("detached one as embedded") << detached.text << false << 46u;
        QTest::newRow("untrusted signer, embedded") << foreignEmbedded.text << false << 44u;
    }
    void failedVerifications() {
        QFETCH(QByteArray, signText);
        QFETCH(bool, detached);
        QFETCH(uint32_t, code);
        EU_SIGN_INFO info{};
        // Only the row of that name verifies against changed bytes. The embedded rows do not use
        // data at all, as their content travels inside the signature.
        const QByteArray data =
            QTest::currentDataTag() == QByteArray("other data") ? "datA" : "data";
        const uint32_t rc = detached ? verifyDetached(signText, data, &info)
                                     : verifyInternal(signText, nullptr, &info);
        QCOMPARE(rc, code);
        QCOMPARE(info.bFilled, 0u);
        QVERIFY(info.pszSerial == nullptr);
        // Nothing is left half-done: Continue and End need a new Begin.
        QCOMPARE(EUVerifyDataEnd(&info), 40u);
        QCOMPARE(EUVerifyDataContinue(reinterpret_cast<const uint8_t*>("x"), 1), 40u);
        // ...and a good verification right after works.
        EU_CERT_OWNER_INFO owner{};
        QCOMPARE(readFile(fx.minimal, &owner), 0u);
        Signature good = signDetached({"next"});
        QCOMPARE(verifyDetached(good.text, "next", &info), 0u);
        EUFreeSignInfo(&info);
    }

    void verificationNeedsNoKeyButATrustedChain() {
        EU_CERT_OWNER_INFO owner{};
        QCOMPARE(readFile(fx.full, &owner), 0u);
        const Signature s = signInternal("chained");
        QCOMPARE(s.rc, 0u);
        EU_SIGN_INFO info{};
        {
            // Without the trust folder, only the chain of the held key file vouches.
            EnvOverride noTrust("QUILLBOX_TRUST", fx.emptyTrustDir.toUtf8());
            QCOMPARE(verifyInternal(s.text, nullptr, &info), 0u);
            EUFreeSignInfo(&info);
            // Closing drops the held key and its chain while the trust folder is still the empty
            // one, so nothing vouches for the signer any more.
            EUFinalize();
            QCOMPARE(EUInitialize(), 0u);
            QCOMPARE(verifyInternal(s.text, nullptr, &info), 44u);
        }
        // The override has ended and QUILLBOX_TRUST has its former value back. The library was
        // opened while the variable still named the empty folder, so the 0 below shows that the
        // folder is looked up again at verification.
        QCOMPARE(EUIsPrivateKeyReaded(), 0u);
        QCOMPARE(verifyInternal(s.text, nullptr, &info), 0u);
        EUFreeSignInfo(&info);
    }

    void signatureWithoutCertificateNeedsTheHeldKey() {
        EU_CERT_OWNER_INFO owner{};
        QCOMPARE(readFile(fx.full, &owner), 0u);
        const Signature s = signInternal("bare", 0);
        QCOMPARE(s.rc, 0u);
        const QByteArray bare = s.text;
        const auto cms = parseCms(s.der);
        QVERIFY(cms != nullptr);
        STACK_OF(X509)* certs = CMS_get1_certs(cms.get());
        // CMS_get1_certs() returns null when there is no set, and the count of a null stack is -1,
        // hence <= 0. Freeing a null stack does nothing.
        QVERIFY(sk_X509_num(certs) <= 0); // no certificate set at all
        sk_X509_pop_free(certs, X509_free);

        EU_SIGN_INFO info{};
        QCOMPARE(verifyInternal(bare, nullptr, &info), 0u); // the held key's certificate
        QCOMPARE(field(info.pszSerial), QString("A1B2C"));
        EUFreeSignInfo(&info);
        EUFinalize();
        QCOMPARE(EUInitialize(), 0u);
        // 45 says that the signer's certificate is not to be found, unlike 44, where it is there
        // but not trusted. The trust folder cannot help: it vouches for an issuer, while the check
        // needs the signer's own public key.
        QCOMPARE(verifyInternal(bare, nullptr, &info), 45u);
        QCOMPARE(info.bFilled, 0u);
    }

    void unverifiableTimeStampTokenIsRefused() {
        EU_CERT_OWNER_INFO owner{};
        QCOMPARE(readFile(fx.full, &owner), 0u);
        const Signature s = signInternal("stamped");
        const auto cms = parseCms(s.der);
        QVERIFY(cms != nullptr);
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
        // Unsigned attributes lie outside the signature: a token that does not check is
        // refused, never reported as a time-stamp.
        const unsigned char token[] = {0x30, 0x03, 0x02, 0x01, 0x01};
        ASN1_STRING* seq = ASN1_STRING_new();
        ASN1_STRING_set(seq, token, sizeof token);
        // With -1 as the length, the value is taken as an ASN1_STRING object and not as raw bytes.
        // The add1 call copies it, so seq remains ours to free.
        QVERIFY(CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE,
                                              seq, -1) == 1);
        ASN1_STRING_free(seq);
        const QByteArray stamped = cmsToBase64(cms.get());

        EU_SIGN_INFO info{};
        QCOMPARE(verifyInternal(stamped, nullptr, &info), 53u);
        QCOMPARE(info.bFilled, 0u);
        QCOMPARE(verifyInternal(s.text, nullptr, &info), 0u);
        QCOMPARE(info.bTimeStamp, 0u);
        EUFreeSignInfo(&info);
    }

    // The signature text as callers hand it in: wrapped, spaced, with stray characters, with
    // something after its padding. Only the alphabet up to the first '=' counts.
    void base64WithLineBreaksIsAccepted_data() {
        QTest::addColumn<int>("piece");
        QTest::addColumn<QByteArray>("between");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("CR LF every 76") << 76 << QByteArray("\r\n") << QByteArray();
        QTest::newRow("LF every 64") << 64 << QByteArray("\n") << QByteArray();
        QTest::newRow("blanks, tabs and stray marks")
            << 7 << QByteArray(" \t*-_\x85") << QByteArray();
        // A piece of 0 means the text is not split. The letters after the '=' are of the Base64
        // alphabet, so they would add bytes to the DER if decoding went on past the padding.
        QTest::newRow("text after the padding") << 0 << QByteArray() << QByteArray("=QUJD!");
    }
    void base64WithLineBreaksIsAccepted() {
        QFETCH(int, piece);
        QFETCH(QByteArray, between);
        QFETCH(QByteArray, after);
        EU_CERT_OWNER_INFO owner{};
        QCOMPARE(readFile(fx.full, &owner), 0u);
        const Signature s = signDetached({"wrapped"});
        QByteArray wrapped;
        // The separator follows the last piece as well: 100 characters cut at 76 become 76, CR LF,
        // 24, CR LF. The test for piece > 0 is needed because a step of 0 would never end the
        // loop.
        for (int i = 0; piece > 0 && i < s.text.size(); i += piece)
            wrapped += s.text.mid(i, piece) + between;
        if (piece == 0)
            wrapped = s.text;
        wrapped += after;
        EU_SIGN_INFO info{};
        QCOMPARE(verifyDetached(wrapped, "wrapped", &info), 0u);
        EUFreeSignInfo(&info);
    }

    void concurrentVerificationsAreSafe() {
        EU_CERT_OWNER_INFO owner{};
        QCOMPARE(readFile(fx.full, &owner), 0u);
        const Signature s = signInternal("shared");
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        // Four threads verify the same text ten times each, with a record of their own per call.
        // They only count failures; the comparison waits for the join, since a QCOMPARE in the
        // lambda would return from the lambda and not from the test.
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&]() {
                for (int i = 0; i < 10; ++i) {
                    EU_SIGN_INFO info{};
                    uint8_t* data = nullptr;
                    uint32_t length = 0;
                    if (EUVerifyDataInternal(s.text.constData(), nullptr, 0, &data, &length,
                                             &info) != 0 ||
                        info.bFilled != 1)
                        ++failures;
                    EUFreeSignInfo(&info);
                }
            });
        }
        for (std::thread& t : threads)
            t.join();
        QCOMPARE(failures.load(), 0);
    }

    // Trusted certificates are read once; a change of the folder or of a file in it is seen
    // at the next verification without restarting.
    void trustFolderChangesAreSeen() {
        QTemporaryDir trust;
        QVERIFY(trust.isValid());
        EnvOverride folder("QUILLBOX_TRUST", QFile::encodeName(trust.path()));
        EU_CERT_OWNER_INFO owner{};
        QCOMPARE(readFile(fx.full, &owner), 0u);
        const Signature s = signDetached({"trusted?"});
        QCOMPARE(s.rc, 0u);
        EUFinalize(); // no held key: its chain would vouch for the signer
        QCOMPARE(EUInitialize(), 0u);
        EU_SIGN_INFO info{};
        const QByteArray ours = readAll(fx.caDir + "/ca.pem");
        const QByteArray foreign = readAll(fx.foreignCaDir + "/ca.pem");
        const QString file = trust.filePath("centre.pem");
        const auto verify = [&] {
            const uint32_t rc = verifyDetached(s.text, "trusted?", &info);
            EUFreeSignInfo(&info);
            return rc;
        };
        QCOMPARE(verify(), 44u);
        QCOMPARE(verify(), 44u);
        QVERIFY(writeAll(file, ours)); // a file added
        QCOMPARE(verify(), 0u);
        QCOMPARE(verify(), 0u);
        QVERIFY(writeAll(file, foreign)); // the same file rewritten
        QCOMPARE(verify(), 44u);
        // centre.pem still holds the foreign certificate, so the 0 that follows can only come from
        // the added file, and removing it must bring 44 back.
        QVERIFY(writeAll(trust.filePath("second.pem"), ours)); // another file
        QCOMPARE(verify(), 0u);
        QVERIFY(QFile::remove(trust.filePath("second.pem"))); // removed
        QCOMPARE(verify(), 44u);

        // Rewritten in place with the same size and modification time: the change time tells.
        QVERIFY(writeAll(file, ours));
        // This verification makes the library read the good certificate, so that there is a kept
        // copy which the silent rewrite below must invalidate.
        QCOMPARE(verify(), 0u);
        const QByteArray path = QFile::encodeName(file);
        struct stat before {};
        QCOMPARE(stat(path.constData(), &before), 0);
        QVERIFY(writeAll(file, QByteArray(ours.size(), '\n'))); // no certificate now
        const timespec times[2] = {before.st_atim, before.st_mtim};
        // Puts the old access and modification times back, in that order. Setting them moves the
        // file's change time forward, and this call cannot set that one, so it is the only stamp
        // left that betrays the rewrite.
        QCOMPARE(utimensat(AT_FDCWD, path.constData(), times, 0), 0);
        QCOMPARE(verify(), 44u);
    }
};

int runSignatureTests(int argc, char** argv) {
    TestSignatures t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_signatures.moc"
