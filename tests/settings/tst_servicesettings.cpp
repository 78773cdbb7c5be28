// The settings value against a real store: the table's defaults, a save read back by a load,
// values of another type, and the deployment file.
#include "DeploymentFile.h"
#include "QuillVersion.h"
#include "ServiceSettings.h"
#include "StoreTools.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace quill;
using quilltest::openStore;

namespace {

// Each field of the two values, as text, by its row's name.
QMap<QString, QString> fieldsOf(const ServiceSettings& v) {
    // The variant in row.field holds pointers to members of different types. Going through
    // QVariant turns int, bool and string alike into text, so 7000 becomes "7000" and true becomes
    // "true", and two values can be compared as whole maps.
    QMap<QString, QString> out;
    for (const SettingRow& row : serviceSettingsTable())
        std::visit([&](auto member) { out[row.name] = QVariant(v.*member).toString(); }, row.field);
    return out;
}

} // namespace

// Qt Test calls init before each private slot, so no test sees a store or a deployment file left
// by another. Tests that need data on disk write it in an inner scope and open it again
// afterwards, so what they check has gone through the file.
class TestServiceSettings : public QObject {
    Q_OBJECT
private slots:
    // Assigning the new folder destroys the previous QTemporaryDir, which removes its files. The
    // store itself is not created here: the tests open it at path when they need it.
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        path = dir->filePath(QStringLiteral("settings.db"));
    }

    void defaultsBeforeAndAfterAFirstLoad() {
        ServiceSettings v;
        QCOMPARE(v.checkInterval, 5000);
        QCOMPARE(v.responseTimeout, 360000);
        // Taken only by a load that finds nothing; one of another type leaves the zero.
        QCOMPARE(v.serverErrorInterval, 0);
        auto store = openStore(path);
        QVERIFY(store);
        // The store is new and empty, so each of the names asked for must come back in missing and
        // none in read. The load also changes v: the server error interval goes from 0 to 60000,
        // while the response timeout keeps the 360000 it was constructed with.
        const LoadedSettings loaded =
            loadServiceSettings(*store, settingsReadAfterCommandLine(), v);
        QCOMPARE(v.serverErrorInterval, 60000);
        QCOMPARE(v.responseTimeout, 360000);
        QVERIFY(loaded.read.isEmpty());
        QCOMPARE(loaded.missing.size(), settingsReadAfterCommandLine().size());
    }

    // The address and the allowed origins must be read before the command line can start the
    // HTTP server; Data Exchange activated and Current Device are read by neither load.
    void readListsFollowTheTable() {
        using namespace setting;
        // QStringList equality depends on order, so both the members of each list and their
        // sequence are fixed here. A setting added to the table's read lists needs its name added
        // at the same place below.
        QCOMPARE(settingsReadBeforeCommandLine(),
                 (QStringList{ExchangeCatalog, KeyTypeIndex, ServiceVersion, CheckInterval,
                              KeyFileName, HttpServerAddress, HttpAllowedOrigins}));
        QCOMPARE(settingsReadAfterCommandLine(),
                 (QStringList{ServerErrorInterval, ResponseTimeout, FileExchange, UseProxy,
                              ProxyName, ProxyPort}));
    }

    // Numbers with a known default are given other values, 7000 against 5000 and 1000 against
    // 360000, so a field skipped by the save or the load shows up as a difference. The Cyrillic
    // text checks that strings survive the encoding both ways.
    void saveThenLoadGivesTheValueBack() {
        ServiceSettings out;
        out.exchangeCatalog = QStringLiteral("/srv/обмен");
        out.keyTypeIndex = QStringLiteral("Ключ 03");
        out.checkInterval = 7000;
        out.keyFileName = QStringLiteral("/keys/Key-6.dat");
        out.serverErrorInterval = 45000;
        out.responseTimeout = 1000;
        out.fileExchange = true;
        out.dataExchange = true;
        out.useProxy = true;
        out.proxyName = QStringLiteral("proxy.local");
        out.proxyPort = QStringLiteral("3128");
        out.currentDevice = 4;
        {
            // The inner scope destroys this store before the next one is opened, so the load below
            // cannot be answered from the first object's memory. The values land only with
            // commitSave.
            auto store = openStore(path);
            QVERIFY(store && store->beginSave());
            saveServiceSettings(*store, settingsSaved(), out);
            QVERIFY(store->commitSave());
        }
        auto store = openStore(path);
        QVERIFY(store);
        // The version was never set in out, yet it is in the store: the save supplies the
        // program's own version text instead of copying the field.
        QCOMPARE(store->readString(setting::ServiceVersion), version::paddedText());
        QCOMPARE(store->readDword(setting::FileExchange), 1u);
        // Never saved: written only by an administrator.
        QVERIFY(!store->valueExists(setting::HttpServerAddress));
        QVERIFY(!store->valueExists(setting::HttpAllowedOrigins));

        ServiceSettings in;
        // The two read lists leave out Data Exchange activated and Current Device, so neither
        // would bring those fields back. Names are taken from the whole table instead.
        QStringList every;
        for (const SettingRow& row : serviceSettingsTable())
            every << row.name;
        const LoadedSettings loaded = loadServiceSettings(*store, every, in);
        QCOMPARE(loaded.missing,
                 (QSet<QString>{setting::HttpServerAddress, setting::HttpAllowedOrigins}));
        QCOMPARE(loaded.read.size(), every.size() - 2);
        // The one field where the saved value and the loaded one differ by design is evened out
        // before comparing. The two HTTP fields need no such step: both values still hold what
        // they were constructed with.
        out.serviceVersion = version::paddedText();
        QCOMPARE(fieldsOf(in), fieldsOf(out));
    }

    void otherTypesAreLeftAlone() {
        {
            auto store = openStore(path);
            QVERIFY(store);
            // Numbers are stored as strings, a string as a number and a flag as four bytes of 1. A
            // load that converted would give 9000, 1, "7" and true, and the checks below would
            // fail.
            QVERIFY(store->writeString(setting::CheckInterval, QStringLiteral("9000")));
            QVERIFY(store->writeString(setting::ServerErrorInterval, QStringLiteral("1")));
            QVERIFY(store->writeDword(setting::ProxyName, 7));
            QVERIFY(store->writeBinary(setting::UseProxy, QByteArray(4, '\1')));
            QVERIFY(store->writeString(QStringLiteral("proxy SERVER port"), QStringLiteral("81")));
        }
        auto store = openStore(path);
        ServiceSettings v;
        v.proxyName = QStringLiteral("kept");
        // The two loads fill the same v, and only their read sets are joined.
        LoadedSettings loaded = loadServiceSettings(*store, settingsReadBeforeCommandLine(), v);
        loaded.read += loadServiceSettings(*store, settingsReadAfterCommandLine(), v).read;
        QCOMPARE(v.checkInterval, 5000);
        // The value exists, though as a string, so it does not count as missing and the 60000 of
        // an empty store is not applied.
        QCOMPARE(v.serverErrorInterval, 0);
        QCOMPARE(v.proxyName, QStringLiteral("kept"));
        QVERIFY(!v.useProxy);
        // Names compare without regard to case, as the store's do.
        QCOMPARE(v.proxyPort, QStringLiteral("81"));
        QCOMPARE(loaded.read, QSet<QString>{setting::ProxyPort});
    }

    void deploymentFileReadsItsServersSection() {
        const QString ini = dir->filePath(QStringLiteral("deployment.ini"));
        {
            // QSettings writes its file at the latest when destroyed, so the scope must end before
            // the file is read.
            QSettings file(ini, QSettings::IniFormat);
            file.setValue(QStringLiteral("servers/normal1"), QStringLiteral("http://one/"));
            file.setValue(QStringLiteral("servers/Scrambled"), true);
            file.setValue(QStringLiteral("other/normal2"), QStringLiteral("http://not-servers/"));
        }
        qputenv("QUILLBOX_DEPLOYMENT", ini.toLocal8Bit());
        const DeploymentFile d = DeploymentFile::read();
        // The variable is cleared before the first check because a failing QCOMPARE returns from
        // the function at once and would leave it set for the tests that follow.
        qunsetenv("QUILLBOX_DEPLOYMENT");
        QCOMPARE(d.path, ini);
        QCOMPARE(d.value(QStringLiteral("normal1")).toString(), QStringLiteral("http://one/"));
        QVERIFY(d.value(QStringLiteral("Scrambled")).toBool());
        QVERIFY(!d.value(QStringLiteral("normal2")).isValid());
        QVERIFY(DeploymentFile::read().path.isEmpty());
    }

    // Written by hand as the manual shows: comments after values, CR LF, names in any case.
    void deploymentFileByHand() {
        const QString ini = dir->filePath(QStringLiteral("by-hand.ini"));
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file starts with the UTF-8 byte order mark, directly followed by a comment line. It
        // is opened without the Text flag, so the CR LF pairs are written exactly as spelled.
        file.write("\xEF\xBB\xBF; the servers\r\n[Servers]\r\n"
                   "normal1 = http://one/q?a=1     ; the first\r\n"
                   "Scrambled=false # plain\r\nSCRAMBLEMASK=\"0x2A\"\r\n"
                   "[signing]\r\nnormal2=http://not-servers/\r\n");
        file.close();
        qputenv("QUILLBOX_DEPLOYMENT", ini.toLocal8Bit());
        const DeploymentFile d = DeploymentFile::read();
        qunsetenv("QUILLBOX_DEPLOYMENT");
        // Only the first equals sign separates name from value; the one in the query belongs to
        // the address. The spaces before the semicolon go with the comment.
        QCOMPARE(d.value(QStringLiteral("normal1")).toString(), QStringLiteral("http://one/q?a=1"));
        QCOMPARE(d.value(QStringLiteral("Scrambled")).toString(), QStringLiteral("false"));
        // QVariant takes a string as false only when it is empty, "0" or "false". Had the comment
        // stayed in the value, "false # plain" would read as true.
        QVERIFY(!d.value(QStringLiteral("Scrambled")).toBool());
        // The quotes are not part of the value, and the name is found although the file spells it
        // in capitals.
        QCOMPARE(d.value(QStringLiteral("ScrambleMask")).toString(), QStringLiteral("0x2A"));
        QVERIFY(!d.value(QStringLiteral("normal2")).isValid());
    }

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString path;
};

// The caller owns the test object and sees it only as a QObject, since the class is defined in
// this file alone.
std::unique_ptr<QObject> makeServiceSettingsTests() {
    return std::make_unique<TestServiceSettings>();
}

#include "tst_servicesettings.moc"
