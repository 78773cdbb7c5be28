// The data path and the four operations against the scripted library.
#include "AnsiCodec.h"
#include "FakeEuLibrary.h"
#include "TestHost.h"
#include "TestSuites.h"

#include <QtTest>

using namespace quill;
using fakeeu::fake;

namespace {

using Op = OperationResult (*)(SigningEngine&, QString*);

OperationResult signExternal(SigningEngine& e, QString* out) {
    return e.SignExternal(out);
}
OperationResult signInternal(SigningEngine& e, QString* out) {
    return e.SignInternal(out);
}
OperationResult unSignExternal(SigningEngine& e, QString* out) {
    return e.UnSignExternal(QStringLiteral("SIG"), out);
}
OperationResult unSignInternal(SigningEngine& e, QString* out) {
    QByteArray data;
    return e.UnSignInternal(QStringLiteral("SIGNED"), &data, out);
}

// Texts of a SignerInfo record, kept alive for the fake to hand out.
struct SignerTexts {
    QList<QByteArray> values;
    void fill(EU_SIGN_INFO* info) {
        char** fields[] = {&info->pszIssuer,         &info->pszIssuerCN,     &info->pszSerial,
                           &info->pszSubject,        &info->pszSubjCN,       &info->pszSubjOrg,
                           &info->pszSubjOrgUnit,    &info->pszSubjTitle,    &info->pszSubjState,
                           &info->pszSubjLocality,   &info->pszSubjFullName, &info->pszSubjAddress,
                           &info->pszSubjPhone,      &info->pszSubjEMail,    &info->pszSubjDNS,
                           &info->pszSubjEDRPOUCode, &info->pszSubjDRFOCode};
        for (int i = 0; i < 17; ++i)
            *fields[i] = i < values.size() && !values[i].isNull() ? values[i].data() : nullptr;
    }
};

} // namespace

Q_DECLARE_METATYPE(Op)

class TestOperations : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHost> host;
    std::unique_ptr<SigningEngine> engine;
    SignerTexts texts;

