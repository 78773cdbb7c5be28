#pragma once
// A real exchange folder served by the engine on our signature library, with a key made by
// the key tool: what both folder test programs drive.
#include "AnsiCodec.h"
#include "ExchangeFolder.h"
#include "Journal.h"
#include "KeyToolRun.h"
#include "SigningEngine.h"
#include "TestHost.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace quill::test {

inline const QString kPassword = QStringLiteral("Пароль-7");

// The window's side for both the key access and the folder, recorded; the host is its own
// journal.
class Host : public TestHost, public FolderHost, public Journal {
public:
    // Journal
    void writeJournal(const QString& text) override {
        lines << text;
        if (onJournal)
            onJournal(text);
    }
    void bareJournal(const QString& text) override { lines << text; }
    bool verbose() const override { return false; }
    // KeyAccessHost
    Journal& journal() override { return *this; }
    void returnErrorMessageToServer(const QString& text, quint32) override {
        lines << text;
        serverReports << text;
    }
    // FolderHost
    bool fileExchangeActive() const override { return active; }
    QString exchangeFolderText() const override { return folderText; }
    void switchFileExchangeOff() override { active = false; }
    void showKeyState() override { ++keyStateShown; }
    void showExchangeFolderSetting() override { ++settingShown; }
    bool passwordEditEmpty() const override { return true; }

    ExchangeFolder* folder = nullptr;
    std::function<void(const QString&)> onJournal;
    QStringList lines;
    QStringList serverReports; // what would have gone to the exchange server
    bool active = true;
    QString folderText;
    int keyStateShown = 0;
    int settingShown = 0;
};

// A whole DER signature in Base64: its outer length covers exactly the bytes there are.
inline bool wholeSignature(const QByteArray& text) {
    const QByteArray der = QByteArray::fromBase64(text);
    if (der.size() < 4 || quint8(der[0]) != 0x30 || quint8(der[1]) != 0x82)
        return false;
    return der.size() == 4 + ((quint8(der[2]) << 8) | quint8(der[3]));
}

inline QByteArray request(const QByteArray& command, const QString& password,
                          const QByteArray& data, const QByteArray& lineBreak = "\r\n") {
    return command + lineBreak + toAnsi(password) + lineBreak + data + "\r\n";
}

class FolderFixture {
public:
    QTemporaryDir keys;
    EuLibrary table;
    QString keyFile;
    std::unique_ptr<QTemporaryDir> exchange;
    std::unique_ptr<Host> host;
    std::unique_ptr<SigningEngine> engine;
    std::unique_ptr<ExchangeFolder> folder;
    qint64 now = 0; // the writer test's clock

    // Once per program: the library, a certification centre and a key.
    bool makeKey(QString* why) {
        if (qEnvironmentVariableIsEmpty("QUILLBOX_EUSIGN")) {
            *why = QStringLiteral("QUILLBOX_EUSIGN is not set");
            return false;
        }
        if (!loadEuLibrary(defaultEuLibraryPath(), &table, why))
            return false;
        const QString ca = keys.filePath("ca");
        keyFile = keys.filePath("Key-6.dat");
        if (!runKeyTool({"ca", "--dir", ca, "--cn", "Демо ЦСК"}, QByteArray(), why) ||
            !runKeyTool({"issue", "--ca", ca, "--out", keyFile, "--serial", "5A5A", "--cn",
                         "Петренко Олена", "--org", "ТОВ \"Зоря\""},
                        kPassword.toUtf8(), why) ||
            !runKeyTool({"trust", "--ca", ca, "--trust", keys.filePath("trust")}, QByteArray(),
                        why))
            return false;
        qputenv("QUILLBOX_TRUST", QFile::encodeName(keys.filePath("trust")));
        return true;
    }
    // Per test: an empty folder, a fresh engine without a key, the road on.
    void start() {
        exchange = std::make_unique<QTemporaryDir>();
        host = std::make_unique<Host>();
        host->location.keyFileName = keyFile;
        host->folderText = exchange->path();
        engine = std::make_unique<SigningEngine>(table, *host);
        folder = std::make_unique<ExchangeFolder>(*engine, *host);
        folder->pause = [](int) {};
        folder->writerCheck().clock = [this] { return now; };
        host->folder = folder.get();
    }
    void stop() {
        if (engine)
            engine->finalizeLibrary(); // one library per process: no key survives a test
        folder.reset();
        engine.reset();
        host.reset();
        exchange.reset();
    }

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
    int journalled(const QString& line) const { return int(host->lines.count(line)); }

    // One request through a scan; false when the request file is still there afterwards.
    bool scan(const QByteArray& requestBytes) {
        if (!put(ExchangeFolder::kRequestFile, requestBytes))
            return false;
        folder->ProcessExchangeFolder();
        return !exists(ExchangeFolder::kRequestFile);
    }
    // The data inside an embedded signature, taken out through the folder.
    QByteArray dataInside(const QByteArray& signedText) {
        QFile::remove(file(ExchangeFolder::kResultFile));
        return scan(request("UnSignInternal", kPassword, signedText)) ? result() : QByteArray();
    }
};

} // namespace quill::test
