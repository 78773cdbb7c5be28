// The signature library through its C interface, with keys made by our key tool.
#include "EUSignCP.h"
#include "fixture.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <algorithm>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>

namespace {

// Sets an environment variable for one scope and puts the old value back.
class EnvOverride {
public:
    // Reads the old state in the initializer list, before the body changes anything. With unset
    // true the value is ignored and the variable is removed instead.
    EnvOverride(const char* name, const QByteArray& value, bool unset = false)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        if (unset)
            qunsetenv(name);
        else
            qputenv(name, value);
        // The C library takes its time zone from TZ, so it must be told to look again. This
        // matters when the variable being overridden is TZ and does no harm for other names.
        tzset();
    }
    // Puts the variable back as it was found. One that was set but empty becomes empty again, and
    // one that did not exist is removed, which is why had_ is kept beside old_.
    ~EnvOverride() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
        tzset();
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers here pass string
    // literals.
    const char* name_;
    // qgetenv gives an empty array both for an unset variable and for an empty one, so the
    // difference is recorded separately.
    bool had_;
    QByteArray old_;
};

// A file that cannot be opened reads as empty, so callers that care compare the bytes with what
// they expect.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole content; a short write counts as failure. The file is closed when f goes out
// of scope, so the bytes are on their way to disk before the caller hands the path to the library
// or to openssl.
bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Decodes a text of the library so that it can be compared with the Unicode literals of the tests.
QString field(const char* ansi) {
    return fromAnsi(ansi);
}

// Outcome of one signing. When rc is not 0, text and der stay empty; otherwise text is the Base64
// form of der.
struct Signature {
    uint32_t rc = 0;
    QByteArray text;
    QByteArray der;
};

// Signs the chunks as one message through Continue and End. It stops at the first failing Continue
// and does not call End then. An empty list goes straight to End.
Signature signDetached(const QList<QByteArray>& chunks) {
    Signature s;
    for (const QByteArray& c : chunks) {
        // A chunk may be empty: embeddedSignatureRoundTrip passes one, so Continue is called with
        // length 0 and has to accept it.
        s.rc = EUSignDataContinue(reinterpret_cast<const uint8_t*>(c.constData()),
                                  static_cast<uint32_t>(c.size()));
        if (s.rc != 0)
            return s;
    }
    char* text = nullptr;
    uint8_t* der = nullptr;
    uint32_t length = 0;
    s.rc = EUSignDataEnd(&text, &der, &length);
    if (s.rc == 0) {
        // The text ends at its NUL, while the DER may contain zero bytes and needs the explicit
        // length. Both are copied at once, so the result stays valid whatever later calls do with
        // the library's buffers.
        s.text = QByteArray(text);
        s.der = QByteArray(reinterpret_cast<const char*>(der), static_cast<int>(length));
    }
    return s;
}

// Signs in one call with the data embedded. The first argument decides about the signer's
// certificate: -1 yields a CMS that carries it, as signedAttributesAreCadesBes checks, and 0 one
// without, as signatureWithoutCertificateNeedsTheHeldKey checks.
Signature signInternal(const QByteArray& data) {
    Signature s;
    char* text = nullptr;
    uint8_t* der = nullptr;
    uint32_t length = 0;
    s.rc = EUSignDataInternal(-1, reinterpret_cast<const uint8_t*>(data.constData()),
                              static_cast<uint32_t>(data.size()), &text, &der, &length);
    if (s.rc == 0) {
        s.text = QByteArray(text);
        s.der = QByteArray(reinterpret_cast<const char*>(der), static_cast<int>(length));
    }
    return s;
}

// Runs Begin, Continue and End, and returns the code of the first step that fails. Only End
// receives info, so a failure in Begin or Continue leaves the caller's record as it was.
uint32_t verifyDetached(const QByteArray& signText, const QByteArray& data, EU_SIGN_INFO* info) {
    uint32_t rc = EUVerifyDataBegin(signText.constData(), nullptr, 0);
    if (rc != 0)
        return rc;
    rc = EUVerifyDataContinue(reinterpret_cast<const uint8_t*>(data.constData()),
                              static_cast<uint32_t>(data.size()));
    if (rc != 0)
        return rc;
    return EUVerifyDataEnd(info);
}

// Verifies a signature that carries its data. Pass null for data when only the code and info
// matter; on failure *data is left unchanged.
uint32_t verifyInternal(const QByteArray& signedText, QByteArray* data, EU_SIGN_INFO* info) {
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    uint32_t rc = EUVerifyDataInternal(signedText.constData(), nullptr, 0, &bytes, &length, info);
    if (rc == 0 && data)
        *data = QByteArray(reinterpret_cast<const char*>(bytes), static_cast<int>(length));
    return rc;
}

// Returns null when the bytes do not parse. The caller owns the result and frees it with
// CMS_ContentInfo_free.
CMS_ContentInfo* parseCms(const QByteArray& der) {
    // d2i moves the pointer it is given past what it parsed, so it gets a local copy.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    return d2i_CMS_ContentInfo(nullptr, &p, der.size());
}

QByteArray cmsToBase64(CMS_ContentInfo* cms) {
    // Starting from null makes i2d allocate the buffer itself, and it must then be released with
    // OPENSSL_free. The bytes are copied into the QByteArray first. A negative length, meaning an
    // error, becomes an empty array.
    unsigned char* out = nullptr;
    int n = i2d_CMS_ContentInfo(cms, &out);
    QByteArray der(reinterpret_cast<const char*>(out), n > 0 ? n : 0);
    OPENSSL_free(out);
    return der.toBase64();
}

// The text for codes the library has no description for. everyCodeTheLibraryReturnsIsDescribed
// uses it to tell a real description from this fallback.
const char* const kUnknownDescription = "Неизвестная ошибка";

// A signer's signed attribute as DER; empty when it has none of that kind.
QByteArray signedAttribute(CMS_SignerInfo* si, int nid) {
    // The search begins after the given position, so -1 starts at the first attribute. A negative
    // result means there is none, and attr stays null.
    const int idx = CMS_signed_get_attr_by_NID(si, nid, -1);
    X509_ATTRIBUTE* attr = idx >= 0 ? CMS_signed_get_attr(si, idx) : nullptr;
    unsigned char* out = nullptr;
    const int n = attr ? i2d_X509_ATTRIBUTE(attr, &out) : 0;
    QByteArray der(reinterpret_cast<const char*>(out), n > 0 ? n : 0);
    OPENSSL_free(out);
    return der;
}

