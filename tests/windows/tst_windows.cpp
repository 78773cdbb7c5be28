// The Windows halves of the platform seams, on Wine: the settings key in the registry (the
// store contract of StoreContract.h, and what only the registry has), the autostart entry,
// the system's ANSI code page, taking a request file its writer still holds open, and the
// local HTTP server's hold on its port.
#include "CodePage.h"
#include "FolderFile.h"
#include "ListenSocket.h"
#include "RegistrySettingsStore.h"
#include "StoreContract.h"
#include "SystemSettings.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

using quill::FolderFile;
using quill::RegistrySettingsStore;
using quill::ValueType;
using quill::WriterCheck;

namespace {

// A scratch key of the test's own under HKCU, gone afterwards.
const QString kTestKey = QStringLiteral("Software\\1C\\User_Quill_Box_Test");

void dropTestKey() {
    RegDeleteTreeW(HKEY_CURRENT_USER, reinterpret_cast<const wchar_t*>(kTestKey.utf16()));
}

// Writes a value of any registry type the way another program (regedit, reg add) would.
bool plant(const QString& name, DWORD type, const QByteArray& data) {
    return RegSetKeyValueW(HKEY_CURRENT_USER, reinterpret_cast<const wchar_t*>(kTestKey.utf16()),
                           reinterpret_cast<const wchar_t*>(name.utf16()), type, data.constData(),
                           DWORD(data.size())) == ERROR_SUCCESS;
}

std::unique_ptr<RegistrySettingsStore> openTestKey() {
    auto store = std::make_unique<RegistrySettingsStore>(kTestKey);
    return store->openKey() ? std::move(store) : nullptr;
}

} // namespace

class TestWindows : public QObject {
    Q_OBJECT
private slots:
    void init() { dropTestKey(); }
    void cleanupTestCase() { dropTestKey(); }
    void saveIsUnseenUntilCommit();
    void foreignTypesAreNotOurs();
    void autostartEntry();
    void codePageIsTheSystems();
    void openWriterKeepsFileUntaken();
    void noSecondBindBesideTheListener();
};

void TestWindows::saveIsUnseenUntilCommit() {
    auto store = openTestKey();
    QVERIFY(store);
    QVERIFY(store->writeDword(QStringLiteral("Kept"), 1));
    QVERIFY(store->beginSave());
    QVERIFY(store->writeDword(QStringLiteral("Kept"), 2));
    // Another store reads what the registry holds: the values from before the save.
    QCOMPARE(openTestKey()->readDword(QStringLiteral("Kept")), quint32(1));
    store->rollbackSave();
}

void TestWindows::foreignTypesAreNotOurs() {
    QVERIFY(plant(QStringLiteral("Wide"), REG_QWORD, QByteArray(8, '\1')));
    const QString path = QStringLiteral("%TEMP%");
    QVERIFY(plant(QStringLiteral("Expand"), REG_EXPAND_SZ,
                  QByteArray(reinterpret_cast<const char*>(path.utf16()), (path.size() + 1) * 2)));
    auto store = openTestKey();
    QVERIFY(store);
    // A QWORD is no DWORD: the program treats it as a value of the wrong type.
    QCOMPARE(store->valueType(QStringLiteral("Wide")), ValueType::Binary);
    QVERIFY(!store->readDword(QStringLiteral("Wide")));
    QCOMPARE(store->readString(QStringLiteral("Expand")), path); // unexpanded
}

void TestWindows::autostartEntry() {
    const auto before = quill::autostartCommand();
    QString why;
    QVERIFY2(quill::setAutostart(QStringLiteral("C:/Program Files/Quillbox/quillbox.exe"),
                                 {QStringLiteral("HTTPSERVER"), QStringLiteral("8765"),
                                  QStringLiteral("FILE"), QStringLiteral("C:\\Ключи\\Key 6.dat")},
                                 &why),
             qPrintable(why));
    QCOMPARE(quill::autostartCommand(),
             QStringLiteral("\"C:\\Program Files\\Quillbox\\quillbox.exe\" HTTPSERVER 8765 FILE "
                            "\"C:\\Ключи\\Key 6.dat\""));
    QVERIFY(quill::clearAutostart(&why));
    QVERIFY(!quill::autostartCommand());
    QVERIFY(quill::clearAutostart(&why)); // none is no failure
    if (before)
        qWarning("an autostart entry was there before the test: %s", qPrintable(*before));
}

