// The signature library's life cycle, error texts, key reads from files and key media, and
// the owner record a read fills.
#include "librarytest.h"

#include <QFile>
#include <QSet>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

#include <openssl/crypto.h>

namespace {

// Doubles as the expected text for a code the library does not know and as the value that no known
// code may return. The literal is UTF-8, which is how QString decodes it.
const char* const kUnknownDescription = "Неизвестная ошибка";

} // namespace

// Qt Test runs the private slots in declaration order and calls a slot once per row of its
// matching _data slot. The tests share one process-wide library, so a key left loaded or a
// finalized library carries past a single call; tests that depend on a state set it up themselves.
// Because Q_OBJECT sits in a .cpp, the generated moc file has to be included after the class.
class TestKeys : public LibraryTest {
    Q_OBJECT

private slots:
    void callsBeforeInitializationAreRefused() {
        EUFinalize();
        QCOMPARE(EUIsInitialized(), 0u);
        EU_CERT_OWNER_INFO info;
        // The non-zero fill makes the next checks meaningful: the refused read has to clear the
        // record itself, because a record that was already zero would pass even if the library
        // never touched it.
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
        EUSetUIMode(0);
        // The same record and key that were refused above now succeed, so the refusal came from
        // the missing initialization and not from the arguments.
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
    void errorDescriptions() {
        QFETCH(uint32_t, code);
        QFETCH(QString, description);
        QCOMPARE(fromAnsi(EUGetErrorDesc(code)), description);
        {
            // The code page changes between two calls for the same code, so the text must follow
            // the setting in force at each call. The inner block keeps the override away from the
            // first comparison.
            EnvOverride utf8("QUILLBOX_CODEPAGE", "UTF-8");
            QCOMPARE(QString::fromUtf8(EUGetErrorDesc(code)), description);
        }
    }

    void everyCodeTheLibraryReturnsIsDescribed() {
        // The codes a caller can meet in these tests, each with its own description.
        const uint32_t codes[] = {1,  2,  3,  6,  16, 17, 24, 25, 26, 27, 32, 40, 41, 42,
                                  43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55};
        QSet<QString> seen;
        for (uint32_t code : codes) {
            const char* first = EUGetErrorDesc(code);
            QString text = fromAnsi(first);
            // Getting the fallback text counts as a failure, so a code added to the list without
            // its own description is caught here. The code is printed to tell which one failed.
            QVERIFY2(!text.isEmpty() && text != kUnknownDescription,
                     qPrintable(QString::number(code)));
            QVERIFY2(!seen.contains(text), qPrintable(text));
            seen.insert(text);
            // Asks for a different code, such as 1001 after 1, while the first pointer is still
            // held. A library that returned one shared buffer would have overwritten the first
            // text by now.
            EUGetErrorDesc(code + 1000);
            QCOMPARE(fromAnsi(first), text); // still valid after other calls
        }
    }

    // The damaged files are written before the rows that name them. The rows separate three kinds
    // of failure: nothing readable at the path gives 2, a password that does not open the key
    // gives 24, and contents that are no key file give 6.
    void failedKeyFileReads_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<uint32_t>("code");
        const QByteArray good = fx.full.passwordAnsi();
        const QByteArray keyBytes = readAll(fx.full.file);
        QVERIFY(writeAll(fx.path("text.dat"), "this is not a key file\n"));
        QVERIFY(writeAll(fx.path("empty.dat"), QByteArray()));
        QVERIFY(writeAll(fx.path("truncated.p12"), keyBytes.left(keyBytes.size() / 2)));
        QVERIFY(writeAll(fx.path("garbage.jsk"), QByteArray(keyBytes.size(), '\x30')));
        QTest::newRow("no such file") << fx.path("missing.p12") << good << 2u;
        QTest::newRow("folder") << fx.caDir << good << 2u;
        QTest::newRow("wrong password") << fx.full.file << QByteArray("wrong") << 24u;
        QTest::newRow("empty password") << fx.full.file << QByteArray("") << 24u;
        // Over-long passwords get their own code, 25, instead of 24. passwordLengthLimits covers
        // the accepted side of this limit.
        QTest::newRow("66 characters") << fx.full.file << QByteArray(66, 'x') << 25u;
        QTest::newRow("not PKCS#12") << fx.path("text.dat") << good << 6u;
        QTest::newRow("empty file") << fx.path("empty.dat") << good << 6u;
        QTest::newRow("truncated") << fx.path("truncated.p12") << good << 6u;
        QTest::newRow("garbage") << fx.path("garbage.jsk") << good << 6u;
    }
    void failedKeyFileReads() {
        QFETCH(QString, file);
        QFETCH(QByteArray, password);
        QFETCH(uint32_t, code);
        EU_CERT_OWNER_INFO info{};
        // Loads a good key first, so that the failing read below has something to drop. Without
        // it, the checks for an empty record and no loaded key would hold trivially.
        QCOMPARE(readFile(fx.full, &info), 0u);
        QVERIFY(EUIsPrivateKeyReaded() != 0);

        QCOMPARE(
            EUReadPrivateKeyFile(QFile::encodeName(file).constData(), password.constData(), &info),
            code);
        QCOMPARE(info.bFilled, 0u);
        QVERIFY(info.pszSerial == nullptr && info.pszSubjCN == nullptr);
        QCOMPARE(EUIsPrivateKeyReaded(), 0u);
        const uint8_t byte = 'x';
        // Checks through a signing call, and not only through the status flag, that the previous
        // key is no longer in use after a failed read.
        QVERIFY(EUSignDataContinue(&byte, 1) != 0);
        // The library stays usable.
        QCOMPARE(readFile(fx.full, &info), 0u);
        QCOMPARE(info.bFilled, 1u);
    }

