#pragma once
// The exchange road with its peers scripted: the window and the engine as the channel sees
// them, and a fake exchange server on loopback.
#include "ListJournal.h"

#include "AnsiCodec.h"
#include "ExchangeChannel.h"
#include "FakeServer.h"
#include "Journal.h"
#include "ServiceSettings.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace quill::exchange::test {

constexpr char kPortalPassword[] = "portal-pw-1";

// The channel journals verbose lines too.
struct Lines : quill::test::ListJournal {
    Lines() { verboseOn = true; }
};

// The window as the road sees it; stopService acts as the window's does (it unchecks the box
// and sends the stop notice).
class Host : public ChannelHost {
public:
    Lines log;
    QString word = kIdle;
    QString message;
    bool messageRed = false;
    QString serverLabel;
    bool checked = true;
    bool developer = false;
    bool serverMode = false;
    int stops = 0;
    bool notRegistered = false;
    QString servers[2][4];
    // The settings' defaults, as the window holds them before any load.
    int interval = settingDefault<qint32>(setting::CheckInterval);
    int errorInterval = settingDefault<qint32>(setting::ServerErrorInterval);
    int responseTimeout = 0;
    ExchangeChannel* channel = nullptr;

    quill::Journal& journal() override { return log; }
    QString stateWord() const override { return word; }
    void setStateWord(const QString& w) override { word = w; }
    QStringList redMessages; // every red message, in order
    void setMessageLine(const QString& text, bool red) override {
        if (red)
            redMessages << text;
        message = text;
        messageRed = red;
    }
    void setServerLabel(const QString& text) override { serverLabel = text; }
    void showServiceState() override {}
    void stopService() override {
        ++stops;
        checked = false;
        channel->SendHTTPStop();
    }
    void showNotRegistered() override { notRegistered = true; }
    bool exchangeChecked() const override { return checked; }
    bool developerMode() const override { return developer; }
    bool httpServerMode() const override { return serverMode; }
    QString storedServer(bool dev, int slot) const override { return servers[dev][slot]; }
    ProxyChoice proxyChoice() const override { return ProxyChoice{}; }
    int timerInterval() const override { return interval; }
    void setCheckInterval(int ms) override { interval = ms; }
    int serverErrorInterval() const override { return errorInterval; }
    void setServerErrorInterval(int ms) override { errorInterval = ms; }
    void responseTimeoutChanged(int ms) override { responseTimeout = ms; }
};

// The engine as the road sees it: a wrong password reports back as the engine does.
class Signer : public RequestSigner {
public:
    bool key = true;
    bool reopenGivesKey = false;
    QString data;
    QStringList passwords;
    int signs = 0;
    ExchangeChannel* channel = nullptr;

    bool keyAvailable() const override { return key; }
    QString keySerial() const override { return QStringLiteral("SER-1"); }
    QString keyOwner() const override { return QStringLiteral("Owner"); }
    QString keyOrganisation() const override { return QStringLiteral("Org"); }
    QString keyOwnerMessage() const override { return QStringLiteral("Ключ № SER-1"); }
    bool reopenKey() override { return key = reopenGivesKey; }
    void loadData(const QString& text) override { data = text; }
    QByteArray loadedData() const override { return quill::toAnsi(data); }
    bool openKeyForRequest(const QString& password) override {
        passwords << password;
        if (password == QLatin1String(kPortalPassword))
            return true;
        channel->ReturnErrorMessageToServer(QStringLiteral("Ошибка при считывании ключа: 24 : x"),
                                            24);
        return false;
    }
    Signature signLoadedData() override {
        ++signs;
        if (data == QStringLiteral("fail"))
            return {false, {}, QStringLiteral("Ошибка при вызове EUSignDataEnd() : 5 : y")};
        return {true, "SIG:" + data.toUtf8(), {}};
    }
};

struct Road {
    FakeServer server;
    Host host;
    Signer signer;
    int serverNumber = 1;
    int skip = 0;
    QStringList replyLines;
    std::unique_ptr<ExchangeChannel> channel;

    Road() {
        for (int dev = 0; dev < 2; ++dev)
            for (int slot = 1; slot <= 3; ++slot)
                host.servers[dev][slot] =
                    server.base(QStringLiteral("%1%2").arg(dev ? "dev" : "s").arg(slot));
        channel = std::make_unique<ExchangeChannel>(host, signer, Deployment{}, serverNumber, skip,
                                                    replyLines);
        host.channel = channel.get();
        signer.channel = channel.get();
    }
    // A poll answered with `answer`, its outcome handled.
    void poll(const QByteArray& answer) {
        server.answers.prepend(answer); // answers queued before are for what follows
        QSignalSpy done(&channel->client(), &ExchangeClient::completed);
        QSignalSpy failed(&channel->client(), &ExchangeClient::failed);
        channel->CommandTimerTimer();
        QVERIFY(host.word == kWaitGetRequest);
        QTRY_VERIFY(done.count() + failed.count() > 0);
    }
    QByteArray path(int i) const {
        const QByteArray line = server.received.at(i).requestLine();
        return line.mid(line.indexOf(' ') + 1, line.indexOf('?') - line.indexOf(' ') - 1);
    }
    bool journalHas(const QString& text) const { return host.log.lines.contains(text); }
};

inline QByteArray ok(const QByteArray& body) {
    return FakeServer::answer("200 OK", body);
}

} // namespace quill::exchange::test
