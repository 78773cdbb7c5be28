// quillbox-reg: list, query, add with a type, delete.
#include "RegTool.h"
#include "UserCache.h"

#include <QTemporaryDir>
#include <QTest>

// The tool works on the platform's store: a scratch SQLite file here, a scratch registry key
// on Windows.
#ifdef Q_OS_WIN
#include "RegistrySettingsStore.h"

#include <windows.h>
using TestStore = quill::RegistrySettingsStore;
#else
#include "SqliteSettingsStore.h"
using TestStore = quill::SqliteSettingsStore;
#endif
using quill::ValueType;

Q_DECLARE_METATYPE(quill::ValueType)

class TestRegTool : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void add_data();
    void add();
    void plantedWrongTypeIsListed();
    void overwriteNeedsForce();
    void deleteValue();
    void queryOne();
    void binaryIsPrintedNotDecoded();
    void usage();
    void passwordFromStandardInput();

private:
    // Runs the tool on the test's store; out and err collect what it printed.
    int run(const QStringList& args, QString input = {}) {
        out.clear();
        err.clear();
        TestStore store(path);
        QTextStream i(&input);
        QTextStream o(&out);
        QTextStream e(&err);
        return quill::runRegTool(args, store, i, o, e);
    }
    QTemporaryDir* dir = nullptr;
    QString path;
    QString out;
    QString err;
};

void TestRegTool::init() {
    dir = new QTemporaryDir;
    QVERIFY(dir->isValid());
#ifdef Q_OS_WIN
    path = QStringLiteral("Software\\1C\\User_Quill_Box_RegToolTest");
    RegDeleteTreeW(HKEY_CURRENT_USER, reinterpret_cast<const wchar_t*>(path.utf16()));
#else
    path = dir->filePath(QStringLiteral("settings.db"));
#endif
}

void TestRegTool::cleanup() {
#ifdef Q_OS_WIN
    RegDeleteTreeW(HKEY_CURRENT_USER, reinterpret_cast<const wchar_t*>(path.utf16()));
#endif
    delete dir;
    dir = nullptr;
}

void TestRegTool::add_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<ValueType>("type");
    QTest::addColumn<QVariant>("stored");

    const QStringList v = {"add", "/v", "Value"};
    QTest::newRow("string, default type") << v + QStringList{"/d", "Пользователь 1"} << 0
                                          << ValueType::String << QVariant("Пользователь 1");
    QTest::newRow("string without data") << v << 0 << ValueType::String << QVariant("");
    QTest::newRow("dword decimal") << v + QStringList{"/t", "REG_DWORD", "/d", "5000"} << 0
                                   << ValueType::Dword << QVariant(5000u);
    QTest::newRow("dword hex") << v + QStringList{"/t", "reg_dword", "/d", "0x1388"} << 0
                               << ValueType::Dword << QVariant(5000u);
    QTest::newRow("dword negative") << v + QStringList{"/t", "REG_DWORD", "/d", "-5"} << 0
                                    << ValueType::Dword << QVariant(0xFFFFFFFBu);
    QTest::newRow("dword too big") << v + QStringList{"/t", "REG_DWORD", "/d", "4294967296"} << 1
                                   << ValueType::None << QVariant();
    QTest::newRow("dword junk") << v + QStringList{"/t", "REG_DWORD", "/d", "12a"} << 1
                                << ValueType::None << QVariant();
    QTest::newRow("binary") << v + QStringList{"/t", "REG_BINARY", "/d", "00ff8F"} << 0
                            << ValueType::Binary << QVariant(QByteArray::fromHex("00ff8f"));
    QTest::newRow("binary odd digits")
        << v + QStringList{"/t", "REG_BINARY", "/d", "0ff"} << 1 << ValueType::None << QVariant();
    QTest::newRow("binary not hex")
        << v + QStringList{"/t", "REG_BINARY", "/d", "zz"} << 1 << ValueType::None << QVariant();
    QTest::newRow("unknown type") << v + QStringList{"/t", "REG_QWORD", "/d", "1"} << 1
                                  << ValueType::None << QVariant();
    QTest::newRow("no name") << QStringList{"add", "/d", "x"} << 1 << ValueType::None << QVariant();
    QTest::newRow("our key named")
        << QStringList{"add", "HKCU\\Software\\1C\\User_Quill_Box", "/v", "Value", "/d", "x"} << 0
        << ValueType::String << QVariant("x");
    QTest::newRow("our key, long form, other case")
        << QStringList{"add", "hkey_current_user\\software\\1c\\user_quill_box",
                       "/v",  "Value",
                       "/d",  "x"}
        << 0 << ValueType::String << QVariant("x");
    QTest::newRow("another key") << QStringList{"add", "HKCU\\Software\\Other", "/v", "Value", "/d",
                                                "x"}
                                 << 1 << ValueType::None << QVariant();
}

