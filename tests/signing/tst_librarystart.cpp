// Loading and starting the signature library: a missing file, a library without some of its
// functions, an initialisation that fails, and where the library is looked for.
#include "KeyAccessTest.h"
#include "TestSuites.h"

#include <QtTest>

using namespace quill;
using namespace keyaccess;
using fakeeu::callCount;
using fakeeu::fake;

// Checks that an engine whose library is absent, incomplete or fails to initialise reports this
// and still answers further calls. The cases either rebuild the engine through make() on an empty
// table or let the scripted library return an error from its initialisation. The remaining case
// checks how the default library path is chosen from the environment or the program's directory.
class TestLibraryStart : public KeyAccessTest {
    Q_OBJECT

private slots:
    void libraryCannotStart_data() {
        QTest::addColumn<bool>("emptyTable");
        QTest::addColumn<bool>("requestMode");
        QTest::addColumn<quint32>("code");
        QTest::newRow("no library, interactive")
            << true << false << SigningEngine::kLibraryNotLoaded;
        QTest::newRow("no library, request") << true << true << SigningEngine::kLibraryNotLoaded;
        QTest::newRow("initialisation fails, interactive") << false << false << 7u;
        QTest::newRow("initialisation fails, request") << false << true << 7u;
    }
    // The same failure takes two routes: in request mode the detailed text goes to the server
    // errors and the returned failure stays empty, while in interactive mode it is the other way
    // round. The general message and the single stop are common to both.
    void libraryCannotStart() {
        QFETCH(bool, emptyTable);
        QFETCH(bool, requestMode);
        QFETCH(quint32, code);
        if (emptyTable)
            make(EuLibrary{});
        // With an empty table no function pointer leads to the fake, so in those rows the expected
        // code must come from the engine itself.
        fake().initializeWorks = false;
        fake().initializeCode = code;
        const QString m1 = QStringLiteral("Ошибка инициализации библиотеки EUSignCP.dll. "
                                          "Код ошибки: ") +
                           QString::number(code);
        const KeyRead read = engine->OpenSigningKey(requestMode, KeyDisplay::ShowInfo);
        QVERIFY(!read);
        QCOMPARE(host->stops.load(), 1);
        if (requestMode) {
            // The second value is 0, not the failure's code; the code appears only inside the
            // text.
            QCOMPARE(host->serverErrors, (QList<QPair<QString, quint32>>{{m1, 0u}}));
            QVERIFY(read.failure.isEmpty());
        } else {
            QCOMPARE(read.failure, m1);
            QVERIFY(host->serverErrors.isEmpty());
        }
        QCOMPARE(
            host->lastMessage(),
            qMakePair(QStringLiteral("Ошибка инициализации криптографической библиотеки"), true));
        // Opening gives up before the key is looked for, so no medium is read.
        QCOMPARE(reads().size(), 0);
        QCOMPARE(engine->libraryInitialized(), false);
        QCOMPARE(engine->lastLibraryError(), code);
        // The engine stays usable: its other calls answer without a library.
        QCOMPARE(engine->OpenKeyForRequest(QStringLiteral("x")), KeyOutcome::KeyNotRead);
        if (emptyTable) {
            // A null output is enough, as the operation fails before there is a signature to
            // write.
            const OperationResult r = engine->SignExternal(nullptr);
            QVERIFY(!r.ok);
            QCOMPARE(r.message, QStringLiteral("Ошибка при вызове EUSignDataContinue() : 65535 : "
                                               "Библиотека EUSignCP не загружена или неполна"));
        }
    }

    void loadingTheLibrary_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing file") << "/nonexistent/libEUSignCP.so"
                                      << "nonexistent";
        // INCOMPLETE_EUSIGN holds the path of a library without EUFinalize; the error text must
        // name the function that was not found.
        QTest::newRow("a function is missing") << QStringLiteral(INCOMPLETE_EUSIGN) << "EUFinalize";
    }
    void loadingTheLibrary() {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        // Starts from a full table on purpose: if a failed load left it as it was, complete()
        // would still be true below.
        EuLibrary table = fakeeu::table();
        QString why;
        QVERIFY(!loadEuLibrary(path, &table, &why));
        QVERIFY2(why.contains(reason), qPrintable(why));
        QVERIFY(!table.complete());
        QVERIFY(!table.Initialize); // nothing of a half library is kept
        make(table);
        QVERIFY(!engine->libraryLoaded());
        // An engine built on the emptied table answers with its own code instead of calling
        // through a null pointer.
        QCOMPARE(engine->initializeLibrary(), SigningEngine::kLibraryNotLoaded);
    }

    void defaultPathFollowsTheEnvironment() {
        // Environment variables belong to the whole process, so a value set here would also be
        // seen by later cases.
        const QByteArray saved = qgetenv("QUILLBOX_EUSIGN");
        qputenv("QUILLBOX_EUSIGN", "/opt/x/libEUSignCP.so");
        QCOMPARE(defaultEuLibraryPath(), QStringLiteral("/opt/x/libEUSignCP.so"));
        // The path is worked out anew on each call: the value returned above must not stick once
        // the variable is gone.
        qunsetenv("QUILLBOX_EUSIGN");
        QVERIFY(defaultEuLibraryPath().endsWith(QLatin1String("/../lib/libEUSignCP.so")));
        QVERIFY(defaultEuLibraryPath().startsWith(QCoreApplication::applicationDirPath()));
        qputenv("QUILLBOX_EUSIGN", saved);
    }
};

// Zero means that no test failed, as qExec reports it.
int runLibraryStartTests(int argc, char** argv) {
    TestLibraryStart t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_librarystart.moc"
