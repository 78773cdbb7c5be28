// Keys on PKCS#11 tokens through the library's C interface: SoftHSM tokens made by our key
// tool, seen through a module that passes everything on to SoftHSM but locks the PIN after
// three wrong ones and counts logins, as a hardware token would.
#include "SoftToken.h"
#include "librarytest.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <dlfcn.h>

#include <openssl/cms.h>
#include <openssl/x509.h>

using quill::test::SoftTokenStore;

namespace {

const QString kTokenType = QStringLiteral("Аппаратный токен (PKCS#11)");
const QByteArray kPin = "4711-pin";

// The module's own counters, reached through the copy the library has loaded.
template <class F> F moduleFunction(const char* name) {
    void* handle = dlopen(QUILLBOX_TEST_TOKEN_MODULE, RTLD_NOW | RTLD_NOLOAD);
    F f = handle ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
    if (handle)
        dlclose(handle);
    return f;
}

unsigned long logins() {
    auto f = moduleFunction<unsigned long (*)()>("quillbox_test_token_logins");
    return f ? f() : ~0ul;
}

uint32_t readToken(uint32_t device, const QByteArray& pin, EU_CERT_OWNER_INFO* info) {
    EU_KEY_MEDIA media{};
    media.dwTypeIndex = 1; // after the one media folder type
    media.dwDevIndex = device;
    qstrncpy(media.szPassword, pin.constData(), sizeof media.szPassword);
    return EUReadPrivateKey(&media, info);
}

QString description(uint32_t code) {
    return fromAnsi(EUGetErrorDesc(code));
}

} // namespace

class TestToken : public QObject {
    Q_OBJECT
    SoftTokenStore store;
    QTemporaryDir scratch;

    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = scratch.filePath(name);
        return writeAll(path, bytes) ? path : QString();
    }

    // openssl cms -verify against the centre: 0 when it accepts the signature.
    int opensslVerify(const QByteArray& der, const QByteArray* detachedData) {
        return ::opensslVerify(write("sig.der", der), store.caCert(), scratch.filePath("out.bin"),
                               detachedData ? write("data.bin", *detachedData) : QString());
    }

