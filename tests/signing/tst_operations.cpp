// The data path and the four operations against the scripted library.
//
// One class on purpose: nearly every case loads data and then runs an operation on it, so the
// data path and the four operations are checked together, over one table of operations and
// one scripted library.
#include "AnsiCodec.h"
#include "FakeEuLibrary.h"
#include "TestHost.h"
#include "TestSuites.h"

#include <QtTest>

#include <functional>
#include <tuple>

using namespace quill;
using fakeeu::fake;

namespace {

using Op = OperationResult (*)(SigningEngine&, QString*);

// This and the next three functions bring the operations to one signature, so that a data row can
// name an operation as a value of type Op.
OperationResult signExternal(SigningEngine& e, QString* out) {
    return e.SignExternal(out);
}
OperationResult signInternal(SigningEngine& e, QString* out) {
    return e.SignInternal(out);
}
// The signature text is a fixed word: what the scripted library answers is set through the fake's
// fields, not through this text.
OperationResult unSignExternal(SigningEngine& e, QString* out) {
    return e.UnSignExternal(QStringLiteral("SIG"), out);
}
// The recovered data is dropped here; unSignInternalGivesDataBack calls the engine directly to
// check it.
OperationResult unSignInternal(SigningEngine& e, QString* out) {
    QByteArray data;
    return e.UnSignInternal(QStringLiteral("SIGNED"), &data, out);
}

// Texts of a SignerInfo record, kept alive for the fake to hand out.
struct SignerTexts {
    // The record receives raw pointers into these arrays, so they must stay alive and unchanged
    // for as long as the library may hand the record out.
    QList<QByteArray> values;
    // Matches values to fields by position. A null or absent entry becomes a null pointer, whereas
    // an empty but non-null array becomes a pointer to an empty string.
    void fill(EU_SIGN_INFO* info) {
        char** fields[] = {&info->pszIssuer,         &info->pszIssuerCN,     &info->pszSerial,
                           &info->pszSubject,        &info->pszSubjCN,       &info->pszSubjOrg,
                           &info->pszSubjOrgUnit,    &info->pszSubjTitle,    &info->pszSubjState,
                           &info->pszSubjLocality,   &info->pszSubjFullName, &info->pszSubjAddress,
                           &info->pszSubjPhone,      &info->pszSubjEMail,    &info->pszSubjDNS,
                           &info->pszSubjEDRPOUCode, &info->pszSubjDRFOCode};
        // 17 is the number of entries in fields; the two must change together.
        for (int i = 0; i < 17; ++i)
            *fields[i] = i < values.size() && !values[i].isNull() ? values[i].data() : nullptr;
    }
};

} // namespace

// Qt Test stores column values as variants, which needs these types declared to the meta-type
// system. The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Op)
Q_DECLARE_METATYPE(LibraryCall)
Q_DECLARE_METATYPE(std::function<void(SigningEngine&)>)

class TestOperations : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHost> host;
    // Refers to the host, so it is declared after it and released before it.
    std::unique_ptr<SigningEngine> engine;
    // A member rather than a local, so the texts outlive the case that put pointers to them into
    // the fake's record.
    SignerTexts texts;