    // Compares each owner field with the full test certificate. Names are joined as type=value
    // pairs with semicolons in a fixed order, so a change of separator, order or attribute label
    // breaks these comparisons.
    void ownerFieldsOfKeyFile() {
        EU_CERT_OWNER_INFO info{};
        QCOMPARE(readFile(fx.full, &info), 0u); // Cyrillic password, handed in as ANSI
        QCOMPARE(info.bFilled, 1u);
        QVERIFY(EUIsPrivateKeyReaded() != 0);
        QCOMPARE(field(info.pszIssuer), QString("C=UA;O=Тест;CN=Тестовый ЦСК"));
        QCOMPARE(field(info.pszIssuerCN), QString("Тестовый ЦСК"));
        // Five digits: the serial is not padded with a leading zero to whole bytes.
        QCOMPARE(field(info.pszSerial), QString("A1B2C"));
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
        // Equals SN, a space and GN: Сидоренко plus Анна Петровна. missingFieldsAreEmptyTexts
        // covers a subject that has neither.
        QCOMPARE(field(info.pszSubjFullName), QString("Сидоренко Анна Петровна"));
        QCOMPARE(field(info.pszSubjAddress), QString("ул. Морская, 1"));
        QCOMPARE(field(info.pszSubjPhone), QString("+380481234567"));
        QCOMPARE(field(info.pszSubjEMail), QString("anna@example.com"));
        // Several DNS names share one field, joined by semicolons; they are not part of the
        // subject text above.
        QCOMPARE(field(info.pszSubjDNS), QString("a.example;b.example"));
        QCOMPARE(field(info.pszSubjEDRPOUCode), QString("12345678"));
        QCOMPARE(field(info.pszSubjDRFOCode), QString("1234567890"));
        EUFreeCertOwnerInfo(&info);
        QCOMPARE(info.bFilled, 0u);
        QVERIFY(info.pszIssuer == nullptr);
    }

