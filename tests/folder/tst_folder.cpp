// The exchange folder: the request reader, and scans of a real folder with the engine on our
// signature library and a key made by the key tool.
#include "AnsiCodec.h"
#include "ExchangeFolder.h"
#include "FolderRequest.h"
#include "Journal.h"
#include "KeyToolRun.h"
#include "SigningEngine.h"
#include "TestHost.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

using namespace quill;

namespace {

using Kind = FolderRequest::Kind;

const QString kPassword = QStringLiteral("Пароль-7");
const QString kText = QStringLiteral("Рахунок № 5 від 01.02.2024, сума 100,00");

// The window's side for both the key access and the folder, recorded.
class Host : public TestHost, public FolderHost {
public:
    Journal& journal() override { return TestHost::journal(); } // one journal for both
    // KeyAccessHost: the engine's error texts land in the folder's error file.
    void writeTextFile(const QString& text) override {
        TestHost::writeTextFile(text);
        folder->WriteTextFile(text);
    }
    // FolderHost
    bool fileExchangeActive() const override { return active; }
    QString exchangeFolderText() const override { return folderText; }
    void switchFileExchangeOff() override { active = false; }
    void showKeyState() override { ++keyStateShown; }
    void showExchangeFolderSetting() override { ++settingShown; }
    bool passwordEditEmpty() const override { return true; }

    ExchangeFolder* folder = nullptr;
    QStringList& lines = log.lines; // the journal
    bool active = true;
    QString folderText;
    int keyStateShown = 0;
    int settingShown = 0;
};

QByteArray request(const QByteArray& command, const QString& password, const QByteArray& data,
                   const QByteArray& lineBreak = "\r\n") {
    return command + lineBreak + toAnsi(password) + lineBreak + data + "\r\n";
}

} // namespace

class TestFolder : public QObject {
    Q_OBJECT

    QTemporaryDir keys;
    EuLibrary table;
    QString keyFile;
    std::unique_ptr<QTemporaryDir> exchange;
    std::unique_ptr<Host> host;
    std::unique_ptr<SigningEngine> engine;
    std::unique_ptr<ExchangeFolder> folder;