private slots:
    // The fake is one shared object: its calls, codes and last data are reset here so that each
    // row starts from the same state.
    void init() {
        fakeeu::reset();
        host = std::make_unique<TestHost>();
        engine = std::make_unique<SigningEngine>(fakeeu::table(), *host);
    }
    void cleanup() {
        // The engine goes first because it was built on a reference to the host.
        engine.reset();
        host.reset();
    }

    // The limit and the count apply to the bytes after conversion to the code page, not to the
    // characters of the QString.
    void loadDataText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ascii") << "abc" << QByteArray("abc");
        QTest::newRow("Cyrillic in the code page")
            << "Привет" << QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2");
        // The character without a place in the code page becomes one question mark, so three
        // characters still give three bytes.
        QTest::newRow("unmappable becomes ?") << "a漢b" << QByteArray("a?b");
        // The largest load that is accepted; one byte more is refused in
        // refusesDataThatIsNotWhole.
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
        // Signs a second time without loading again: an operation leaves the loaded data in place
        // for the next one.
        QVERIFY(engine->SignInternal(&signature).ok);
        QCOMPARE(fake().lastData, bytes);
    }

    // A count of -1 means up to the end of the file; offsets and counts outside the file are
    // brought back into it instead of failing.
    void loadDataBytes_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("data");
        // The header "1\r\n" takes 3 bytes and "pw\r\n" 4, so the data starts at offset 7.
        QTest::newRow("after two header lines")
            << QByteArray("1\r\npw\r\nDATA") << 7 << -1 << QByteArray("DATA");
        // The count of 4 is what leaves out the closing line break, which would otherwise count as
        // data.
        QTest::newRow("without the last line break")
            << QByteArray("1\r\npw\r\nDATA\r\n") << 7 << 4 << QByteArray("DATA");
        // Nine bytes are asked for from offset 1, but only two are left, so "bc" is loaded.
        QTest::newRow("count past the end") << QByteArray("abc") << 1 << 9 << QByteArray("bc");
        QTest::newRow("offset past the end") << QByteArray("abc") << 10 << -1 << QByteArray();
        // A negative offset counts as 0, so the whole file is loaded.
        QTest::newRow("negative offset") << QByteArray("abc") << -1 << -1 << QByteArray("abc");
        // The file itself is one byte over 20480, but the byte before the offset does not count as
        // data, so what remains just fits.
        QTest::newRow("20480 bytes after a header")
            << QByteArray(20481, 'q') << 1 << -1 << QByteArray(20480, 'q');
    }
    void loadDataBytes() {
        QFETCH(QByteArray, file);
        QFETCH(int, offset);
        QFETCH(int, count);
        QFETCH(QByteArray, data);
        engine->loadDataBytes(file, offset, count);
        QCOMPARE(engine->loadedData(), data);
        QString out;
        // Verification serves as the probe here: the fake records the data it is handed, whatever
        // the signature text is.
        QVERIFY(engine->UnSignExternal(QStringLiteral("S"), &out).ok);
        QCOMPARE(fake().lastData, data);
    }

    // The call lists are compared whole and in order, so an extra, missing or swapped library call
    // fails the row.
    void successes_data() {
        QTest::addColumn<Op>("op");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("output");
        QTest::newRow("SignExternal")
            << &signExternal << QStringList{"EUSignDataContinue", "EUSignDataEnd"} << "SIGNATURE";
        // The same library function is called twice; the fake records the first call with the
        // suffix :-1, which tells the two apart.
        QTest::newRow("SignInternal")
            << &signInternal << QStringList{"EUSignDataInternal:-1", "EUSignDataInternal"}
            << "SIGNATURE";
        // A successful verification ends by releasing the signer record, which belongs to the
        // library. The text has to be taken from it before that.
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
        // Differs from each expected output, so the empty text after a verification shows that the
        // operation wrote to the string.
        QString out = QStringLiteral("untouched");
        const OperationResult r = op(*engine, &out);
        QVERIFY(r.ok);
        QCOMPARE(r.code, 0u);
        QVERIFY(r.message.isEmpty());
        QCOMPARE(fake().calls, calls);
        QCOMPARE(out, output); // the verifications: no signer (filled flag 0), empty text
        QCOMPARE(engine->lastLibraryError(), 0u);
    }

    // The library's note of a standby time-stamp service is journalled after a signature;
    // nothing when it has none or lacks the function.
    void serviceNoteIsJournalled_data() {
        // A note is expected only when three things meet: the operation signs, the library exports
        // the function and the note is not empty. The last three rows each take away one of them.
        QTest::addColumn<Op>("op");
        QTest::addColumn<QByteArray>("note");
        QTest::addColumn<bool>("exported");
        // Converted to the code page because the library hands out its texts as bytes in it.
        const QByteArray note = toAnsi(QStringLiteral("Метка времени получена от резервной службы "
                                                      "http://tsa2/ (http://tsa1/ — сервер "
                                                      "недоступен)"));
        QTest::newRow("SignExternal") << &signExternal << note << true;
        QTest::newRow("SignInternal") << &signInternal << note << true;
        QTest::newRow("no note") << &signExternal << QByteArray() << true;
        QTest::newRow("no such export") << &signInternal << note << false;
        QTest::newRow("verification") << &unSignExternal << note << true;
    }
    void serviceNoteIsJournalled() {
        QFETCH(Op, op);
        QFETCH(QByteArray, note);
        QFETCH(bool, exported);
        // Unlike the functions a load insists on, this one may be absent: the engine has to test
        // the pointer before calling it, and the signature still succeeds.
        if (!exported) {
            EuLibrary older = fakeeu::table();
            older.GetServiceNote = nullptr;
            engine = std::make_unique<SigningEngine>(older, *host);
        }
        fake().serviceNote = note;
        engine->LoadDataText(QStringLiteral("data"));
        // Cleared after the load, so only lines written by the operation itself are compared.
        host->log.lines.clear();
        QString out;
        QVERIFY(op(*engine, &out).ok);
        const bool signing = op == &signExternal || op == &signInternal;
        // The expected line goes through the same decoding as the engine's texts, from code page
        // bytes back to a QString.
        const QStringList expected = exported && signing && !note.isEmpty()
                                         ? QStringList{AnsiTextToString(note.constData())}
                                         : QStringList();
        QCOMPARE(host->log.lines, expected);
    }

    // The signed data may be loaded between EUVerifyDataBegin and Continue, or the caller may
    // give up there.
    void unSignExternalInTwoHalves() {
        // This load must not reach the library: the callback replaces it after EUVerifyDataBegin,
        // and the engine has to take the data only once the callback has returned.
        engine->LoadDataText(QStringLiteral("before"));
        QString out;
        OperationResult r = engine->UnSignExternal(QStringLiteral("S"), &out, [&] {
            engine->loadDataBytes("signed bytes", 0);
            return true;
        });
        QVERIFY(r.ok);
        QCOMPARE(fake().lastData, QByteArray("signed bytes"));

        // Removes the calls of the completed verification, so the list below shows the abandoned
        // one alone.
        fake().calls.clear();
        // Returning false is not a library error: the result is not ok, but it is marked abandoned
        // and carries no message. Neither Continue nor End is called afterwards.
        r = engine->UnSignExternal(QStringLiteral("S"), &out, [] { return false; });
        QVERIFY(!r.ok);
        QVERIFY(r.abandoned);
        QVERIFY(r.message.isEmpty());
        QCOMPARE(fake().calls, QStringList{"EUVerifyDataBegin"});
    }

    // Each row makes one library function fail and lists the calls expected up to that point;
    // nothing may be called after the failing one.
    void failures_data() {
        QTest::addColumn<Op>("op");
        QTest::addColumn<QByteArray>("failing");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<LibraryCall>("call");
        QTest::newRow("EUSignDataContinue")
            << &signExternal << QByteArray("EUSignDataContinue")
            << QStringList{"EUSignDataContinue"} << LibraryCall::SignDataContinue;
        QTest::newRow("EUSignDataEnd")
            << &signExternal << QByteArray("EUSignDataEnd")
            << QStringList{"EUSignDataContinue", "EUSignDataEnd"} << LibraryCall::SignDataEnd;
        // Both calls are still made although the function is scripted to fail, and the operation
        // reports one error for it.
        QTest::newRow("EUSignDataInternal")
            << &signInternal << QByteArray("EUSignDataInternal")
            << QStringList{"EUSignDataInternal:-1", "EUSignDataInternal"}
            << LibraryCall::SignDataInternal;
        QTest::newRow("EUVerifyDataBegin: no Continue, no End")
            << &unSignExternal << QByteArray("EUVerifyDataBegin")
            << QStringList{"EUVerifyDataBegin"} << LibraryCall::VerifyDataBegin;
        QTest::newRow("EUVerifyDataContinue")
            << &unSignExternal << QByteArray("EUVerifyDataContinue")
            << QStringList{"EUVerifyDataBegin", "EUVerifyDataContinue"}
            << LibraryCall::VerifyDataContinue;
        // EUFreeSignInfo is missing from the list because a record is released only after the call
        // that fills it has succeeded.
        QTest::newRow("EUVerifyDataEnd: SignerInfo not released")
            << &unSignExternal << QByteArray("EUVerifyDataEnd")
            << QStringList{"EUVerifyDataBegin", "EUVerifyDataContinue", "EUVerifyDataEnd"}
            << LibraryCall::VerifyDataEnd;
        QTest::newRow("EUVerifyDataInternal")
            << &unSignInternal << QByteArray("EUVerifyDataInternal")
            << QStringList{"EUVerifyDataInternal"} << LibraryCall::VerifyDataInternal;
    }
    // A failed operation has to name the failing call, give the library's code and description,
    // and leave the caller's output string as it was.
    void failures() {
        QFETCH(Op, op);
        QFETCH(QByteArray, failing);
        QFETCH(QStringList, calls);
        QFETCH(LibraryCall, call);
        fake().codes[failing] = 33;
        // Marks the record as filled, so an engine that built the signer text in spite of the
        // error would be caught by the check on out.
        fake().signInfo.bFilled = 1;
        QString out = QStringLiteral("untouched");
        const OperationResult r = op(*engine, &out);
        QVERIFY(!r.ok);
        QVERIFY(r.failedCall == call);
        QCOMPARE(r.code, 33u);
        QCOMPARE(r.description, QStringLiteral("Ошибка 33"));
        // For EUSignDataEnd the text ends in "EUSignDataEnd() : 33 : Ошибка 33": the function's
        // name, the code, then the library's description.
        QCOMPARE(r.message, QStringLiteral("Ошибка при вызове ") + failing +
                                QStringLiteral("() : 33 : Ошибка 33"));
        QCOMPARE(fake().calls, calls);
        QCOMPARE(out, QStringLiteral("untouched"));
        QCOMPARE(engine->lastLibraryError(), 33u);
        // The next operation runs normally.
        fake().codes.clear();
        QVERIFY(op(*engine, &out).ok);
    }

    // Data that would reach the library cut (too long for the buffer, or stopped at a NUL)
    // is refused by every operation that hands it over: nothing is signed or declared valid.
    void refusesDataThatIsNotWhole_data() {
        // The load is stored as a function so that text loads and byte loads can share one table
        // and one test body.
        QTest::addColumn<std::function<void(SigningEngine&)>>("load");
        QTest::addColumn<Op>("op");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("text");
        const QString tooLongSign =
            QStringLiteral("Данные для ЭЦП длиннее 20480 байт: ЭЦП не сформирована.");
        const QString tooLongCheck =
            QStringLiteral("Данные для ЭЦП длиннее 20480 байт: ЭЦП не проверена.");
        const QString nulCheck =
            QStringLiteral("Данные для ЭЦП содержат символ с кодом 0: ЭЦП не проверена.");
        // The text is captured by value because the function runs later, when the locals of this
        // data function are gone. The explicit std::function gives the value exactly the type of
        // the column.
        const auto text = [](QString t) {
            return std::function<void(SigningEngine&)>(
                [t](SigningEngine& e) { e.LoadDataText(t); });
        };
        const auto bytes = [](QByteArray b, int offset) {
            return std::function<void(SigningEngine&)>(
                [b, offset](SigningEngine& e) { e.loadDataBytes(b, offset); });
        };
        // 20480 Cyrillic letters take one byte each in the code page, and the exclamation mark
        // makes 20481, one over the limit.
        const QString ansi20481 = QString(20480, u'я') + QLatin1Char('!');
        // Read as a C string, this would end after "ab", and the signature would cover two
        // characters instead of six.
        const QString withNul = QStringLiteral("ab") + QChar(0) + QStringLiteral("xyz");
        // Signing is refused before the library is called at all. UnSignExternal has already made
        // its EUVerifyDataBegin call, since the data is needed only for the step after it.
        for (const auto& [name, op, calls] :
             {std::tuple{"SignExternal", &signExternal, QStringList{}},
              std::tuple{"SignInternal", &signInternal, QStringList{}},
              std::tuple{"UnSignExternal", &unSignExternal, QStringList{"EUVerifyDataBegin"}}}) {
            // Chooses between the "not signed" and "not checked" wordings; the names of the
            // verifications start with "Un" and so do not match.
            const bool signing = QByteArray(name).startsWith("Sign");
            QTest::addRow("%s, 20481 bytes of text", name)
                << text(ansi20481) << op << calls << (signing ? tooLongSign : tooLongCheck);
            QTest::addRow("%s, text with a NUL", name)
                << text(withNul) << op << calls
                << (signing ? QStringLiteral(
                                  "Данные для ЭЦП содержат символ с кодом 0: ЭЦП не сформирована.")
                            : nulCheck);
            QTest::addRow("%s, 20481 data bytes", name)
                << bytes(QByteArray(20481, 'q'), 0) << op << calls
                << (signing ? tooLongSign : tooLongCheck);
        }
        // A file longer than the buffer was cut by the road: even the verification of a
        // signed text it holds is refused, before the library sees anything.
        QTest::newRow("UnSignInternal, a file longer than the buffer")
            << bytes(QByteArray(20482, 'q'), 7) << &unSignInternal << QStringList{} << tooLongCheck;
        // 20482 bytes less an offset of 7 leave 20475, which would fit, so it is the length of the
        // file that causes the refusal. In contrast to the 20481-byte row above, it comes even
        // before EUVerifyDataBegin.
        QTest::newRow("UnSignExternal, a file longer than the buffer")
            << bytes(QByteArray(20482, 'q'), 7) << &unSignExternal << QStringList{} << tooLongCheck;
    }
    void refusesDataThatIsNotWhole() {
        QFETCH(std::function<void(SigningEngine&)>, load);
        QFETCH(Op, op);
        QFETCH(QStringList, calls);
        QFETCH(QString, text);
        load(*engine);
        QString out = QStringLiteral("untouched");
        const OperationResult r = op(*engine, &out);
        QVERIFY(!r.ok);
        // The engine's own code together with LibraryCall::None tells a refusal from an error
        // returned by the library.
        QCOMPARE(r.code, SigningEngine::kDataRefused);
        QVERIFY(r.failedCall == LibraryCall::None);
        QCOMPARE(r.description, text);
        QCOMPARE(r.message, text);
        QCOMPARE(fake().calls, calls);
        // Null, not merely empty: no data was handed over, not even a shortened part.
        QVERIFY(fake().lastData.isNull());
        QCOMPARE(out, QStringLiteral("untouched"));
        // The next whole data goes through.
        engine->LoadDataText(QStringLiteral("whole"));
        QVERIFY(op(*engine, &out).ok);
    }

    // Signature texts: whole up to the largest body a road takes, refused beyond it or with a
    // NUL inside (the library would read only the part before it).
    void signatureTexts_data() {
        QTest::addColumn<QString>("signature");
        QTest::addColumn<QByteArray>("handed");
        QTest::addColumn<QString>("refusal");
        // Sits exactly on the limit: this length must pass whole, and one more letter must be
        // refused.
        const QByteArray longest(SigningEngine::kMaxSignatureText, 'A');
        QTest::newRow("Cyrillic in the code page")
            << QStringLiteral("Подпись") << QByteArray("\xCF\xEE\xE4\xEF\xE8\xF1\xFC") << QString();
        QTest::newRow("50000 bytes, whole") << QString::fromLatin1(longest) << longest << QString();
        // The empty second column means that the library is given no signature text, not the first
        // 50000 bytes of it.
        QTest::newRow("50001 bytes")
            << QString::fromLatin1(longest + 'A') << QByteArray()
            << QStringLiteral("Текст ЭЦП длиннее 50000 байт: ЭЦП не проверена.");
        // A C string would end after "MII" and lose the tail. The literal is built in pieces
        // because the NUL has to be a real character inside the QString.
        QTest::newRow("a NUL inside")
            << QString(QStringLiteral("MII") + QChar(0) + QStringLiteral("tail")) << QByteArray()
            << QStringLiteral("Текст ЭЦП содержит символ с кодом 0: ЭЦП не проверена.");
    }
    void signatureTexts() {
        QFETCH(QString, signature);
        QFETCH(QByteArray, handed);
        QFETCH(QString, refusal);
        engine->LoadDataText(QStringLiteral("data"));
        QString info;
        QByteArray data;
        // Both verifications must follow the same rules for the signature text, so each row runs
        // through the two of them.
        for (const bool internal : {false, true}) {
            // Without this the second pass could still see the text recorded by the first, and a
            // refusal would not show as empty.
            fake().lastSignText = QByteArray();
            const OperationResult r = internal ? engine->UnSignInternal(signature, &data, &info)
                                               : engine->UnSignExternal(signature, &info);
            QCOMPARE(r.ok, refusal.isEmpty());
            QCOMPARE(r.description, refusal);
            QCOMPARE(fake().lastSignText, handed);
        }
    }

    // Here the limit works in the other direction, on the data that the library extracts from the
    // signed text.
    void unSignInternalGivesDataBack_data() {
        QTest::addColumn<QByteArray>("returned");
        QTest::addColumn<bool>("ok");
        // The length is given explicitly because of the NUL inside. All seven bytes must come
        // back, so the engine has to use the returned length rather than look for a terminator.
        QTest::newRow("short") << QByteArray("abc\0def", 7) << true;
        QTest::newRow("20480 bytes") << QByteArray(20480, 'd') << true;
        QTest::newRow("20481 bytes: refused, not cut") << QByteArray(20481, 'd') << false;
        QTest::newRow("empty") << QByteArray("") << true;
    }
    void unSignInternalGivesDataBack() {
        QFETCH(QByteArray, returned);
        QFETCH(bool, ok);
        fake().returnedData = returned;
        // A refused result must leave the caller's array alone, and this value makes that visible.
        QByteArray data = "untouched";
        QString info;
        const OperationResult r = engine->UnSignInternal(QStringLiteral("SIGNED"), &data, &info);
        QCOMPARE(r.ok, ok);
        QCOMPARE(data, ok ? returned : QByteArray("untouched"));
        if (!ok)
            QCOMPARE(r.description,
                     QStringLiteral("Данные для ЭЦП длиннее 20480 байт: ЭЦП не проверена."));
        // Holds for the refused row too: the library receives the signature, and the excess shows
        // only in what it returns.
        QCOMPARE(fake().lastSignText, QByteArray("SIGNED"));
    }

    void signerInfoText_data() {
        QTest::addColumn<uint>("filled");
        QTest::addColumn<uint>("bTime");
        QTest::addColumn<uint>("bTimeStamp");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("expected");
        // Values are written as they come: inner quotes and backslashes are not escaped, and a
        // line break inside a value stays. The title, a null pointer in the record, gives an empty
        // value, not a missing line.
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
        // The filled flag decides alone: the other fields are set, yet the text is empty.
        QTest::newRow("not filled: empty") << 0u << 1u << 1u << QTime(10, 0) << QString();
        QTest::newRow("full record, quote unescaped")
            << 1u << 1u << 0u << QTime(22, 21, 5)
            << fields + "\"bTime\":\"true\"\r\n\"bTimeStamp\":\"false\"\r\n"
                        "\"Time\":\"13.12.2024 22:21:05\"";
        // At exactly 00:00 the time of day is left out and only the date is written.
        QTest::newRow("midnight: the date alone")
            << 1u << 1u << 0u << QTime(0, 0)
            << fields + "\"bTime\":\"true\"\r\n\"bTimeStamp\":\"false\"\r\n"
                        "\"Time\":\"13.12.2024\"";
        // One millisecond past midnight is no longer midnight, so the time is written although it
        // reads 00:00:00. The Time line is also there when bTime is 0.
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
        // The order must match the fields in SignerTexts::fill. The nullptr in eighth place is the
        // subject's title.
        for (const char* v : std::initializer_list<const char*>{
                 "O=ЦСК;CN=Демо ЦСК", "Демо ЦСК", "12345", "CN=Іванов", "Іванов",
                 "ТОВ \"Ромашка\" \\ ok", "Відділ\r\n2", nullptr, "Одеська", "Одеса", "Іванов Іван",
                 "вул. 1", "+380", "a@b.c", "b.c", "00000001", "1234567890"})
            texts.values << (v ? quill::toAnsi(QString::fromUtf8(v)) : QByteArray());
        EU_SIGN_INFO& info = fake().signInfo;
        // Comes after the list is complete, because fill sets a null pointer for each value that
        // is not there yet.
        texts.fill(&info);
        info.bFilled = filled;
        info.bTime = bTime;
        info.bTimeStamp = bTimeStamp;
        // The third number is the day of the week, 5 for Friday, and the fourth is the day of the
        // month: 2024, 12, 5, 13 has to come out as 13.12.2024.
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
        // One release per verification: a second would free the record twice, none would leak it.
        QCOMPARE(fakeeu::callCount("EUFreeSignInfo"), 1);

        QString data;
        QByteArray bytes;
        // Both verifications must turn the same record into the same text. Here bytes takes the
        // signed data and the string the signer text.
        QVERIFY(engine->UnSignInternal(QStringLiteral("SIG"), &bytes, &data).ok);
        QCOMPARE(data, expected);
        // The count runs on from the first verification, so 2 means one release for each.
        QCOMPARE(fakeeu::callCount("EUFreeSignInfo"), 2);
    }
};

// The result is that of qExec, zero when no test failed.
int runOperationTests(int argc, char** argv) {
    TestOperations t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_operations.moc"
