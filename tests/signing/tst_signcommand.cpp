// The one dispatcher of the roads' four commands, against the scripted library.
#include "FakeEuLibrary.h"
#include "SignCommand.h"
#include "TestHost.h"
#include "TestSuites.h"

#include <QtTest>

using namespace quill;
using fakeeu::fake;

class TestSignCommand : public QObject {
    Q_OBJECT

private slots:
    // The roads' command words, run by the one dispatcher: each word reaches its operation and
    // no other; a word that is none of the four (the case counts) runs nothing and succeeds.
    void commandsByName_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("signature");
        QTest::newRow("SignExternal")
            << "SignExternal" << QStringList{"EUSignDataContinue", "EUSignDataEnd"} << "SIGNATURE";
        QTest::newRow("SignInternal")
            << "SignInternal" << QStringList{"EUSignDataInternal:-1", "EUSignDataInternal"}
            << "SIGNATURE";
        QTest::newRow("UnSignExternal") << "UnSignExternal"
                                        << QStringList{"EUVerifyDataBegin", "EUVerifyDataContinue",
                                                       "EUVerifyDataEnd", "EUFreeSignInfo"}
                                        << "";
        QTest::newRow("UnSignInternal")
            << "UnSignInternal" << QStringList{"EUVerifyDataInternal", "EUFreeSignInfo"} << "";
        QTest::newRow("another case") << "signexternal" << QStringList{} << "";
        QTest::newRow("another word") << "Sign" << QStringList{} << "";
    }
    void commandsByName() {
        QFETCH(QString, word);
        QFETCH(QStringList, calls);
        QFETCH(QString, signature);
        fakeeu::reset();
        TestHost host;
        SigningEngine engine(fakeeu::table(), host);
        engine.LoadDataText(QStringLiteral("data"));
        bool begun = false;
        const SignCommandResult r =
            runSignCommand(engine, signCommandNamed(word), QStringLiteral("SIG"), [&] {
                begun = true;
                return true;
            });
        QVERIFY(r.outcome.ok);
        QCOMPARE(fake().calls, calls);
        QCOMPARE(r.signature, signature);
        QCOMPARE(begun, word == u"UnSignExternal"); // the hook reaches UnSignExternal only
    }
};

int runSignCommandTests(int argc, char** argv) {
    TestSignCommand t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_signcommand.moc"