// What the two ways of assembling SignedData must agree on, as comparable text: the signed
// attributes (kinds, and the values that do not depend on the moment), the certificates, the
// signer's identifier, the digest and signature algorithms, the content's kind and placement.
QStringList structureOf(const QByteArray& der) {
    QStringList parts;
    CMS_ContentInfo* cms = parseCms(der);
    // Two unreadable inputs would give equal lists, so the caller has to know that both parse.
    // assembledSignedDataMatchesCmsSign lets openssl verify both before it compares.
    if (!cms)
        return {QStringLiteral("not CMS")};
    parts << QStringLiteral("type %1").arg(OBJ_obj2nid(CMS_get0_type(cms)));
    parts << QStringLiteral("content %1 detached %2")
                 .arg(OBJ_obj2nid(CMS_get0_eContentType(cms)))
                 .arg(CMS_is_detached(cms));
    // The get1 call returns a stack of its own with a reference to each certificate, so both are
    // released below. Without certificates it returns null, whose count is -1, and the loop does
    // not run.
    STACK_OF(X509)* certs = CMS_get1_certs(cms);
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        unsigned char* out = nullptr;
        const int n = i2d_X509(sk_X509_value(certs, i), &out);
        parts << QStringLiteral("cert ") +
                     QByteArray(reinterpret_cast<const char*>(out), n).toBase64();
        OPENSSL_free(out);
    }
    sk_X509_pop_free(certs, X509_free);
    // The get0 results here and below belong to cms. They must not be freed, and they are valid
    // only until CMS_ContentInfo_free.
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
    for (int i = 0; i < sk_CMS_SignerInfo_num(infos); ++i) {
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, i);
        X509_ALGOR* digest = nullptr;
        X509_ALGOR* signature = nullptr;
        CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest, &signature);
        parts << QStringLiteral("digest %1 signature %2")
                     .arg(OBJ_obj2nid(digest->algorithm))
                     .arg(OBJ_obj2nid(signature->algorithm));
        // A signer is named either by key identifier or by issuer and serial number, and OpenSSL
        // fills only the form in use. The null start values therefore matter: a signer named by
        // key identifier shows as "signer 0 serial -1".
        ASN1_OCTET_STRING* keyId = nullptr;
        X509_NAME* issuer = nullptr;
        ASN1_INTEGER* serial = nullptr;
        CMS_SignerInfo_get0_signer_id(si, &keyId, &issuer, &serial);
        parts << QStringLiteral("signer %1 serial %2")
                     .arg(issuer ? X509_NAME_hash_ex(issuer, nullptr, nullptr, nullptr) : 0)
                     .arg(serial ? ASN1_INTEGER_get(serial) : -1);
        // Sorted by number, so two signatures with the same attributes in a different order still
        // compare equal.
        QList<int> kinds;
        for (int a = 0; a < CMS_signed_get_attr_count(si); ++a)
            kinds << OBJ_obj2nid(X509_ATTRIBUTE_get0_object(CMS_signed_get_attr(si, a)));
        std::sort(kinds.begin(), kinds.end());
        for (int nid : kinds)
            parts << QStringLiteral("attribute %1").arg(nid);
        // The signing time is left out because it differs between two signings. These three depend
        // only on the content and the certificate, so they must match byte for byte. A missing
        // attribute gives an empty value rather than being skipped.
        for (int nid :
             {NID_pkcs9_contentType, NID_pkcs9_messageDigest, NID_id_smime_aa_signingCertificateV2})
            parts << QStringLiteral("value %1 ").arg(nid) + signedAttribute(si, nid).toBase64();
        parts << QStringLiteral("unsigned %1").arg(CMS_unsigned_get_attr_count(si));
    }
    CMS_ContentInfo_free(cms);
    return parts;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. init and cleanup surround each
// test and each data row, so a test starts with an initialized library and no key read. The _data
// slots run before init. The environment set in initTestCase holds for the whole run, and a test
// that needs another value puts an EnvOverride in its own scope.
class TestEuSign : public QObject {
    Q_OBJECT

    Fixture fx;
    // Held by pointer because the values come from paths that exist only after fx.setUp.
    std::unique_ptr<EnvOverride> trustEnv, mediaEnv, codePageEnv;

    // A plain member rather than a slot, so Qt Test does not run it as a test. The password goes
    // in as ANSI bytes. Both temporary byte arrays live until the call returns, so the pointers
    // stay good for its duration.
    uint32_t readFile(const TestKey& key, EU_CERT_OWNER_INFO* info) {
        return EUReadPrivateKeyFile(QFile::encodeName(key.file).constData(),
                                    key.passwordAnsi().constData(), info);
    }

private slots:
    // When a check fails here, Qt Test skips the tests, so nothing runs against a half-made
    // fixture.
    void initTestCase() {
        QString error;
        QVERIFY2(fx.setUp(&error), qPrintable(error));
        trustEnv = std::make_unique<EnvOverride>("QUILLBOX_TRUST", fx.trustDir.toUtf8());
        mediaEnv = std::make_unique<EnvOverride>("QUILLBOX_KEY_MEDIA", fx.mediaRoot.toUtf8());
        // Removed rather than set, so a value in the developer's own environment cannot change the
        // texts the tests expect.
        codePageEnv = std::make_unique<EnvOverride>("QUILLBOX_CODEPAGE", QByteArray(), true);
    }
    // Runs for each data row too, not just once per test function.
    void init() { QCOMPARE(EUInitialize(), 0u); }
    // Runs after a failed test as well, so a key read there does not reach the next one. Some
    // tests have already finalized the library by then, so a second EUFinalize has to be harmless.
    void cleanup() { EUFinalize(); }
    void cleanupTestCase() {
        codePageEnv.reset();
        mediaEnv.reset();
        trustEnv.reset();
    }

    // init has already opened the library, so the test closes it first. It asks only for some
    // nonzero code from the refused calls, and then shows that initializing again makes reading a
    // key work.
    void callsBeforeInitializationAreRefused() {
        EUFinalize();
        QCOMPARE(EUIsInitialized(), 0u);
        EU_CERT_OWNER_INFO info;
        // Filled with junk so that the checks below prove the refused call clears the record
        // itself; a zeroed one would pass without that.
        std::memset(&info, 0xAB, sizeof info);
        QVERIFY(readFile(fx.full, &info) != 0);
        QCOMPARE(info.bFilled, 0u);
        QVERIFY(info.pszSerial == nullptr);
        char name[EU_NAME_BUFFER_SIZE] = {};
        QVERIFY(EUEnumKeyMediaTypes(0, name) != 0);
        const uint8_t byte = 'x';
        QVERIFY(EUSignDataContinue(&byte, 1) != 0);
        QVERIFY(EUVerifyDataBegin("AAAA", nullptr, 0) != 0);
        QCOMPARE(EUInitialize(), 0u);
        QVERIFY(EUIsInitialized() != 0);
        // Setting the mode between initialization and the read must not disturb the read.
        EUSetUIMode(0);
        QCOMPARE(readFile(fx.full, &info), 0u);
    }

    void errorDescriptions_data() {
        QTest::addColumn<uint32_t>("code");
        QTest::addColumn<QString>("description");
        QTest::newRow("no key file") << 2u << "Файл с ключом не найден";
        QTest::newRow("no key on media") << 17u << "Ключ на носителе не найден";
        QTest::newRow("wrong password") << 24u << "Неверный пароль к ключу";
        QTest::newRow("unknown") << 123456u << kUnknownDescription;
    }
    // The library is already initialized when the code page changes, so the variable has to be
    // looked up when the description is asked for. The first comparison runs with it unset, the
    // second with UTF-8.
    void errorDescriptions() {
        QFETCH(uint32_t, code);
        QFETCH(QString, description);
        QCOMPARE(fromAnsi(EUGetErrorDesc(code)), description);
        {
            EnvOverride utf8("QUILLBOX_CODEPAGE", "UTF-8");
            QCOMPARE(QString::fromUtf8(EUGetErrorDesc(code)), description);
        }
    }

    void everyCodeTheLibraryReturnsIsDescribed() {
        // The codes a caller can meet in these tests, each with its own description.
        const uint32_t codes[] = {1, 2, 3, 6, 16, 17, 24, 25, 32, 40, 41, 42, 43, 44, 45, 46, 47};
        // Collects the texts met so far, so two codes sharing one description are reported.
        QSet<QString> seen;
        for (uint32_t code : codes) {
            const char* first = EUGetErrorDesc(code);
            QString text = fromAnsi(first);
            QVERIFY2(!text.isEmpty() && text != kUnknownDescription,
                     qPrintable(QString::number(code)));
            QVERIFY2(!seen.contains(text), qPrintable(text));
            seen.insert(text);
            // Asks for another code in between, for example 1002 after 2. If the descriptions
            // shared one buffer, the text behind first would now be a different one.
            EUGetErrorDesc(code + 1000);
            QCOMPARE(fromAnsi(first), text); // still valid after other calls
        }
    }