void TestWindows::codePageIsTheSystems() {
    qunsetenv("QUILLBOX_CODEPAGE");
    QCOMPARE(QString::fromStdString(quill::codepage::configuredName()),
             QStringLiteral("CP%1").arg(GetACP()));
    // Page 1251 by any of its names; a character it lacks becomes '?', no look-alike.
    for (const char* name : {"CP1251", "WINDOWS-1251", "1251", "windows-1251"}) {
        const auto ansi = quill::codepage::fromUtf8("Ёж €5 ä", name);
        QVERIFY2(ansi, name);
        QCOMPARE(QByteArray::fromStdString(*ansi), QByteArray("\xA8\xE6 \x88"
                                                              "5 ?"));
        QCOMPARE(quill::codepage::toUtf8(*ansi, name), std::string("Ёж €5 ?"));
    }
    QVERIFY(!quill::codepage::fromUtf8("x", "KOI-NOTHING"));
    const auto table = quill::codepage::ByteTable::read("CP1251");
    QVERIFY(table);
    const std::uint32_t codes[] = {0x401, 0x436, 0xE4};
    char out[3];
    QCOMPARE(table->encode(codes, 3, out), std::size_t(3));
    QCOMPARE(QByteArray(out, 3), QByteArray("\xA8\xE6?"));
}

void TestWindows::openWriterKeepsFileUntaken() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("request.txt"));
    HANDLE writer = CreateFileW(
        reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()), GENERIC_WRITE,
        FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(writer != INVALID_HANDLE_VALUE);
    DWORD n = 0;
    QVERIFY(WriteFile(writer, "SIGN\r\n", 6, &n, nullptr));
    // Its writer has it open: not taken, whatever it holds so far.
    QCOMPARE(FolderFile::open(path).kind(), FolderFile::Kind::Unopenable);
    CloseHandle(writer);

    FolderFile file = FolderFile::open(path);
    QCOMPARE(file.kind(), FolderFile::Kind::Regular);
    QCOMPARE(file.read(100), QByteArray("SIGN\r\n"));
    // No leases here: the file must stay the same for a second.
    qint64 now = 0;
    WriterCheck check;
    check.clock = [&now] { return now; };
    QCOMPARE(check.check(file), WriterCheck::State::Settling);
    now += WriterCheck::kSettleMs - 1;
    QCOMPARE(check.check(file), WriterCheck::State::Settling);
    now += 1;
    QCOMPARE(check.check(file), WriterCheck::State::Finished);
    // While it is read, no writer can open it.
    HANDLE late = CreateFileW(
        reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()), GENERIC_WRITE,
        FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    QCOMPARE(late, INVALID_HANDLE_VALUE);
    QCOMPARE(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
}

// Another local program asks to share the server's port, as SO_REUSEADDR would let it next
// to an ordinary socket: on a specific address, where it would receive the requests and their
// passwords, and on the wildcard. The listener's socket refuses both.
void TestWindows::noSecondBindBesideTheListener() {
    namespace asio = boost::asio;
    using tcp = asio::ip::tcp;
    asio::io_context ioc;
    boost::system::error_code ec;
    tcp::acceptor ours(ioc);
    ours.open(tcp::v4(), ec);
    QVERIFY(!ec);
    quill::httpserver::holdListenPort(ours, ec);
    QVERIFY2(!ec, ec.message().c_str());
    ours.bind(tcp::endpoint(tcp::v4(), 0), ec);
    QVERIFY2(!ec, ec.message().c_str());
    ours.listen(asio::socket_base::max_listen_connections, ec);
    QVERIFY(!ec);
    const std::uint16_t port = ours.local_endpoint().port();
    for (const tcp::endpoint& where : {tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port),
                                       tcp::endpoint(tcp::v4(), port)}) {
        tcp::acceptor other(ioc);
        other.open(tcp::v4(), ec);
        QVERIFY(!ec);
        other.set_option(tcp::acceptor::reuse_address(true), ec);
        QVERIFY(!ec);
        other.bind(where, ec);
        QVERIFY2(ec, qPrintable(QStringLiteral("a second socket bound %1:%2")
                                    .arg(QString::fromStdString(where.address().to_string()))
                                    .arg(port)));
    }
}

// The store contract against the registry, then the rest.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    quilltest::StoreContract contract(quilltest::StorePlace{
        []() -> std::unique_ptr<quill::SettingsStore> { return openTestKey(); }, dropTestKey});
    TestWindows windows;
    // Each run opens the -o file afresh: the contract's report goes beside it, not under it.
    QStringList words = app.arguments(), contractWords = words;
    for (qsizetype i = 1; i + 1 < contractWords.size(); ++i)
        if (contractWords[i] == QLatin1String("-o"))
            contractWords[i + 1].replace(QLatin1String(",txt"), QLatin1String("-contract,txt"));
    const int failed = QTest::qExec(&contract, contractWords) + QTest::qExec(&windows, words);
    dropTestKey();
    return failed == 0 ? 0 : 1;
}
#include "tst_windows.moc"