    void missingFieldsAreEmptyTexts() {
        EU_CERT_OWNER_INFO info{};
        QCOMPARE(readFile(fx.minimal, &info), 0u);
        QCOMPARE(QByteArray(info.pszSerial), QByteArray("5"));
        QCOMPARE(QByteArray(info.pszSubject), QByteArray("CN=Minimal"));
        QCOMPARE(QByteArray(info.pszSubjFullName), QByteArray("Minimal")); // no SN/GN: the CN
        // Absent attributes must come back as empty strings and not as null pointers, so a caller
        // can use each text without a null check once the record is filled.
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
        // Characters the code page lacks become one question mark each while the space survives:
        // eight letters, a space and three letters give 8 + 1 + 3 = 12 bytes. In UTF-8 the same
        // name takes 23 bytes.
        QTest::newRow("Latin-1 cannot hold Cyrillic")
            << QByteArray("ISO-8859-1") << QByteArray("???????? ???");
        QTest::newRow("KOI8-R") << QByteArray("KOI8-R") << toAnsi("Тестовый ЦСК", "KOI8-R");
    }
    void textsFollowTheCodePage() {
        QFETCH(QByteArray, codePage);
        QFETCH(QByteArray, commonName);
        EnvOverride cp("QUILLBOX_CODEPAGE", codePage);
        EU_CERT_OWNER_INFO info{};
        // The password is plain ASCII, so its bytes are the same in the three code pages and only
        // the returned texts vary between rows.
        QCOMPARE(
            EUReadPrivateKeyFile(QFile::encodeName(fx.minimal.file).constData(), "secret", &info),
            0u);
        QCOMPARE(QByteArray(info.pszIssuerCN), commonName);
    }

    void ownerTextsOutliveFinalize() {
        EU_CERT_OWNER_INFO info{};
        QCOMPARE(readFile(fx.full, &info), 0u);
        EUFinalize();
        // The caller may still read its record (AddressSanitizer watches this).
        QCOMPARE(field(info.pszSerial), QString("A1B2C"));
        QCOMPARE(EUIsPrivateKeyReaded(), 0u);
        // Freeing has to work on a finalized library too, since the record belongs to the caller
        // and outlives the key.
        EUFreeCertOwnerInfo(&info);
        QVERIFY(info.pszSerial == nullptr);
    }

    // Found by fuzzing: a re-read after EUFreeCertOwnerInfo used the freed owner texts.
    void rereadAfterFreeingOwnerInfo() {
        EU_CERT_OWNER_INFO info{};
        QCOMPARE(readFile(fx.full, &info), 0u);
        EUFreeCertOwnerInfo(&info);
        // File and password are unchanged, so this read can take the short path that
        // rereadOfUnchangedFileSkipsKeyDerivation tests. It still has to fill the record with
        // newly made texts, because the earlier ones are gone.
        QCOMPARE(readFile(fx.full, &info), 0u);
        QCOMPARE(info.bFilled, 1u);
        QCOMPARE(field(info.pszSerial), QString("A1B2C"));
        EUFreeCertOwnerInfo(&info);
    }

    // Timing is not measured. Instead the file is overwritten with zeros: a read that still
    // succeeds cannot have parsed the contents, and a read that returns 6 must have. Each case
    // first restores the file and reads it successfully, so that there is a remembered key to
    // match, then changes one condition. It works on a copy, which leaves the shared key file
    // intact for other tests.
    void rereadOfUnchangedFileSkipsKeyDerivation() {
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
            // The times must be taken before the write, which changes them.
            QVERIFY(stat(name.constData(), &st) == 0);
            QVERIFY(writeAll(copy, QByteArray(original.size(), '\0')));
            // Access and modification times are put back to the nanosecond. The status change time
            // cannot be set this way and still moves, so the short read works only as long as the
            // library does not compare that one.
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            QVERIFY(utimensat(AT_FDCWD, name.constData(), times, 0) == 0);
        };
        auto restore = [&]() { QVERIFY(writeAll(copy, original)); };