    // Builds the damaged files with the fixture alone, since the library is not initialized yet.
    // Rows about a bad file use the right password, and rows about a bad password use the intact
    // file, so each has a single cause.
    void failedKeyFileReads_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<uint32_t>("code");
        const QByteArray good = fx.full.passwordAnsi();
        const QByteArray keyBytes = readAll(fx.full.file);
        QVERIFY(writeAll(fx.path("text.dat"), "this is not a key file\n"));
        QVERIFY(writeAll(fx.path("empty.dat"), QByteArray()));
        QVERIFY(writeAll(fx.path("truncated.p12"), keyBytes.left(keyBytes.size() / 2)));
        // As long as the real key file, so its size gives nothing away. In DER 0x30 is the
        // SEQUENCE tag, and as a length byte it means 48, so the content begins like a plausible
        // structure.
        QVERIFY(writeAll(fx.path("garbage.jsk"), QByteArray(keyBytes.size(), '\x30')));
        QTest::newRow("no such file") << fx.path("missing.p12") << good << 2u;
        // A folder exists but cannot be read as a key file; it gives the same code as a missing
        // one.
        QTest::newRow("folder") << fx.caDir << good << 2u;
        QTest::newRow("wrong password") << fx.full.file << QByteArray("wrong") << 24u;
        QTest::newRow("empty password") << fx.full.file << QByteArray("") << 24u;
        // 65 characters are accepted from a file, as passwordLengthLimits shows. One more is
        // refused for its length with 25, not as a wrong password with 24.
        QTest::newRow("66 characters") << fx.full.file << QByteArray(66, 'x') << 25u;
        QTest::newRow("not PKCS#12") << fx.path("text.dat") << good << 6u;
        QTest::newRow("empty file") << fx.path("empty.dat") << good << 6u;
        QTest::newRow("truncated") << fx.path("truncated.p12") << good << 6u;
        QTest::newRow("garbage") << fx.path("garbage.jsk") << good << 6u;
    }
    // Reads a good key first, so the test also shows that a failed read drops the key held before
    // instead of leaving the caller signing with the old one.
    void failedKeyFileReads() {
        QFETCH(QString, file);
        QFETCH(QByteArray, password);
        QFETCH(uint32_t, code);
        EU_CERT_OWNER_INFO info{};
        QCOMPARE(readFile(fx.full, &info), 0u);
        QVERIFY(EUIsPrivateKeyReaded() != 0);

        QCOMPARE(
            EUReadPrivateKeyFile(QFile::encodeName(file).constData(), password.constData(), &info),
            code);
        // The record was full from the good read, so these values show that the failing call
        // emptied it.
        QCOMPARE(info.bFilled, 0u);
        QVERIFY(info.pszSerial == nullptr && info.pszSubjCN == nullptr);
        QCOMPARE(EUIsPrivateKeyReaded(), 0u);
        const uint8_t byte = 'x';
        QVERIFY(EUSignDataContinue(&byte, 1) != 0);
        // The library stays usable.
        QCOMPARE(readFile(fx.full, &info), 0u);
        QCOMPARE(info.bFilled, 1u);
    }

    // Checks the texts for a certificate that has all the owner fields. They arrive in the ANSI
    // code page, and field decodes them.
    void ownerFieldsOfKeyFile() {
        EU_CERT_OWNER_INFO info{};
        QCOMPARE(readFile(fx.full, &info), 0u); // Cyrillic password, handed in as ANSI
        QCOMPARE(info.bFilled, 1u);
        QVERIFY(EUIsPrivateKeyReaded() != 0);
        QCOMPARE(field(info.pszIssuer), QString("C=UA;O=Тест;CN=Тестовый ЦСК"));
        QCOMPARE(field(info.pszIssuerCN), QString("Тестовый ЦСК"));
        // The serial number is written in hexadecimal with capitals and without padding to whole
        // bytes, hence five digits.
        QCOMPARE(field(info.pszSerial), QString("A1B2C"));
        // One text holds the whole name: the parts are joined with ';' and keep the labels shown,
        // the EDRPOU and DRFO codes included.
        QCOMPARE(field(info.pszSubject),
                 QString("C=UA;ST=Одесская область;L=Одесса;O=ООО \"Порт\";OU=Бухгалтерия;"
                         "title=Главный бухгалтер;CN=Сидоренко Анна Петровна;SN=Сидоренко;"
                         "GN=Анна Петровна;street=ул. Морская, 1;telephoneNumber=+380481234567;"
                         "emailAddress=anna@example.com;EDRPOU=12345678;DRFO=1234567890"));
        QCOMPARE(field(info.pszSubjCN), QString("Сидоренко Анна Петровна"));
        QCOMPARE(field(info.pszSubjOrg), QString("ООО \"Порт\""));
        QCOMPARE(field(info.pszSubjOrgUnit), QString("Бухгалтерия"));
        QCOMPARE(field(info.pszSubjTitle), QString("Главный бухгалтер"));
        QCOMPARE(field(info.pszSubjState), QString("Одесская область"));
        QCOMPARE(field(info.pszSubjLocality), QString("Одесса"));
        // Surname "Сидоренко" and given names "Анна Петровна" make the same text as the CN here.
        // missingFieldsAreEmptyTexts covers a certificate that has neither.
        QCOMPARE(field(info.pszSubjFullName), QString("Сидоренко Анна Петровна"));
        QCOMPARE(field(info.pszSubjAddress), QString("ул. Морская, 1"));
        QCOMPARE(field(info.pszSubjPhone), QString("+380481234567"));
        QCOMPARE(field(info.pszSubjEMail), QString("anna@example.com"));
        // Two DNS names in the certificate become one text joined with ';'.
        QCOMPARE(field(info.pszSubjDNS), QString("a.example;b.example"));
        QCOMPARE(field(info.pszSubjEDRPOUCode), QString("12345678"));
        QCOMPARE(field(info.pszSubjDRFOCode), QString("1234567890"));
        // Freeing also clears the flag and the pointers, so the record cannot be mistaken for a
        // filled one afterwards.
        EUFreeCertOwnerInfo(&info);
        QCOMPARE(info.bFilled, 0u);
        QVERIFY(info.pszIssuer == nullptr);
    }

    // A field the certificate lacks must be an empty text and not null, so callers can read any
    // field of a filled record without testing the pointer.
    void missingFieldsAreEmptyTexts() {
        EU_CERT_OWNER_INFO info{};
        QCOMPARE(readFile(fx.minimal, &info), 0u);
        QCOMPARE(QByteArray(info.pszSerial), QByteArray("5"));
        QCOMPARE(QByteArray(info.pszSubject), QByteArray("CN=Minimal"));
        QCOMPARE(QByteArray(info.pszSubjFullName), QByteArray("Minimal")); // no SN/GN: the CN
        for (char* text :
             {info.pszSubjOrg, info.pszSubjOrgUnit, info.pszSubjTitle, info.pszSubjState,
              info.pszSubjLocality, info.pszSubjAddress, info.pszSubjPhone, info.pszSubjEMail,
              info.pszSubjDNS, info.pszSubjEDRPOUCode, info.pszSubjDRFOCode}) {
            QVERIFY(text != nullptr);
            QCOMPARE(QByteArray(text), QByteArray());
        }
    }

    void textsFollowTheCodePage_data() {
        QTest::addColumn<QByteArray>("codePage");
        QTest::addColumn<QByteArray>("commonName");
        QTest::newRow("UTF-8") << QByteArray("UTF-8") << QString("Тестовый ЦСК").toUtf8();
        QTest::newRow("Latin-1 cannot hold Cyrillic")
            << QByteArray("ISO-8859-1") << QByteArray("???????? ???");
        QTest::newRow("KOI8-R") << QByteArray("KOI8-R") << toAnsi("Тестовый ЦСК", "KOI8-R");
    }
    // Uses the minimal key because its password is plain ASCII and so has the same bytes in each
    // of these code pages; the other key's Cyrillic password would not.
    void textsFollowTheCodePage() {
        QFETCH(QByteArray, codePage);
        QFETCH(QByteArray, commonName);
        EnvOverride cp("QUILLBOX_CODEPAGE", codePage);
        EU_CERT_OWNER_INFO info{};
        QCOMPARE(
            EUReadPrivateKeyFile(QFile::encodeName(fx.minimal.file).constData(), "secret", &info),
            0u);
        // Compared as bytes, without field, since the encoding itself is under test.
        QCOMPARE(QByteArray(info.pszIssuerCN), commonName);
    }

    // The texts of a filled record belong to the caller until EUFreeCertOwnerInfo, even when the
    // library is closed in between. The freeing call has to work after EUFinalize too.
    void ownerTextsOutliveFinalize() {
        EU_CERT_OWNER_INFO info{};
        QCOMPARE(readFile(fx.full, &info), 0u);
        EUFinalize();
        // The caller may still read its record (AddressSanitizer watches this).
        QCOMPARE(field(info.pszSerial), QString("A1B2C"));
        QCOMPARE(EUIsPrivateKeyReaded(), 0u);
        EUFreeCertOwnerInfo(&info);
        QVERIFY(info.pszSerial == nullptr);
    }

    // Found by fuzzing: a re-read after EUFreeCertOwnerInfo used the freed owner texts.
    void rereadAfterFreeingOwnerInfo() {
        EU_CERT_OWNER_INFO info{};
        QCOMPARE(readFile(fx.full, &info), 0u);
        // The second read uses the same unchanged file and password, the case in which the library
        // does not read the key in full. It still has to hand out fresh texts, not the ones
        // released here.
        EUFreeCertOwnerInfo(&info);
        QCOMPARE(readFile(fx.full, &info), 0u);
        QCOMPARE(info.bFilled, 1u);
        QCOMPARE(field(info.pszSerial), QString("A1B2C"));
        EUFreeCertOwnerInfo(&info);
    }

    // Proves indirectly that a repeated read is skipped: the file is ruined without its size or
    // time changing, so success means the content was not parsed again, and code 6 means that it
    // was. Another password, another modification time and EUFinalize must each bring back the
    // full read.
    void rereadOfUnchangedFileSkipsKeyDerivation() {
        // Works on a copy, because the damage must not reach the key file the other tests share.
        const QString copy = fx.path("reread.p12");
        const QByteArray original = readAll(fx.full.file);
        QVERIFY(writeAll(copy, original));
        const QByteArray name = QFile::encodeName(copy);
        const QByteArray password = fx.full.passwordAnsi();
        EU_CERT_OWNER_INFO info{};
        struct stat st {};

        // Damages the file in place, size and modification time kept: only a full read
        // notices.
        auto damageKeepingStamp = [&]() {
            // The times are taken before the write, which would change them, and put back after
            // writeAll has closed the file. st is captured by reference, so the code further down
            // can reuse the saved times.
            QVERIFY(stat(name.constData(), &st) == 0);
            QVERIFY(writeAll(copy, QByteArray(original.size(), '\0')));
            // utimensat expects the access time first and the modification time second.
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            QVERIFY(utimensat(AT_FDCWD, name.constData(), times, 0) == 0);
        };
        auto restore = [&]() { QVERIFY(writeAll(copy, original)); };

        QCOMPARE(EUReadPrivateKeyFile(name, password, &info), 0u);
        damageKeepingStamp();
        // The file now holds only zeros, yet the read succeeds and the serial is right, so both
        // came from what the library remembered.
        QCOMPARE(EUReadPrivateKeyFile(name, password, &info), 0u);
        QCOMPARE(field(info.pszSerial), QString("A1B2C"));
        // Another password is a full read, which meets the damage.
        QCOMPARE(EUReadPrivateKeyFile(name, "other", &info), 6u);
        // The failed attempt also drops the key that the two reads before it had in place.
        QCOMPARE(EUIsPrivateKeyReaded(), 0u);

        // A changed modification time is a full read.
        restore();
        // A good read of the restored file, so that the library again remembers this name, size
        // and time.
        QCOMPARE(EUReadPrivateKeyFile(name, password, &info), 0u);
        damageKeepingStamp();
        // Ten seconds earlier than the remembered time. An older file must count as changed just
        // like a newer one, so the comparison has to be for equality.
        st.st_mtim.tv_sec -= 10;
        const struct timespec older[2] = {st.st_atim, st.st_mtim};
        QVERIFY(utimensat(AT_FDCWD, name.constData(), older, 0) == 0);
        QCOMPARE(EUReadPrivateKeyFile(name, password, &info), 6u);

        // EUFinalize forgets the password.
        restore();
        QCOMPARE(EUReadPrivateKeyFile(name, password, &info), 0u);
        // Size and time match again, which was enough for success in the first step. Code 6 below
        // therefore shows that EUFinalize discarded what was remembered.
        damageKeepingStamp();
        EUFinalize();
        QCOMPARE(EUInitialize(), 0u);
        QCOMPARE(EUReadPrivateKeyFile(name, password, &info), 6u);
    }

    // Walks along the limits: 65 characters work from a file, 64 work in the media record, a
    // longer password cut to 64 is simply wrong, and a field without a terminator is refused.
    void passwordLengthLimits() {
        EU_CERT_OWNER_INFO info{};
        QCOMPARE(EUReadPrivateKeyFile(QFile::encodeName(fx.pw65.file).constData(),
                                      fx.pw65.passwordUtf8.constData(), &info),
                 0u);
        // The media field holds 64 characters and the NUL, so that key cannot open there.
        // A heap record of exact size lets AddressSanitizer catch any read past the field.
        auto media = std::make_unique<EU_KEY_MEDIA>();
        std::memset(media.get(), 0, sizeof *media);
        media->dwTypeIndex = 0; // USB
        media->dwDevIndex = 3;  // 4-pw65
        // Copies 64 of the 65 characters. The last byte of the field keeps its zero from the
        // memset, so the library sees a proper but shortened password and answers 24, not 25.
        std::memcpy(media->szPassword, fx.pw65.passwordUtf8.constData(), 64);
        QCOMPARE(EUReadPrivateKey(media.get(), &info), 24u);
        media->dwDevIndex = 4; // 5-pw64
        // Overwrites the same 64 bytes, and the terminator stays in place.
        std::memcpy(media->szPassword, fx.pw64.passwordUtf8.constData(), 64);
        QCOMPARE(EUReadPrivateKey(media.get(), &info), 0u);
        QCOMPARE(QByteArray(info.pszSerial), QByteArray("64"));
        std::memset(media->szPassword, 'z', sizeof media->szPassword); // no NUL at all
        // The whole field is filled, so the library must stop at its end and report the password
        // as too long instead of searching further for a NUL.
        QCOMPARE(EUReadPrivateKey(media.get(), &info), 25u);
        QCOMPARE(EUReadPrivateKey(nullptr, &info), 3u);
    }

    // Callers list types and devices by counting up from 0 until a call fails, so the indices must
    // have no gaps and the order must match the table.
    void mediaEnumeration() {
        const QList<QPair<QString, QStringList>> expected = {
            {"USB", {"1-empty", "2-pfx", "3-jsk", "4-pw65", "5-pw64"}},
            {"Диск", {"Флешка-1"}},
        };
        // Goes one step past the end on purpose. With two types, 0 and 1 must succeed and 2 must
        // fail; the inner loop does the same with the devices.
        for (uint32_t t = 0; t <= uint32_t(expected.size()); ++t) {
            QByteArray name(EU_NAME_BUFFER_SIZE, '\0');
            uint32_t rc = EUEnumKeyMediaTypes(t, name.data());
            if (t == uint32_t(expected.size())) {
                QVERIFY(rc != 0);
                break;
            }
            QCOMPARE(rc, 0u);
            QCOMPARE(fromAnsi(name.constData()), expected[t].first);
            const QStringList& devices = expected[t].second;
            for (uint32_t d = 0; d <= uint32_t(devices.size()); ++d) {
                QByteArray device(EU_NAME_BUFFER_SIZE, '\0');
                rc = EUEnumKeyMediaDevices(t, d, device.data());
                if (d == uint32_t(devices.size())) {
                    QVERIFY(rc != 0);
                    break;
                }
                QCOMPARE(rc, 0u);
                QCOMPARE(fromAnsi(device.constData()), devices[d]);
            }
        }
        // Type 7 lies beyond the two that exist. The temporary buffer lives until the call has
        // returned.
        QVERIFY(EUEnumKeyMediaDevices(7, 0, QByteArray(EU_NAME_BUFFER_SIZE, '\0').data()) != 0);
        QVERIFY(EUEnumKeyMediaTypes(0, nullptr) != 0);
    }

    // Without a configured root, one type with a general name is offered. Its devices are not
    // checked, since they depend on what is plugged into the machine.
    void removableVolumesWhenNoRootIsSet() {
        EnvOverride unset("QUILLBOX_KEY_MEDIA", QByteArray(), true);
        QByteArray name(EU_NAME_BUFFER_SIZE, '\0');
        QCOMPARE(EUEnumKeyMediaTypes(0, name.data()), 0u);
        QCOMPARE(fromAnsi(name.constData()), QString("Съемный носитель"));
        QVERIFY(EUEnumKeyMediaTypes(1, name.data()) != 0);
    }

    // The serial number reveals which file on the device was opened: A1B2C belongs to the full key
    // and 5 to the minimal one. The indices are those of mediaEnumeration, so type 0 with device 1
    // is "2-pfx". A device without a key, an unknown device and an unknown type share code 17.
    void keyFromMedia_data() {
        QTest::addColumn<uint32_t>("type");
        QTest::addColumn<uint32_t>("device");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<uint32_t>("code");
        QTest::addColumn<QByteArray>("serial");
        const QByteArray fullPw = fx.full.passwordAnsi();
        QTest::newRow("Key-6.dat before *.pfx") << 0u << 1u << fullPw << 0u << QByteArray("A1B2C");
        QTest::newRow("*.jsk before *.dat")
            << 0u << 2u << QByteArray("secret") << 0u << QByteArray("5");
        QTest::newRow("*.p12 on a Cyrillic device")
            << 1u << 0u << QByteArray("secret") << 0u << QByteArray("5");
        QTest::newRow("wrong password") << 0u << 1u << QByteArray("secret") << 24u << QByteArray();
        QTest::newRow("no key on device") << 0u << 0u << fullPw << 17u << QByteArray();
        QTest::newRow("no such device") << 0u << 9u << fullPw << 17u << QByteArray();
        QTest::newRow("no such type") << 5u << 0u << fullPw << 17u << QByteArray();
    }
    void keyFromMedia() {
        QFETCH(uint32_t, type);
        QFETCH(uint32_t, device);
        QFETCH(QByteArray, password);
        QFETCH(uint32_t, code);
        QFETCH(QByteArray, serial);
        EU_KEY_MEDIA media{};
        media.dwTypeIndex = type;
        media.dwDevIndex = device;
        // The password must be shorter than the field: the copy below brings no NUL, and the
        // zeroed record supplies it only if at least one byte stays free.
        QVERIFY(password.size() < EU_PASS_MAX_LENGTH);
        std::memcpy(media.szPassword, password.constData(), static_cast<size_t>(password.size()));
        EU_CERT_OWNER_INFO info{};
        QCOMPARE(EUReadPrivateKey(&media, &info), code);
        // The record and the library's own state must agree: both show a key after success and
        // neither does after a failure.
        QCOMPARE(info.bFilled, code == 0 ? 1u : 0u);
        QCOMPARE(EUIsPrivateKeyReaded(), code == 0 ? 1u : 0u);
        if (code == 0)
            QCOMPARE(QByteArray(info.pszSerial), serial);
    }

    // Nothing has been read since init, so each of the three signing calls must report the missing
    // key with 32.
    void signingNeedsAKey() {
        const uint8_t byte = 'x';
        char* text = nullptr;
        uint8_t* der = nullptr;
        uint32_t length = 0;
        QCOMPARE(EUSignDataContinue(&byte, 1), 32u);
        QCOMPARE(EUSignDataEnd(&text, &der, &length), 32u);
        QCOMPARE(EUSignDataInternal(-1, &byte, 1, &text, &der, &length), 32u);
    }

    // Signs in two pieces and verifies in one, so the piece borders must not matter. It also
    // checks the time reported for the signature and that the signing state starts afresh after
    // End.
    void detachedSignatureRoundTrip() {
        EnvOverride tz("TZ", "EET-2"); // local time two hours ahead of UTC, no summer time
        EU_CERT_OWNER_INFO owner{};
        QCOMPARE(readFile(fx.full, &owner), 0u);
        // The second piece starts with a zero byte, so its length is given. Data must not be
        // treated as text that ends at a NUL.
        const QByteArray part1 = "Счет № 1\n", part2 = QByteArray("\0\xff tail", 7);
        Signature s = signDetached({toAnsi(QString::fromUtf8(part1)), part2});
        QCOMPARE(s.rc, 0u);
        QVERIFY(!s.text.contains('\n') && !s.text.contains('\r'));
        // The text is the Base64 form of the same DER, on a single line.
        QCOMPARE(QByteArray::fromBase64(s.text), s.der);

        EU_SIGN_INFO info{};
        // The library reports local time, so the clock's UTC value is moved by the same two hours:
        // 10:00 UTC must come back as 12:00.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(7200);
        QCOMPARE(verifyDetached(s.text, toAnsi(QString::fromUtf8(part1)) + part2, &info), 0u);
        QCOMPARE(info.bFilled, 1u);
        QCOMPARE(field(info.pszSerial), QString("A1B2C"));
        QCOMPARE(field(info.pszSubjOrg), QString("ООО \"Порт\""));
        QCOMPARE(field(info.pszIssuerCN), QString("Тестовый ЦСК"));
        QCOMPARE(info.bTime, 1u);
        QCOMPARE(info.bTimeStamp, 0u);
        // Both values are marked as UTC only so that Qt compares the clock digits as they stand
        // and converts neither.
        const QDateTime signedAt(QDate(info.Time.wYear, info.Time.wMonth, info.Time.wDay),
                                 QTime(info.Time.wHour, info.Time.wMinute, info.Time.wSecond),
                                 Qt::UTC);
        // Two minutes leave room for a slow run, yet are far less than the two hours a missed
        // conversion would make.
        QVERIFY2(qAbs(signedAt.secsTo(before)) < 120, qPrintable(signedAt.toString()));
        // Qt counts Monday as 1 to Sunday as 7, while the record counts Sunday as 0. The remainder
        // turns 7 into 0 and leaves the other days alone.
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

    // The lengths cover no data at all, bytes that are not text with a zero in front, and one byte
    // more than 20 KiB.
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
        // Compares the recovered bytes by length and content, so an embedded empty message must
        // come back empty and zero bytes must not cut it short.
        QCOMPARE(back, data);
        QCOMPARE(field(info.pszSubjCN), QString("Сидоренко Анна Петровна"));
        EUFreeSignInfo(&info);
        // Detached signing of the same length works as well.
        Signature d = signDetached({data});
        QCOMPARE(d.rc, 0u);
        QCOMPARE(verifyDetached(d.text, data, &info), 0u);
        EUFreeSignInfo(&info);
    }

    // Parses the result with OpenSSL itself instead of asking the library, for both placements of
    // the data.
    void signedAttributesAreCadesBes() {
        EU_CERT_OWNER_INFO owner{};
        QCOMPARE(readFile(fx.full, &owner), 0u);
        for (bool detached : {true, false}) {
            Signature s = detached ? signDetached({"data"}) : signInternal("data");
            QCOMPARE(s.rc, 0u);
            CMS_ContentInfo* cms = parseCms(s.der);
            QVERIFY(cms != nullptr);
            QCOMPARE(OBJ_obj2nid(CMS_get0_type(cms)), NID_pkcs7_signed);
            QCOMPARE(CMS_is_detached(cms), detached ? 1 : 0);
            STACK_OF(X509)* certs = CMS_get1_certs(cms);
            // Exactly one certificate: the signer's is included, and the rest of the chain is not.
            QCOMPARE(sk_X509_num(certs), 1);
            sk_X509_pop_free(certs, X509_free);
            STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
            QCOMPARE(sk_CMS_SignerInfo_num(infos), 1);
            CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, 0);
            X509_ALGOR* digest = nullptr;
            CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest, nullptr);
            QCOMPARE(OBJ_obj2nid(digest->algorithm), NID_sha256);
            // The signing certificate attribute binds the signature to one certificate, and it is
            // what CAdES-BES asks for beyond a plain CMS signature with signed attributes.
            for (int nid : {NID_pkcs9_contentType, NID_pkcs9_messageDigest, NID_pkcs9_signingTime,
                            NID_id_smime_aa_signingCertificateV2})
                QVERIFY2(CMS_signed_get_attr_by_NID(si, nid, -1) >= 0, OBJ_nid2sn(nid));
            // si and digest point into cms, so this has to come after the last use of them.
            CMS_ContentInfo_free(cms);
        }
    }

    // EC keys (the key tool's) have their signatures assembled by the library; other keys,
    // such as an RSA key from another tool, are signed through OpenSSL's CMS functions. The
    // openssl command accepts both kinds, signing certificate attribute included.
    void opensslAcceptsSignaturesOfEveryKeyKind_data() {
        QTest::addColumn<bool>("rsa");
        QTest::newRow("EC key") << false;
        QTest::newRow("RSA key") << true;
    }
    // The EC row uses the fixture's key and its CA. The RSA row makes a self-signed certificate,
    // which then serves as its own trust anchor for openssl.
    void opensslAcceptsSignaturesOfEveryKeyKind() {
        QFETCH(bool, rsa);
        const QByteArray password = "rsa-Пароль";
        // The password reaches openssl through the environment as UTF-8, while readFile passes the
        // library the ANSI form of the same characters.
        const QList<QPair<QString, QByteArray>> env = {{"QB_TEST_P12_PASSWORD", password}};
        QString caFile = fx.caDir + "/ca.pem";
        // A copy, so changing the file and password below leaves the fixture's key alone.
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
                // With -cades openssl checks the signing certificate attribute too, and -binary
                // keeps it from converting line ends, which would change the signed bytes.
                QStringList args = {
                    "cms",  "-verify",          "-cades", "-binary", "-inform",
                    "DER",  "-CAfile",          caFile,   "-in",     fx.path("kind.der"),
                    "-out", fx.path("kind.out")};
                // A detached signature has no content of its own, so openssl needs the file; an
                // embedded one brings the data along.
                if (detached)
                    args << "-content" << fx.path("kind.txt");
                QCOMPARE(runCommand("openssl", args), 0);
                // openssl writes out the content it verified, so this shows that it covered
                // exactly these bytes.
                QCOMPARE(readAll(fx.path("kind.out")), data);
            }
        }
    }

    void failedVerifications_data() {
        QTest::addColumn<QByteArray>("signText");
        QTest::addColumn<bool>("detached");
        QTest::addColumn<uint32_t>("code");
        // Data rows are made before init(): the library is opened here for them.
        QCOMPARE(EUInitialize(), 0u);
        // Makes the signatures that the rows need. The foreign key comes first and is replaced by
        // the full one, since the library signs with the key read last.
        EU_CERT_OWNER_INFO owner{};
        QCOMPARE(readFile(fx.foreign, &owner), 0u);
        const Signature foreign = signDetached({"data"});
        const Signature foreignEmbedded = signInternal("data");
        QCOMPARE(readFile(fx.full, &owner), 0u);
        const Signature detached = signDetached({"data"});
        const Signature embedded = signInternal("data");
        QByteArray flipped = detached.der;
        // With no unsigned attributes, the signer's signature value is the last thing in the DER.
        // Flipping its lowest bit keeps the structure readable, so the failure is 43 for the
        // signature and not 42 for the format.
        flipped[flipped.size() - 1] = char(flipped[flipped.size() - 1] ^ 0x01);
        // SHA-256 (2.16.840.1.101.3.4.2.1) in the digest algorithms made an unknown OID
        // (2.16.841...). Found by fuzzing: the content BIO leaked (AddressSanitizer reports it).
        QByteArray unknownDigest = detached.der;
        // Looks for the whole encoded identifier, with its tag and length in front. The bytes
        // contain no NUL, so the literal can be passed as an ordinary C string.
        const qsizetype sha256 =
            unknownDigest.indexOf("\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01");
        QVERIFY(sha256 > 0);
        unknownDigest[sha256 + 5] = '\x49';
        // Closed again, because init opens the library for each row.
        EUFinalize();

        // The tag of this row is also used by the test body, which picks different data for it, so
        // the two must be renamed together.
        QTest::newRow("other data") << detached.text << true << 43u;
        QTest::newRow("signature byte changed") << flipped.toBase64() << true << 43u;
        QTest::newRow("not Base64") << QByteArray("!!!! ????") << true << 41u;
        QTest::newRow("empty text") << QByteArray() << true << 41u;
        // Cutting to a multiple of three bytes gives Base64 without padding. The extra "Q" is then
        // a group of one character: 8 bytes are cut to 6, these give 8 characters, and the ninth
        // carries just 6 bits, too few for a byte.
        QTest::newRow("a lone last sextet")
            << detached.der.left(detached.der.size() / 3 * 3).toBase64() + "Q" << true << 41u;
        QTest::newRow("Base64 but not CMS") << QByteArray("aGVsbG8gd29ybGQ=") << true << 42u;
        // Valid Base64 of an incomplete structure, so it passes the text check that gives 41 and
        // fails in parsing with 42.
        QTest::newRow("half a signature")
            << detached.der.left(detached.der.size() / 2).toBase64() << true << 42u;
        QTest::newRow("unknown digest algorithm") << unknownDigest.toBase64() << true << 43u;
        QTest::newRow("untrusted signer") << foreign.text << true << 44u;
        // Each kind handed to the wrong call has its own code: 47 when embedded data turns up in a
        // detached check, 46 when the data is missing.
        QTest::newRow("embedded one as detached") << embedded.text << true << 47u;
        QTest::newRow("detached one as embedded") << detached.text << false << 46u;
        QTest::newRow("untrusted signer, embedded") << foreignEmbedded.text << false << 44u;
    }
    // Besides the code, checks that a failure leaves no owner data and no open verification
    // behind, whichever step it came from.
    void failedVerifications() {
        QFETCH(QByteArray, signText);
        QFETCH(bool, detached);
        QFETCH(uint32_t, code);
        EU_SIGN_INFO info{};
        // One letter differs in just that row, so the other rows fail for the signature's own
        // defect and not for the data.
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
        // A different key from the one that made the rows' signatures, so success cannot rest on
        // anything left over from them.
        QCOMPARE(readFile(fx.minimal, &owner), 0u);
        Signature good = signDetached({"next"});
        QCOMPARE(verifyDetached(good.text, "next", &info), 0u);
        EUFreeSignInfo(&info);
    }

    // A signer is accepted if its chain leads to the trust folder or to the certificates that came
    // with the key being held. The test takes these two sources away in turn.
    void verificationNeedsNoKeyButATrustedChain() {
        EU_CERT_OWNER_INFO owner{};
        QCOMPARE(readFile(fx.full, &owner), 0u);
        const Signature s = signInternal("chained");
        QCOMPARE(s.rc, 0u);
        EU_SIGN_INFO info{};
        {
            // Without the trust folder, only the chain of the held key file vouches.
            EnvOverride noTrust("QUILLBOX_TRUST", fx.emptyTrustDir.toUtf8());
            // The folder named here gives no anchor for this signer, so success has to come from
            // the chain in the key file.
            QCOMPARE(verifyInternal(s.text, nullptr, &info), 0u);
            EUFreeSignInfo(&info);
            // Closing the library drops the held key and its chain. The same signature is then
            // untrusted with 44, although nothing about it has changed.
            EUFinalize();
            QCOMPARE(EUInitialize(), 0u);
            QCOMPARE(verifyInternal(s.text, nullptr, &info), 44u);
        }
        // Outside the block the usual trust folder applies again, and it is enough without a key.
        QCOMPARE(EUIsPrivateKeyReaded(), 0u);
        QCOMPARE(verifyInternal(s.text, nullptr, &info), 0u);
        EUFreeSignInfo(&info);
    }

    void signatureWithoutCertificateNeedsTheHeldKey() {
        EU_CERT_OWNER_INFO owner{};
        QCOMPARE(readFile(fx.full, &owner), 0u);
        char* text = nullptr;
        uint8_t* der = nullptr;
        uint32_t length = 0;
        const uint8_t data[] = {'b', 'a', 'r', 'e'};
        // The leading 0 asks for a signature without the signer's certificate.
        QCOMPARE(EUSignDataInternal(0, data, sizeof data, &text, &der, &length), 0u);
        const QByteArray bare(text);
        CMS_ContentInfo* cms =
            parseCms(QByteArray(reinterpret_cast<const char*>(der), int(length)));
        QVERIFY(cms != nullptr);
        STACK_OF(X509)* certs = CMS_get1_certs(cms);
        // With no certificates OpenSSL returns a null stack, whose count is -1; an empty stack
        // would count 0. Both are accepted.
        QVERIFY(sk_X509_num(certs) <= 0); // no certificate set at all
        sk_X509_pop_free(certs, X509_free);
        CMS_ContentInfo_free(cms);

        EU_SIGN_INFO info{};
        QCOMPARE(verifyInternal(bare, nullptr, &info), 0u); // the held key's certificate
        QCOMPARE(field(info.pszSerial), QString("A1B2C"));
        EUFreeSignInfo(&info);
        EUFinalize();
        QCOMPARE(EUInitialize(), 0u);
        // No key is held now, so no certificate can be found for the signer. That is 45, distinct
        // from 44 for a certificate that was found but is not trusted.
        QCOMPARE(verifyInternal(bare, nullptr, &info), 45u);
        QCOMPARE(info.bFilled, 0u);
    }

    // Adds a token to a finished signature and expects the library to report it while the
    // signature still verifies.
    void timeStampTokenIsReported() {
        EU_CERT_OWNER_INFO owner{};
        QCOMPARE(readFile(fx.full, &owner), 0u);
        const Signature s = signInternal("stamped");
        CMS_ContentInfo* cms = parseCms(s.der);
        QVERIFY(cms != nullptr);
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
        // Unsigned attributes lie outside the signature; only the token's presence counts.
        const unsigned char token[] = {0x30, 0x03, 0x02, 0x01, 0x01};
        // For a SEQUENCE the string must hold the complete encoding, tag and length included.
        ASN1_STRING* seq = ASN1_STRING_new();
        ASN1_STRING_set(seq, token, sizeof token);
        // A length of -1 tells OpenSSL that the pointer is an ASN.1 string object and not raw
        // bytes. The add1 call makes its own copy, so seq is freed afterwards.
        QVERIFY(CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE,
                                              seq, -1) == 1);
        ASN1_STRING_free(seq);
        const QByteArray stamped = cmsToBase64(cms);
        CMS_ContentInfo_free(cms);

        EU_SIGN_INFO info{};
        QCOMPARE(verifyInternal(stamped, nullptr, &info), 0u);
        QCOMPARE(info.bTimeStamp, 1u);
        // The token does not replace the signing time from the signed attributes; both are
        // reported.
        QCOMPARE(info.bTime, 1u);
        EUFreeSignInfo(&info);
    }

    // The signature text as callers hand it in: wrapped, spaced, with stray characters, with
    // something after its padding. Only the alphabet up to the first '=' counts.
    void base64WithLineBreaksIsAccepted_data() {
        // Pieces of 7 split the groups of four characters, so skipping must work inside a group.
        // '-' and '_' belong to the URL-safe alphabet but must be dropped here, not decoded. The
        // last row appends its own '=', so it holds whether or not the signature ends in padding.
        QTest::addColumn<int>("piece");
        QTest::addColumn<QByteArray>("between");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("CR LF every 76") << 76 << QByteArray("\r\n") << QByteArray();
        QTest::newRow("LF every 64") << 64 << QByteArray("\n") << QByteArray();
        QTest::newRow("blanks, tabs and stray marks")
            << 7 << QByteArray(" \t*-_\x85") << QByteArray();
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
        // A piece length of 0 means no wrapping. The loop is then skipped, because it would never
        // advance. Otherwise the separator follows the last piece as well.
        for (int i = 0; piece > 0 && i < s.text.size(); i += piece)
            wrapped += s.text.mid(i, piece) + between;
        if (piece == 0)
            wrapped = s.text;
        wrapped += after;
        EU_SIGN_INFO info{};
        QCOMPARE(verifyDetached(wrapped, "wrapped", &info), 0u);
        EUFreeSignInfo(&info);
    }

    // Four threads verify one shared signature ten times each, with a record of their own. s and
    // failures are captured by reference, so the joins must come before the function ends.
    void concurrentVerificationsAreSafe() {
        EU_CERT_OWNER_INFO owner{};
        QCOMPARE(readFile(fx.full, &owner), 0u);
        const Signature s = signInternal("shared");
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&]() {
                for (int i = 0; i < 10; ++i) {
                    EU_SIGN_INFO info{};
                    uint8_t* data = nullptr;
                    uint32_t length = 0;
                    // Qt's check macros only return from the function they stand in, here the
                    // lambda, so failures are counted in an atomic and compared on the main
                    // thread.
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

    // The counterpart of weAcceptOpensslSignatures: an independent implementation has to accept
    // both forms.
    void opensslAcceptsOurSignatures() {
        EU_CERT_OWNER_INFO owner{};
        QCOMPARE(readFile(fx.full, &owner), 0u);
        const QByteArray data = "Документ для подписи\r\n";
        const Signature detached = signDetached({data});
        const Signature embedded = signInternal(data);
        QVERIFY(writeAll(fx.path("data.bin"), data));
        QVERIFY(writeAll(fx.path("other.bin"), data + "!"));
        QVERIFY(writeAll(fx.path("detached.der"), detached.der));
        QVERIFY(writeAll(fx.path("embedded.der"), embedded.der));
        const QString ca = fx.caDir + "/ca.pem";
        const QStringList verify = {"cms", "-verify", "-binary", "-inform", "DER", "-CAfile", ca};
        QCOMPARE(
            runCommand("openssl", verify + QStringList{"-in", fx.path("detached.der"), "-content",
                                                       fx.path("data.bin"), "-out", "/dev/null"}),
            0);
        // One byte more than was signed. This shows that openssl really checks the content in the
        // call above.
        QVERIFY(runCommand("openssl",
                           verify + QStringList{"-in", fx.path("detached.der"), "-content",
                                                fx.path("other.bin"), "-out", "/dev/null"}) > 0);
        QByteArray out;
        // Without -out the verified content goes to standard output, which is captured and
        // compared.
        QCOMPARE(
            runCommand("openssl", verify + QStringList{"-in", fx.path("embedded.der")}, {}, &out),
            0);
        QCOMPARE(out, data);
    }

    void weAcceptOpensslSignatures_data() {
        QTest::addColumn<bool>("detached");
        QTest::newRow("detached") << true;
        QTest::newRow("embedded") << false;
    }
    void weAcceptOpensslSignatures() {
        QFETCH(bool, detached);
        // The export puts the key and the certificate into one PEM file, so -signer alone is
        // enough for signing below.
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
        // openssl signs detached by default, so the embedded form has to be asked for.
        if (!detached)
            args << "-nodetach";
        QCOMPARE(runCommand("openssl", args), 0);
        // openssl writes DER, but the library takes the signature as Base64 text.
        const QByteArray text = readAll(fx.path("ossl.der")).toBase64();

        EU_SIGN_INFO info{};
        QByteArray back;
        QCOMPARE(detached ? verifyDetached(text, data, &info) : verifyInternal(text, &back, &info),
                 0u);
        QCOMPARE(field(info.pszSerial), QString("A1B2C"));
        QCOMPARE(field(info.pszSubjCN), QString("Сидоренко Анна Петровна"));
        // openssl adds a signing time to its signed attributes by default, and the library must
        // report it.
        QCOMPARE(info.bTime, 1u);
        if (!detached)
            QCOMPARE(back, data);
        EUFreeSignInfo(&info);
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
    // Signs the same data both ways, has openssl verify each result, and compares the two with
    // structureOf, which leaves out what differs between any two signings.
    void assembledSignedDataMatchesCmsSign() {
        QFETCH(bool, detached);
        const QByteArray data = toAnsi(QStringLiteral("Рахунок № 9\r\nСума 10,00"));
        QVERIFY(writeAll(fx.path("same.bin"), data));
        QByteArray der[2];
        for (int way = 0; way < 2; ++way) {
            // The library is closed before the variable changes and opened after, so the setting
            // is in place from initialization on. Way 0 removes the variable and takes the
            // library's own assembly; way 1 sets it and goes through CMS_sign.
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
            QStringList args = {"cms",     "-verify", "-cades",  "-binary",
                                "-inform", "DER",     "-CAfile", fx.caDir + "/ca.pem",
                                "-in",     file,      "-out",    fx.path("same.out")};
            if (detached)
                args << "-content" << fx.path("same.bin");
            QCOMPARE(runCommand("openssl", args), 0);
            QCOMPARE(readAll(fx.path("same.out")), data);
        }
        QVERIFY(der[0] != der[1]); // two signatures indeed (ECDSA is randomised)
        const QStringList assembled = structureOf(der[0]), made = structureOf(der[1]);
        QCOMPARE(assembled, made);
        // structureOf compares the signing time only as a kind, not by value, so its presence is
        // checked here by name.
        QVERIFY(made.contains(QStringLiteral("attribute %1").arg(NID_pkcs9_signingTime)));
        QVERIFY(made.contains(
            QStringLiteral("digest %1 signature %2").arg(NID_sha256).arg(NID_ecdsa_with_SHA256)));
    }

    // Trusted certificates are read once; a change of the folder or of a file in it is seen
    // at the next verification without restarting.
    void trustFolderChangesAreSeen() {
        // A folder of its own, so adding and removing files does not affect the trust folder of
        // the other tests.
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
        // Frees the record after each call, successful or not, so the steps below can reuse it.
        const auto verify = [&] {
            const uint32_t rc = verifyDetached(s.text, "trusted?", &info);
            EUFreeSignInfo(&info);
            return rc;
        };
        // Each state that matters is asked for twice: the second call meets an unchanged folder
        // and must give the same answer as the first.
        QCOMPARE(verify(), 44u);
        QCOMPARE(verify(), 44u);
        QVERIFY(writeAll(file, ours)); // a file added
        QCOMPARE(verify(), 0u);
        QCOMPARE(verify(), 0u);
        // The folder lists the same name as before, so looking at the names alone would miss this
        // change.
        QVERIFY(writeAll(file, foreign)); // the same file rewritten
        QCOMPARE(verify(), 44u);
        // The rewritten file still holds the other centre's certificate; one matching certificate
        // among several is enough.
        QVERIFY(writeAll(trust.filePath("second.pem"), ours)); // another file
        QCOMPARE(verify(), 0u);
        QVERIFY(QFile::remove(trust.filePath("second.pem"))); // removed
        QCOMPARE(verify(), 44u);
    }

    // Private keys read from key files keep their secret numbers in OpenSSL's secure heap.
    void privateKeysLiveInTheSecureHeap() {
        // The library must have set up the secure heap by the time it is initialized.
        QVERIFY(CRYPTO_secure_malloc_initialized());
        // Taken after initialization, so whatever the library itself keeps there is not counted as
        // part of the key.
        const size_t before = CRYPTO_secure_used();
        EU_CERT_OWNER_INFO owner{};
        QCOMPARE(readFile(fx.full, &owner), 0u);
        QVERIFY2(CRYPTO_secure_used() > before, qPrintable(QString::number(before)));
        EUFinalize();
        // The figure must return exactly to its earlier value, which shows that closing the
        // library frees all that reading the key had put there.
        QCOMPARE(CRYPTO_secure_used(), before);
        QCOMPARE(EUInitialize(), 0u);
    }
};

// Runs with a core application only, so no display is needed. The moc output is included below
// because a class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestEuSign)
#include "tst_eusign.moc"