void TestRegTool::add() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(ValueType, type);
    QFETCH(QVariant, stored);
    QCOMPARE(run(args), exitCode);
    QCOMPARE(err.isEmpty(), exitCode == 0);
    TestStore store(path);
    QVERIFY(store.openKey());
    QCOMPARE(store.valueType(QStringLiteral("Value")), type);
    if (type == ValueType::String)
        QCOMPARE(store.readString(QStringLiteral("Value")).value_or(QString()), stored.toString());
    else if (type == ValueType::Dword)
        QCOMPARE(store.readDword(QStringLiteral("Value")).value_or(0), stored.value<quint32>());
    else if (type == ValueType::Binary)
        QCOMPARE(store.readBinary(QStringLiteral("Value")).value_or(QByteArray()),
                 stored.toByteArray());
}

void TestRegTool::plantedWrongTypeIsListed() {
    QCOMPARE(run({"add", "/v", "Check Interval", "/t", "REG_SZ", "/d", "5000"}), 0);
    QCOMPARE(run({"add", "/v", "Current Device", "/t", "REG_DWORD", "/d", "2"}), 0);
    QCOMPARE(run({"query"}), 0);
    QCOMPARE(out, QStringLiteral("\nHKEY_CURRENT_USER\\Software\\1C\\User_Quill_Box\n"
                                 "    Check Interval    REG_SZ    5000\n"
                                 "    Current Device    REG_DWORD    0x2\n\n"));
    TestStore store(path);
    QVERIFY(store.openKey());
    QVERIFY(!store.readDword(QStringLiteral("Check Interval")));
}

void TestRegTool::overwriteNeedsForce() {
    QCOMPARE(run({"add", "/v", "Key File Name", "/d", "a.dat"}), 0);
    QCOMPARE(run({"add", "/v", "Key File Name", "/t", "REG_DWORD", "/d", "1"}), 1);
    QCOMPARE(run({"add", "/v", "Key File Name", "/t", "REG_DWORD", "/d", "1", "/f"}), 0);
    TestStore store(path);
    QVERIFY(store.openKey());
    QCOMPARE(store.valueType(QStringLiteral("Key File Name")), ValueType::Dword);
}

void TestRegTool::deleteValue() {
    QCOMPARE(run({"add", "/v", "User Device 1", "/d", "x"}), 0);
    QCOMPARE(run({"delete", "/v", "user device 1", "/f"}), 0);
    QCOMPARE(out, QStringLiteral("The operation completed successfully.\n"));
    QCOMPARE(run({"delete", "/v", "User Device 1"}), 1);
    QVERIFY(err.startsWith(QStringLiteral("ERROR: The system was unable to find")));
    QCOMPARE(run({"query"}), 0);
    QVERIFY(!out.contains(QStringLiteral("User Device 1")));
}

void TestRegTool::queryOne() {
    QCOMPARE(run({"add", "/v", "Service Version", "/d", "02.05"}), 0);
    QCOMPARE(run({"add", "/v", "Other", "/d", "x"}), 0);
    QCOMPARE(run({"query", "/v", "service version"}), 0);
    QCOMPARE(out, QStringLiteral("\nHKEY_CURRENT_USER\\Software\\1C\\User_Quill_Box\n"
                                 "    Service Version    REG_SZ    02.05\n\n"));
    QCOMPARE(run({"query", "/v", "Missing"}), 1);
    QVERIFY(out.isEmpty());
}

void TestRegTool::binaryIsPrintedNotDecoded() {
    QCOMPARE(run({"add", "/v", "User Cache Data 1", "/t", "REG_BINARY", "/d", "CE00000099040000"}),
             0);
    QCOMPARE(run({"query", "/v", "User Cache Data 1"}), 0);
    QVERIFY(
        out.contains(QStringLiteral("    User Cache Data 1    REG_BINARY    CE00000099040000\n")));
}

void TestRegTool::usage() {
    QCOMPARE(run({}), 1);
    QVERIFY(err.contains(QStringLiteral("Usage:")));
    QCOMPARE(run({"/?"}), 0);
    QVERIFY(out.contains(QStringLiteral("quillbox-reg add")));
    QCOMPARE(run({"export"}), 1);
    QCOMPARE(run({"query", "/x"}), 1);
}

QTEST_GUILESS_MAIN(TestRegTool)

void TestRegTool::passwordFromStandardInput() {
    const QString secret = QStringLiteral("Пароль №1 ґ");
    QCOMPARE(run({"password", "/v", "2"}, secret + QStringLiteral("\n")), 0);
    QVERIFY(!out.contains(secret) && !err.contains(secret));
    TestStore store(path);
    QVERIFY(store.openKey());
    QCOMPARE(store.readString(QStringLiteral("User Name 2")).value_or(QString()),
             QStringLiteral("Пользователь 2"));
    quill::UserCacheBuffer buffer;
    QVERIFY(quill::UserCacheFromBytes(
        buffer, store.readBinary(QStringLiteral("User Cache Data 2")).value_or(QByteArray())));
    QVERIFY(quill::DecodeUserCache(buffer) == secret);

    QCOMPARE(run({"password", "/v", "52"}, secret), 1);
    QCOMPARE(run({"password", "/v", "1"}, QString(101, QLatin1Char('x'))), 1);
    QVERIFY(!store.valueExists(QStringLiteral("User Cache Data 1")));
}

#include "tst_regtool.moc"