        QCOMPARE(EUReadPrivateKeyFile(name, password, &info), 0u);
        damageKeepingStamp();
        // Succeeds although the file now holds only zeros.
        QCOMPARE(EUReadPrivateKeyFile(name, password, &info), 0u);
        QCOMPARE(field(info.pszSerial), QString("A1B2C"));
        // Another password is a full read, which meets the damage.
        QCOMPARE(EUReadPrivateKeyFile(name, "other", &info), 6u);
        QCOMPARE(EUIsPrivateKeyReaded(), 0u);

        // A changed modification time is a full read.
        restore();
        QCOMPARE(EUReadPrivateKeyFile(name, password, &info), 0u);
        damageKeepingStamp();
        // st still holds the time from before the damage. Moving it 10 seconds back, not forward,
        // means the library must test for any difference; a check for a newer file alone would
        // miss this.
        st.st_mtim.tv_sec -= 10;
        const struct timespec older[2] = {st.st_atim, st.st_mtim};
        QVERIFY(utimensat(AT_FDCWD, name.constData(), older, 0) == 0);
        QCOMPARE(EUReadPrivateKeyFile(name, password, &info), 6u);

        // Another file renamed in with the same size and times is a full read.
        restore();
        QCOMPARE(EUReadPrivateKeyFile(name, password, &info), 0u);
        QVERIFY(stat(name.constData(), &st) == 0);
        const QByteArray other = QFile::encodeName(fx.path("other.p12"));
        QVERIFY(writeAll(fx.path("other.p12"), QByteArray(original.size(), '\0')));
        const struct timespec same[2] = {st.st_atim, st.st_mtim};
        QVERIFY(utimensat(AT_FDCWD, other.constData(), same, 0) == 0);
        // Within one folder the rename puts a different inode under the old name. Size and times
        // match the remembered ones, so only the file's identity can reveal the swap.
        QVERIFY(std::rename(other.constData(), name.constData()) == 0);
        QCOMPARE(EUReadPrivateKeyFile(name, password, &info), 6u);