private slots:
    void init() {
        fakeeu::reset();
        host = std::make_unique<TestHost>();
        engine = std::make_unique<SigningEngine>(fakeeu::table(), *host);
    }
    void cleanup() {
        engine.reset();
        host.reset();
    }

    void loadDataText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ascii") << "abc" << QByteArray("abc");
        QTest::newRow("Cyrillic in the code page")
            << "Привет" << QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2");
        QTest::newRow("unmappable becomes ?") << "a漢b" << QByteArray("a?b");
        QTest::newRow("stops at NUL")
            << QString(QStringLiteral("ab") + QChar(0) + "cd") << QByteArray("ab");
        QTest::newRow("20481 bytes cut to 20480")
            << QString(20481, u'я') << QByteArray(20480, '\xFF');
        QTest::newRow("exactly 20480") << QString(20480, u'a') << QByteArray(20480, 'a');
        QTest::newRow("empty") << "" << QByteArray();
    }
    void loadDataText() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        engine->LoadDataText(QString(20480, u'z')); // a longer load before must not shine through
        engine->LoadDataText(text);
        QCOMPARE(engine->loadedData(), bytes);
        QCOMPARE(engine->dataForCryptingBytes(), quint32(bytes.size()));
        QString signature;
        QVERIFY(engine->SignExternal(&signature).ok);
        QCOMPARE(fake().lastData, bytes); // what the library was handed
        QVERIFY(engine->SignInternal(&signature).ok);
        QCOMPARE(fake().lastData, bytes);
    }

    void loadDataBytes_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("after two header lines")
            << QByteArray("1\r\npw\r\nDATA") << 7 << -1 << QByteArray("DATA");
        QTest::newRow("without the last line break")
            << QByteArray("1\r\npw\r\nDATA\r\n") << 7 << 4 << QByteArray("DATA");
        QTest::newRow("count past the end") << QByteArray("abc") << 1 << 9 << QByteArray("bc");
        QTest::newRow("offset past the end") << QByteArray("abc") << 10 << -1 << QByteArray();
        QTest::newRow("negative offset") << QByteArray("abc") << -1 << -1 << QByteArray("abc");
        QTest::newRow("capped at 20481 bytes")
            << QByteArray(30000, 'q') << 1 << -1 << QByteArray(20480, 'q');
    }
    void loadDataBytes() {
        QFETCH(QByteArray, file);
        QFETCH(int, offset);
        QFETCH(int, count);
        QFETCH(QByteArray, data);
        engine->loadDataBytes(file, offset, count);
        QCOMPARE(engine->loadedData(), data);
        QString out;
        QVERIFY(engine->UnSignExternal(QStringLiteral("S"), &out).ok);
        QCOMPARE(fake().lastData, data);
    }

    void successes_data() {
        QTest::addColumn<Op>("op");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("output");
        QTest::newRow("SignExternal")
            << &signExternal << QStringList{"EUSignDataContinue", "EUSignDataEnd"} << "SIGNATURE";
        QTest::newRow("SignInternal")
            << &signInternal << QStringList{"EUSignDataInternal:-1", "EUSignDataInternal"}
            << "SIGNATURE";
        QTest::newRow("UnSignExternal") << &unSignExternal
                                        << QStringList{"EUVerifyDataBegin", "EUVerifyDataContinue",
                                                       "EUVerifyDataEnd", "EUFreeSignInfo"}
                                        << "";
        QTest::newRow("UnSignInternal")
            << &unSignInternal << QStringList{"EUVerifyDataInternal", "EUFreeSignInfo"} << "";
    }
    void successes() {
        QFETCH(Op, op);
        QFETCH(QStringList, calls);
        QFETCH(QString, output);
        fake().codes["EUSignDataEnd"] = 0;
        engine->LoadDataText(QStringLiteral("data"));
        QString out = QStringLiteral("untouched");
        const OperationResult r = op(*engine, &out);
        QVERIFY(r.ok);
        QCOMPARE(r.code, 0u);
        QVERIFY(r.message.isEmpty());
        QCOMPARE(fake().calls, calls);
        QCOMPARE(out, output); // the verifications: no signer (filled flag 0), empty text
        QCOMPARE(engine->lastLibraryError(), 0u);
    }

    // The signed data may be loaded between EUVerifyDataBegin and Continue, or the caller may
    // give up there.
    void unSignExternalInTwoHalves() {
        engine->LoadDataText(QStringLiteral("before"));
        QString out;
        OperationResult r = engine->UnSignExternal(QStringLiteral("S"), &out, [&] {
            engine->loadDataBytes("signed bytes", 0);
            return true;
        });
        QVERIFY(r.ok);
        QCOMPARE(fake().lastData, QByteArray("signed bytes"));

        fake().calls.clear();
        r = engine->UnSignExternal(QStringLiteral("S"), &out, [] { return false; });
        QVERIFY(!r.ok);
        QVERIFY(r.abandoned);
        QVERIFY(r.message.isEmpty());
        QCOMPARE(fake().calls, QStringList{"EUVerifyDataBegin"});
    }

    void failures_data() {
        QTest::addColumn<Op>("op");
        QTest::addColumn<QByteArray>("failing");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("EUSignDataContinue") << &signExternal << QByteArray("EUSignDataContinue")
                                            << QStringList{"EUSignDataContinue"};
        QTest::newRow("EUSignDataEnd") << &signExternal << QByteArray("EUSignDataEnd")
                                       << QStringList{"EUSignDataContinue", "EUSignDataEnd"};
        QTest::newRow("EUSignDataInternal")
            << &signInternal << QByteArray("EUSignDataInternal")
            << QStringList{"EUSignDataInternal:-1", "EUSignDataInternal"};
        QTest::newRow("EUVerifyDataBegin: no Continue, no End")
            << &unSignExternal << QByteArray("EUVerifyDataBegin")
            << QStringList{"EUVerifyDataBegin"};
        QTest::newRow("EUVerifyDataContinue")
            << &unSignExternal << QByteArray("EUVerifyDataContinue")
            << QStringList{"EUVerifyDataBegin", "EUVerifyDataContinue"};
        QTest::newRow("EUVerifyDataEnd: SignerInfo not released")
            << &unSignExternal << QByteArray("EUVerifyDataEnd")
            << QStringList{"EUVerifyDataBegin", "EUVerifyDataContinue", "EUVerifyDataEnd"};
        QTest::newRow("EUVerifyDataInternal")
            << &unSignInternal << QByteArray("EUVerifyDataInternal")
            << QStringList{"EUVerifyDataInternal"};
    }
    void failures() {
        QFETCH(Op, op);
        QFETCH(QByteArray, failing);
        QFETCH(QStringList, calls);
        fake().codes[failing] = 33;
        fake().signInfo.bFilled = 1;
        QString out = QStringLiteral("untouched");
        const OperationResult r = op(*engine, &out);
        QVERIFY(!r.ok);
        QCOMPARE(r.code, 33u);
        QCOMPARE(r.description, QStringLiteral("Ошибка 33"));
        QCOMPARE(r.message, QStringLiteral("Ошибка при вызове ") + failing +
                                QStringLiteral("() : 33 : Ошибка 33"));
        QCOMPARE(fake().calls, calls);
        QCOMPARE(out, QStringLiteral("untouched"));
        QCOMPARE(engine->lastLibraryError(), 33u);
        // The next operation runs normally.
        fake().codes.clear();
        QVERIFY(op(*engine, &out).ok);
    }

    void signatureTextIsBoundedInWorkBuffer() {
        QString out;
        QVERIFY(engine->UnSignExternal(QString(20481, u'A') + QStringLiteral("tail"), &out).ok);
        QCOMPARE(fake().lastSignText, QByteArray(20480, 'A'));
        QVERIFY(engine->UnSignExternal(QStringLiteral("Подпись"), &out).ok);
        QCOMPARE(fake().lastSignText, QByteArray("\xCF\xEE\xE4\xEF\xE8\xF1\xFC"));
    }

    void unSignInternalGivesDataBack_data() {
        QTest::addColumn<QByteArray>("returned");
        QTest::addColumn<QByteArray>("kept");
        QTest::newRow("short") << QByteArray("abc\0def", 7) << QByteArray("abc\0def", 7);
        QTest::newRow("cut at 20480") << QByteArray(20500, 'd') << QByteArray(20480, 'd');
        QTest::newRow("empty") << QByteArray("") << QByteArray();
    }
    void unSignInternalGivesDataBack() {
        QFETCH(QByteArray, returned);
        QFETCH(QByteArray, kept);
        fake().returnedData = returned;
        QByteArray data = "untouched";
        QString info;
        QVERIFY(engine->UnSignInternal(QStringLiteral("SIGNED"), &data, &info).ok);
        QCOMPARE(data, kept);
        QCOMPARE(fake().lastSignText, QByteArray("SIGNED"));
    }

    void signerInfoText_data() {
        QTest::addColumn<uint>("filled");
        QTest::addColumn<uint>("bTime");
        QTest::addColumn<uint>("bTimeStamp");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("expected");
        const QString fields = QStringLiteral("\"Issuer\":\"O=ЦСК;CN=Демо ЦСК\"\r\n"
                                              "\"IssuerCN\":\"Демо ЦСК\"\r\n"
                                              "\"Serial\":\"12345\"\r\n"
                                              "\"Subject\":\"CN=Іванов\"\r\n"
                                              "\"SubjectCN\":\"Іванов\"\r\n"
                                              "\"SubjectOrg\":\"ТОВ \"Ромашка\" \\ ok\"\r\n"
                                              "\"SubjectOrgUnit\":\"Відділ\r\n2\"\r\n"
                                              "\"SubjectTitle\":\"\"\r\n"
                                              "\"SubjectState\":\"Одеська\"\r\n"
                                              "\"SubjectLocality\":\"Одеса\"\r\n"
                                              "\"SubjectFullName\":\"Іванов Іван\"\r\n"
                                              "\"SubjectAddress\":\"вул. 1\"\r\n"
                                              "\"SubjectPhone\":\"+380\"\r\n"
                                              "\"SubjectEMail\":\"a@b.c\"\r\n"
                                              "\"SubjectDNS\":\"b.c\"\r\n"
                                              "\"SubjectEDRPOUCode\":\"00000001\"\r\n"
                                              "\"SubjectDRFOCode\":\"1234567890\"\r\n");
        QTest::newRow("not filled: empty") << 0u << 1u << 1u << QTime(10, 0) << QString();
        QTest::newRow("full record, quote unescaped")
            << 1u << 1u << 0u << QTime(22, 21, 5)
            << fields + "\"bTime\":\"true\"\r\n\"bTimeStamp\":\"false\"\r\n"
                        "\"Time\":\"13.12.2024 22:21:05\"";
        QTest::newRow("midnight: the date alone")
            << 1u << 1u << 0u << QTime(0, 0)
            << fields + "\"bTime\":\"true\"\r\n\"bTimeStamp\":\"false\"\r\n"
                        "\"Time\":\"13.12.2024\"";
        QTest::newRow("bTime 0, bTimeStamp 1")
            << 1u << 0u << 1u << QTime(0, 0, 0, 1)
            << fields + "\"bTime\":\"false\"\r\n\"bTimeStamp\":\"true\"\r\n"
                        "\"Time\":\"13.12.2024 00:00:00\"";
    }
    void signerInfoText() {
        QFETCH(uint, filled);
        QFETCH(uint, bTime);
        QFETCH(uint, bTimeStamp);
        QFETCH(QTime, time);
        QFETCH(QString, expected);
        texts.values.clear();
        for (const char* v : std::initializer_list<const char*>{
                 "O=ЦСК;CN=Демо ЦСК", "Демо ЦСК", "12345", "CN=Іванов", "Іванов",
                 "ТОВ \"Ромашка\" \\ ok", "Відділ\r\n2", nullptr, "Одеська", "Одеса", "Іванов Іван",
                 "вул. 1", "+380", "a@b.c", "b.c", "00000001", "1234567890"})
            texts.values << (v ? quill::toAnsi(QString::fromUtf8(v)) : QByteArray());
        EU_SIGN_INFO& info = fake().signInfo;
        texts.fill(&info);
        info.bFilled = filled;
        info.bTime = bTime;
        info.bTimeStamp = bTimeStamp;
        info.Time = EU_SYSTEMTIME{2024,
                                  12,
                                  5,
                                  13,
                                  quint16(time.hour()),
                                  quint16(time.minute()),
                                  quint16(time.second()),
                                  quint16(time.msec())};
        QString text = QStringLiteral("untouched");
        QVERIFY(engine->UnSignExternal(QStringLiteral("SIG"), &text).ok);
        QCOMPARE(text, expected);
        QCOMPARE(fakeeu::callCount("EUFreeSignInfo"), 1);

        QString data;
        QByteArray bytes;
        QVERIFY(engine->UnSignInternal(QStringLiteral("SIG"), &bytes, &data).ok);
        QCOMPARE(data, expected);
        QCOMPARE(fakeeu::callCount("EUFreeSignInfo"), 2);
    }
};

int runOperationTests(int argc, char** argv) {
    TestOperations t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_operations.moc"