    QString file(const QString& name) const { return QDir(exchange->path()).filePath(name); }
    bool put(const QString& name, const QByteArray& bytes) const {
        QFile f(file(name));
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }
    QByteArray take(const QString& name) const {
        QFile f(file(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool exists(const QString& name) const { return QFileInfo::exists(file(name)); }
    QByteArray result() const { return take(ExchangeFolder::kResultFile); }
    QString error() const { return fromAnsi(take(ExchangeFolder::kErrorFile)); }

    // One request through a scan; the request file is always gone afterwards.
    void scan(const QByteArray& requestBytes) {
        QVERIFY(put(ExchangeFolder::kRequestFile, requestBytes));
        folder->ProcessExchangeFolder();
        QVERIFY(!exists(ExchangeFolder::kRequestFile));
    }

private slots:
    void readerSplitsTheRequest_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("data");
        const auto complete = int(Kind::Complete), none = int(Kind::NoAnswer);
        QTest::newRow("CR LF") << QByteArray("SignExternal\r\npw\r\nDATA\r\n") << complete
                               << QByteArray("SignExternal") << QByteArray("pw")
                               << QByteArray("DATA");
        QTest::newRow("CR alone: the last byte of data is lost")
            << QByteArray("SignExternal\rpw\rDATA\r") << complete << QByteArray("SignExternal")
            << QByteArray("pw") << QByteArray("DAT");
        QTest::newRow("empty data") << QByteArray("A\r\npw\r\n\r\n") << complete << QByteArray("A")
                                    << QByteArray("pw") << QByteArray();
        QTest::newRow("empty password") << QByteArray("A\r\n\r\nxy\r\n") << complete
                                        << QByteArray("A") << QByteArray() << QByteArray("xy");
        QTest::newRow("data keeps its inner line breaks")
            << QByteArray("A\r\npw\r\n1\r\n2\n3\r\n") << complete << QByteArray("A")
            << QByteArray("pw") << QByteArray("1\r\n2\n3");
        QTest::newRow("one line") << QByteArray("SignExternal\r\n") << none
                                  << QByteArray("SignExternal") << QByteArray() << QByteArray();
        QTest::newRow("one byte after the password")
            << QByteArray("A\r\npw\r\nx") << none << QByteArray("A") << QByteArray("pw")
            << QByteArray();
        QTest::newRow("bare LF: no command line of its own")
            << QByteArray("SignExternal\npw\nDATA\n") << none
            << QByteArray("SignExternal\npw\nDATA\n") << QByteArray() << QByteArray();
        QTest::newRow("65-byte lines")
            << QByteArray(65, 'c') + "\r" + QByteArray(65, 'p') + "\r\n\r\n"
            << complete << QByteArray(65, 'c') << QByteArray(65, 'p') << QByteArray();
        QTest::newRow("66-byte command")
            << QByteArray(66, 'c') + "\r\npw\r\nxy\r\n"
            << int(Kind::LineTooLong) << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("66-byte password")
            << QByteArray("A\r\n") + QByteArray(66, 'p') + "\r\n\r\n"
            << int(Kind::LineTooLong) << QByteArray() << QByteArray() << QByteArray();
    }
    void readerSplitsTheRequest() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, kind);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, data);
        const FolderRequest r = parseFolderRequest(bytes);
        QCOMPARE(int(r.kind), kind);
        QCOMPARE(r.command, command);
        QCOMPARE(r.password, password);
        QCOMPARE(bytes.mid(r.dataOffset, r.dataBytes), data);
    }

    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("QUILLBOX_EUSIGN"))
            QFAIL("QUILLBOX_EUSIGN is not set");
        QString why;
        QVERIFY2(loadEuLibrary(defaultEuLibraryPath(), &table, &why), qPrintable(why));
        const QString ca = keys.filePath("ca");
        keyFile = keys.filePath("Key-6.dat");
        QVERIFY2(test::runKeyTool({"ca", "--dir", ca, "--cn", "Демо ЦСК"}, QByteArray(), &why),
                 qPrintable(why));
        QVERIFY2(test::runKeyTool({"issue", "--ca", ca, "--out", keyFile, "--serial", "5A5A",
                                   "--cn", "Петренко Олена", "--org", "ТОВ \"Зоря\""},
                                  kPassword.toUtf8(), &why),
                 qPrintable(why));
        QVERIFY(test::runKeyTool({"trust", "--ca", ca, "--trust", keys.filePath("trust")}));
        qputenv("QUILLBOX_TRUST", QFile::encodeName(keys.filePath("trust")));
    }
    void init() {
        exchange = std::make_unique<QTemporaryDir>();
        host = std::make_unique<Host>();
        host->location.keyFileName = keyFile;
        host->folderText = exchange->path();
        engine = std::make_unique<SigningEngine>(table, *host);
        folder = std::make_unique<ExchangeFolder>(*engine, *host);
        folder->pause = [](int) {};
        host->folder = folder.get();
    }
    void cleanup() {
        if (engine)
            engine->finalizeLibrary(); // one library per process: no key survives a test
        folder.reset();
        engine.reset();
        host.reset();
        exchange.reset();
    }

    void signThenVerifyThroughTheFolder() {
        const QByteArray data = toAnsi(kText);
        scan(request("SignExternal", kPassword, data));
        const QByteArray signature = result();
        QVERIFY(!signature.isEmpty());
        QVERIFY(!signature.contains('\r') && !signature.contains('\0'));
        QVERIFY(!exists(ExchangeFolder::kErrorFile));
        QVERIFY(host->lines.contains(QStringLiteral("Обработка команды SignExternal...")));
        QVERIFY(host->lines.contains(QStringLiteral("Команда SignExternal обработана.")));
        QVERIFY(!host->lines.join(u'\n').contains(kPassword));

        // The pair: the signature in the request, the signed bytes beside it.
        QVERIFY(put(ExchangeFolder::kSignedDataFile, data));
        scan(request("UnSignExternal", kPassword, signature));
        const QByteArray info = result();
        QVERIFY2(fromAnsi(info).contains(QStringLiteral("\"SubjectCN\":\"Петренко Олена\"\r\n")),
                 info.constData());
        QVERIFY(!info.contains('\0'));
        QVERIFY(!exists(ExchangeFolder::kSignedDataFile));

        // Other bytes beside the same signature: the library's refusal in the error file.
        QVERIFY(put(ExchangeFolder::kSignedDataFile, data + "!"));
        scan(request("UnSignExternal", kPassword, signature));
        QVERIFY(!exists(ExchangeFolder::kResultFile));
        QVERIFY2(error().startsWith(QStringLiteral("Ошибка при вызове EUVerifyDataEnd() : 43 : ")),
                 qPrintable(error()));
    }

    // The data part reaches the library byte for byte: what an embedded signature gives back.
    void embeddedSignatureKeepsTheDataPart_data() {
        QTest::addColumn<QByteArray>("requestBytes");
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("binary data with line breaks")
            << request("SignInternal", kPassword, QByteArray("a\r\n\x98\xff\nb", 7))
            << QByteArray("a\r\n\x98\xff\nb", 7);
        QTest::newRow("closed by a single CR")
            << QByteArray("SignInternal\r") + toAnsi(kPassword) + "\rDATA\r" << QByteArray("DAT");
        QTest::newRow("empty data")
            << request("SignInternal", kPassword, QByteArray()) << QByteArray();
    }
    void embeddedSignatureKeepsTheDataPart() {
        QFETCH(QByteArray, requestBytes);
        QFETCH(QByteArray, data);
        scan(requestBytes);
        const QByteArray signedText = result();
        QVERIFY(!signedText.isEmpty());
        scan(request("UnSignInternal", kPassword, signedText));
        QCOMPARE(result(), data);
    }

    void requestsWithoutAResult_data() {
        QTest::addColumn<QByteArray>("requestBytes");
        QTest::addColumn<QByteArray>("signedData"); // null: no such file
        QTest::addColumn<QString>("errorText");     // empty: no error file
        QTest::newRow("one line") << QByteArray("SignExternal\r\n") << QByteArray() << QString();
        QTest::newRow("empty file") << QByteArray("") << QByteArray() << QString();
        QTest::newRow("UnSignExternal without the signed data")
            << request("UnSignExternal", kPassword, "MIIB") << QByteArray() << QString();
        QTest::newRow("UnSignExternal with empty signed data")
            << request("UnSignExternal", kPassword, "MIIB") << QByteArray("")
            << QStringLiteral("Ошибка обработки команды UnSignExternal : нет файла с подписанными "
                              "данными DORV_Sign_Data2.txt.");
        QTest::newRow("not a signature")
            << request("UnSignExternal", kPassword, "!!!") << QByteArray("x")
            << QStringLiteral("Ошибка при вызове EUVerifyDataBegin() : 41 : ");
        QTest::newRow("too long a line")
            << request(QByteArray(70, 'S'), kPassword, "x") << QByteArray()
            << QStringLiteral("Ошибка обработки запроса: строка команды или пароля длиннее 65 "
                              "байт.");
        QTest::newRow("wrong password, no key held")
            << request("SignExternal", QStringLiteral("не той"), "x") << QByteArray()
            << QStringLiteral("Неверный пароль");
    }
    void requestsWithoutAResult() {
        QFETCH(QByteArray, requestBytes);
        QFETCH(QByteArray, signedData);
        QFETCH(QString, errorText);
        // An answer of an earlier request goes whatever the new one gives.
        QVERIFY(put(ExchangeFolder::kResultFile, "old result"));
        if (!signedData.isNull())
            QVERIFY(put(ExchangeFolder::kSignedDataFile, signedData));
        scan(requestBytes);
        QVERIFY(!exists(ExchangeFolder::kResultFile));
        if (errorText.isEmpty())
            QVERIFY2(!exists(ExchangeFolder::kErrorFile), qPrintable(error()));
        else
            QVERIFY2(error().contains(errorText), qPrintable(error()));
        QVERIFY(!error().contains(QChar(u'\n')));
    }

    void unknownCommandGivesAnEmptyResult() {
        scan(request("Sign", kPassword, "data"));
        QVERIFY(exists(ExchangeFolder::kResultFile));
        QCOMPARE(result(), QByteArray());
        QVERIFY(host->lines.contains(QStringLiteral("Команда Sign обработана.")));
    }

    void folderProblemsSwitchTheRoadOff() {
        host->folderText.clear();
        folder->ProcessExchangeFolder();
        QVERIFY(!host->active);
        QCOMPARE(host->settingShown, 1);
        QCOMPARE(host->keyStateShown, 1);
        QCOMPARE(host->lines,
                 QStringList({"Не указан каталог обмена.",
                              "Для формирования ЭЦП в режиме \"Используя обмен файлами\" "
                              "необходимо указать доступный каталог обмена и ввести пароль для "
                              "доступа к ключам .",
                              "Затем нажмите кнопку \"Запустить\"."}));

        host->active = true;
        host->lines.clear();
        host->folderText = exchange->filePath("missing");
        folder->ProcessExchangeFolder();
        QVERIFY(!host->active);
        QCOMPARE(host->lines,
                 QStringList{"Нет доступа к каталогу обмена: \"" + host->folderText + "\""});
    }

    // A request file that stays after its run is not run again until it changes.
    void undeletableRequestRunsOnce() {
        int tries = 0, waits = 0;
        folder->removeFile = [&](const QString& path) {
            if (path.endsWith(ExchangeFolder::kRequestFile)) {
                ++tries;
                return false;
            }
            return QFile::remove(path);
        };
        folder->pause = [&](int ms) { waits += ms == 100; };
        QVERIFY(put(ExchangeFolder::kRequestFile, request("SignExternal", kPassword, "x")));
        folder->ProcessExchangeFolder();
        QCOMPARE(tries, 11);
        QCOMPARE(waits, 10);
        QVERIFY(
            host->lines.contains("Ошибка удаления файла " + file(ExchangeFolder::kRequestFile)));
        QVERIFY(!result().isEmpty());

        QFile::remove(file(ExchangeFolder::kResultFile));
        folder->ProcessExchangeFolder();
        QVERIFY(!exists(ExchangeFolder::kResultFile));
        QCOMPARE(tries, 11);

        QVERIFY(put(ExchangeFolder::kRequestFile, request("SignExternal", kPassword, "yz")));
        folder->ProcessExchangeFolder();
        QVERIFY(!result().isEmpty());
    }

    void errorFileRules() {
        // No request seen yet: the journal only.
        folder->WriteTextFile(QStringLiteral("перше"));
        QVERIFY(!exists(ExchangeFolder::kErrorFile));
        scan(QByteArray("x\r\n"));
        const QString longText = QString(5000, u'Ж');
        folder->WriteTextFile(longText);
        QCOMPARE(take(ExchangeFolder::kErrorFile), toAnsi(longText).left(4000));
        folder->WriteTextFile(QStringLiteral("коротко"));
        QCOMPARE(error(), QStringLiteral("коротко"));
        host->active = false;
        folder->WriteTextFile(QStringLiteral("вимкнено"));
        QCOMPARE(error(), QStringLiteral("коротко"));
        const QStringList journalled = {QStringLiteral("перше"), longText,
                                        QStringLiteral("коротко"), QStringLiteral("вимкнено")};
        QCOMPARE(host->lines.mid(host->lines.size() - 4), journalled);
    }
};

QTEST_GUILESS_MAIN(TestFolder)
#include "tst_folder.moc"