        // EUFinalize forgets the password.
        restore();
        QCOMPARE(EUReadPrivateKeyFile(name, password, &info), 0u);
        damageKeepingStamp();
        // The damaged file would still pass as unchanged here, so the 6 below shows that
        // finalizing dropped the remembered read.
        EUFinalize();
        QCOMPARE(EUInitialize(), 0u);
        QCOMPARE(EUReadPrivateKeyFile(name, password, &info), 6u);
    }

    void passwordLengthLimits() {
        EU_CERT_OWNER_INFO info{};
        // Reading from a file takes the password as a C string without the media field's size
        // limit, so this key opens here though it cannot from media.
        QCOMPARE(EUReadPrivateKeyFile(QFile::encodeName(fx.pw65.file).constData(),
                                      fx.pw65.passwordUtf8.constData(), &info),
                 0u);
        // The media field holds 64 characters and the NUL, so that key cannot open there.
        // A heap record of exact size lets AddressSanitizer catch any read past the field.
        auto media = std::make_unique<EU_KEY_MEDIA>();
        std::memset(media.get(), 0, sizeof *media);
        media->dwTypeIndex = 0; // USB
        media->dwDevIndex = 3;  // 4-pw65
        // Copies 64 bytes and leaves the zero from memset behind them as the terminator. The cut
        // password is a valid length but the wrong text, hence 24 and not 25.
        std::memcpy(media->szPassword, fx.pw65.passwordUtf8.constData(), 64);
        QCOMPARE(EUReadPrivateKey(media.get(), &info), 24u);
        media->dwDevIndex = 4; // 5-pw64
        // Overwrites the same 64 bytes; the terminator after them is still in place, so the whole
        // password arrives.
        std::memcpy(media->szPassword, fx.pw64.passwordUtf8.constData(), 64);
        QCOMPARE(EUReadPrivateKey(media.get(), &info), 0u);
        QCOMPARE(QByteArray(info.pszSerial), QByteArray("64"));
        // A field without a terminator is reported as too long, the same 25 that a 66-character
        // password gets from a file. The library has to bound its search for the NUL by the field
        // size.
        std::memset(media->szPassword, 'z', sizeof media->szPassword); // no NUL at all
        QCOMPARE(EUReadPrivateKey(media.get(), &info), 25u);
        QCOMPARE(EUReadPrivateKey(nullptr, &info), 3u);
    }

    // Indexes count from zero without gaps and a non-zero result ends the list. Other tests
    // address devices by their position here, for example 3 for 4-pw65, so adding or renaming a
    // device folder shifts those numbers too.
    void mediaEnumeration() {
        const QList<QPair<QString, QStringList>> expected = {
            {"USB", {"1-empty", "2-pfx", "3-jsk", "4-pw65", "5-pw64"}},
            {"Диск", {"Флешка-1"}},
        };
        // Runs one step past the end on purpose: with two types, 0 and 1 must succeed and 2 must
        // fail. The device loop below does the same.
        for (uint32_t t = 0; t <= uint32_t(expected.size()); ++t) {
            // A new zeroed buffer for each call keeps a name left over from the previous step from
            // passing as the answer.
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
        QVERIFY(EUEnumKeyMediaDevices(7, 0, QByteArray(EU_NAME_BUFFER_SIZE, '\0').data()) != 0);
        QVERIFY(EUEnumKeyMediaTypes(0, nullptr) != 0);
    }

    // Without a configured media root there is a single type, so index 1 already ends the list.
    void removableVolumesWhenNoRootIsSet() {
        EnvOverride unset("QUILLBOX_KEY_MEDIA", QByteArray(), true);
        QByteArray name(EU_NAME_BUFFER_SIZE, '\0');
        QCOMPARE(EUEnumKeyMediaTypes(0, name.data()), 0u);
        QCOMPARE(fromAnsi(name.constData()), QString("Съемный носитель"));
        QVERIFY(EUEnumKeyMediaTypes(1, name.data()) != 0);
    }

    // Devices holding several key files check which one is chosen: the serial identifies the key
    // that was opened. An empty device, an index past the devices and an index past the types all
    // give the same 17.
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
        // The strict comparison leaves room for the terminator, which comes from the zeroed record
        // because memcpy copies only the password's own bytes.
        QVERIFY(password.size() < EU_PASS_MAX_LENGTH);
        std::memcpy(media.szPassword, password.constData(), static_cast<size_t>(password.size()));
        EU_CERT_OWNER_INFO info{};
        QCOMPARE(EUReadPrivateKey(&media, &info), code);
        // The record and the loaded state must agree with the return code: both are set on success
        // and both are clear on failure.
        QCOMPARE(info.bFilled, code == 0 ? 1u : 0u);
        QCOMPARE(EUIsPrivateKeyReaded(), code == 0 ? 1u : 0u);
        if (code == 0)
            QCOMPARE(QByteArray(info.pszSerial), serial);
    }

    // Private keys read from key files keep their secret numbers in OpenSSL's secure heap.
    void privateKeysLiveInTheSecureHeap() {
        // Without an initialized secure heap OpenSSL falls back to ordinary memory and the usage
        // figure would not grow, so this is checked before anything is measured.
        QVERIFY(CRYPTO_secure_malloc_initialized());
        const size_t before = CRYPTO_secure_used();
        EU_CERT_OWNER_INFO owner{};
        QCOMPARE(readFile(fx.full, &owner), 0u);
        QVERIFY2(CRYPTO_secure_used() > before, qPrintable(QString::number(before)));
        EUFinalize();
        // Exact equality with the starting figure means that finalizing released all the secure
        // memory the key took. It is measured before the library is started again, so that
        // start-up cannot affect the figure.
        QCOMPARE(CRYPTO_secure_used(), before);
        QCOMPARE(EUInitialize(), 0u);
    }
};

// A plain function instead of a generated main lets a caller run this class with its own
// arguments. The result is 0 when all tests pass and non-zero otherwise.
int runKeyTests(int argc, char** argv) {
    TestKeys t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_keys.moc"