private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(store.setUp(&error), qPrintable(error));
        const QString softHsm = SoftTokenStore::softHsmModule();
        QVERIFY2(store.addToken(
                     softHsm, "Токен ЕС", "5EC0DE01", kPin,
                     {"--cn", "Сидоренко Олена", "--org", "ТОВ \"Токен\"", "--edrpou", "87654321"},
                     &error),
                 qPrintable(error));
        QVERIFY2(store.addToken(softHsm, "Токен RSA", "5EC0DE02", kPin,
                                {"--rsa", "--cn", "Rsa Holder", "--org", "RSA Org"}, &error),
                 qPrintable(error));
        // One media folder type before the tokens, so that the token type is not type 0.
        QVERIFY(QDir().mkpath(store.path("media/USB/порожній")));
        qputenv("QUILLBOX_KEY_MEDIA", store.path("media").toUtf8());
        qputenv("QUILLBOX_TRUST", store.path("ca").toUtf8());
        qputenv("QUILLBOX_TEST_INNER_MODULE", softHsm.toUtf8());
        qputenv("QUILLBOX_PKCS11_MODULE", QUILLBOX_TEST_TOKEN_MODULE);
        QCOMPARE(EUInitialize(), 0u);
    }

    void cleanupTestCase() {
        EUFinalize();
        qunsetenv("QUILLBOX_PKCS11_MODULE");
    }

    // The tokens holding keys are the devices, by label; SoftHSM's blank token is not.
    void mediaListing() {
        QByteArray name(EU_NAME_BUFFER_SIZE, '\0');
        QCOMPARE(EUEnumKeyMediaTypes(1, name.data()), 0u);
        QCOMPARE(fromAnsi(name.constData()), kTokenType);
        QStringList labels;
        for (uint32_t d = 0; d < 5; ++d) {
            QByteArray device(EU_NAME_BUFFER_SIZE, '\0');
            if (EUEnumKeyMediaDevices(1, d, device.data()) != 0)
                break;
            labels << fromAnsi(device.constData());
        }
        labels.sort();
        QCOMPARE(labels, (QStringList{"Токен RSA", "Токен ЕС"}));
        QVERIFY(EUEnumKeyMediaTypes(2, name.data()) != 0);

        // Without a module there is no token type.
        qputenv("QUILLBOX_PKCS11_MODULE", store.path("no-such-module.so").toUtf8());
        QVERIFY(EUEnumKeyMediaTypes(1, name.data()) != 0);
        EU_CERT_OWNER_INFO info{};
        QCOMPARE(readToken(0, kPin, &info), 17u);
        qputenv("QUILLBOX_PKCS11_MODULE", QUILLBOX_TEST_TOKEN_MODULE);
        QCOMPARE(EUEnumKeyMediaTypes(1, name.data()), 0u);
    }

    // Signed on the token, with the SignedData of a key file: SHA-256, the four signed
    // attributes, the certificate; the openssl command and the library both accept it.
    void signsOnTheToken_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("organisation");
        QTest::addColumn<int>("signatureNid");
        QTest::newRow("EC") << "Токен ЕС"
                            << "5EC0DE01"
                            << "Сидоренко Олена"
                            << "ТОВ \"Токен\"" << int(NID_ecdsa_with_SHA256);
        QTest::newRow("RSA") << "Токен RSA"
                             << "5EC0DE02"
                             << "Rsa Holder"
                             << "RSA Org" << int(NID_rsaEncryption);
    }

    void signsOnTheToken() {
        QFETCH(QString, label);
        QFETCH(QString, serial);
        QFETCH(QString, owner);
        QFETCH(QString, organisation);
        QFETCH(int, signatureNid);
        uint32_t device = 0;
        for (;; ++device) {
            QByteArray name(EU_NAME_BUFFER_SIZE, '\0');
            QCOMPARE(EUEnumKeyMediaDevices(1, device, name.data()), 0u);
            if (fromAnsi(name.constData()) == label)
                break;
        }
        EU_CERT_OWNER_INFO info{};
        QCOMPARE(readToken(device, kPin, &info), 0u);
        QVERIFY(info.bFilled);
        QCOMPARE(field(info.pszSerial), serial);
        QCOMPARE(field(info.pszSubjCN), owner);
        QCOMPARE(field(info.pszSubjOrg), organisation);

        const QByteArray data = toAnsi("Рахунок №7 на 100 грн");
        const Signature detached = signDetached({data});
        QCOMPARE(detached.rc, 0u);
        QCOMPARE(opensslVerify(detached.der, &data), 0);

        const auto cms = parseCms(detached.der);
        QVERIFY(cms);
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
        X509_ALGOR *digestAlg = nullptr, *signatureAlg = nullptr;
        CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlg, &signatureAlg);
        const int digestNid = OBJ_obj2nid(digestAlg->algorithm);
        const int sigNid = OBJ_obj2nid(signatureAlg->algorithm);
        const int attributes = CMS_signed_get_attr_count(si);
        const bool hasCertV2 =
            CMS_signed_get_attr_by_NID(si, NID_id_smime_aa_signingCertificateV2, -1) >= 0;
        const bool hasTime = CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1) >= 0;
        STACK_OF(X509)* certs = CMS_get1_certs(cms.get());
        const int certCount = sk_X509_num(certs);
        sk_X509_pop_free(certs, X509_free);
        QCOMPARE(digestNid, int(NID_sha256));
        QCOMPARE(sigNid, signatureNid);
        QCOMPARE(attributes, 4);
        QVERIFY(hasCertV2 && hasTime);
        QCOMPARE(certCount, 1);

        EU_SIGN_INFO signer{};
        QCOMPARE(verifyDetached(detached.text, data, &signer), 0u);
        QCOMPARE(field(signer.pszSubjCN), owner);
        EUFreeSignInfo(&signer);

        const Signature embedded = signInternal(data);
        QCOMPARE(embedded.rc, 0u);
        QCOMPARE(opensslVerify(embedded.der, nullptr), 0);
        QCOMPARE(readAll(scratch.filePath("out.bin")), data);
    }

    // QUILLBOX_EUSIGN_CMS_SIGN=1 sends key files' keys through CMS_sign; OpenSSL holds no
    // private key of a token, so token keys, EC and RSA, still sign on the token.
    void tokenSignsUnderTheCmsSignSwitch() {
        EUFinalize();
        {
            EnvOverride cmsSign("QUILLBOX_EUSIGN_CMS_SIGN", "1");
            QCOMPARE(EUInitialize(), 0u);
        }
        const QByteArray data = "signed under the switch";
        for (uint32_t device : {0u, 1u}) {
            EU_CERT_OWNER_INFO info{};
            QCOMPARE(readToken(device, kPin, &info), 0u);
            const Signature embedded = signInternal(data);
            QCOMPARE(embedded.rc, 0u);
            QCOMPARE(opensslVerify(embedded.der, nullptr), 0);
            QCOMPARE(readAll(scratch.filePath("out.bin")), data);
            const Signature detached = signDetached({data});
            QCOMPARE(detached.rc, 0u);
            QCOMPARE(verifyDetached(detached.text, data, nullptr), 0u);
        }
        EUFinalize();
        QCOMPARE(EUInitialize(), 0u);
    }

    // The same PIN while the session lives: no new login. Another PIN, or the library shut
    // down, logs in again.
    void fastReRead() {
        EU_CERT_OWNER_INFO info{};
        EUFinalize();
        QCOMPARE(EUInitialize(), 0u);
        const unsigned long before = logins();
        QCOMPARE(readToken(0, kPin, &info), 0u);
        QCOMPARE(logins(), before + 1);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(readToken(0, kPin, &info), 0u);
        QCOMPARE(logins(), before + 1);
        QVERIFY(info.bFilled);

        QCOMPARE(readToken(0, "wrong", &info), 24u);
        QCOMPARE(EUIsPrivateKeyReaded(), 0u);
        QCOMPARE(readToken(0, kPin, &info), 0u);
        QCOMPARE(logins(), before + 2);
        EUFinalize();
        QCOMPARE(EUInitialize(), 0u);
        QCOMPARE(readToken(0, kPin, &info), 0u);
        QCOMPARE(logins(), before + 3);
    }

    // A wrong PIN is the wrong password; three of them lock the PIN, which has its own text.
    void wrongAndLockedPin() {
        EU_CERT_OWNER_INFO info{};
        QCOMPARE(readToken(0, "0000", &info), 24u);
        QVERIFY(!info.bFilled);
        QCOMPARE(description(24), QStringLiteral("Неверный пароль к ключу"));
        QCOMPARE(readToken(0, "", &info), 24u);
        QCOMPARE(readToken(0, "1111", &info), 24u);
        // Locked now: even the right PIN is refused, with the lock named.
        QCOMPARE(readToken(0, kPin, &info), 26u);
        QVERIFY2(description(26).contains(QStringLiteral("заблокирован")),
                 qPrintable(description(26)));
        QCOMPARE(EUIsPrivateKeyReaded(), 0u);
        moduleFunction<void (*)()>("quillbox_test_token_unlock")();
        QCOMPARE(readToken(0, kPin, &info), 0u);
    }

    // A token taken out: the held key is gone and a read finds no key (17); once it is back
    // the next read and signature work.
    void removedAndPutBack() {
        EU_CERT_OWNER_INFO info{};
        QCOMPARE(readToken(0, kPin, &info), 0u);
        QVERIFY(store.removeTokens());
        QCOMPARE(readToken(0, kPin, &info), 17u);
        QVERIFY(!info.bFilled);
        QCOMPARE(EUIsPrivateKeyReaded(), 0u);
        QByteArray name(EU_NAME_BUFFER_SIZE, '\0');
        QVERIFY(EUEnumKeyMediaDevices(1, 0, name.data()) != 0);
        QVERIFY(store.restoreTokens());
        QCOMPARE(EUEnumKeyMediaDevices(1, 0, name.data()), 0u);
        QCOMPARE(readToken(0, kPin, &info), 0u);
        const uint8_t data[] = {'o', 'k'};
        char* text = nullptr;
        QCOMPARE(EUSignDataInternal(-1, data, 2, &text, nullptr, nullptr), 0u);
    }

    // The token taken out and put back between calls: the held key's session is gone. A
    // signature fails (33, a signing failure) and the next read logs in again; a read with no
    // signature in between finds the session gone and logs in again too.
    void pulledBetweenCalls() {
        const auto pull = moduleFunction<void (*)()>("quillbox_test_token_pull");
        QVERIFY(pull);
        EU_CERT_OWNER_INFO info{};
        QCOMPARE(readToken(0, kPin, &info), 0u);
        const unsigned long before = logins();
        pull();
        QCOMPARE(signInternal("after the pull").rc, 33u);
        QCOMPARE(readToken(0, kPin, &info), 0u);
        QCOMPARE(logins(), before + 1);
        QCOMPARE(signInternal("logged in again").rc, 0u);

        pull();
        QCOMPARE(readToken(0, kPin, &info), 0u);
        QCOMPARE(logins(), before + 2);
        QCOMPARE(signInternal("read again").rc, 0u);
        QCOMPARE(readToken(0, kPin, &info), 0u);
        QCOMPARE(logins(), before + 2); // the new session is kept
    }
};

QTEST_GUILESS_MAIN(TestToken)
#include "tst_token.moc"
