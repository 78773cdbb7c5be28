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
#include <QTimer>

#include <functional>
#include <memory>
#include <utility>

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

// The engine as the road sees it, its outcomes coming back later as the engine's worker
// brings them; a wrong password fails the read as the engine does. With `hold` set, the
// outcomes wait in `held` until the test lets them go.
class Signer : public RequestSigner {
public:
    bool key = true;
    bool reopenGivesKey = false;
    QString data;
    QStringList passwords;
    int signs = 0;
    bool hold = false;
    QList<std::function<void()>> held;

    bool keyAvailable() const override { return key; }
    QString keySerial() const override { return QStringLiteral("SER-1"); }
    QString keyOwner() const override { return QStringLiteral("Owner"); }
    QString keyOrganisation() const override { return QStringLiteral("Org"); }
    QString keyOwnerMessage() const override { return QStringLiteral("Ключ № SER-1"); }
    void reopenKey(std::function<void(bool)> done) override {
        key = reopenGivesKey;
        later([done, available = key] { done(available); });
    }
    void signForRequest(const QString& text, const QString& password,
                        std::function<void(const Outcome&)> done) override {
        data = text;
        passwords << password;
        Outcome o;
        if (password != QLatin1String(kPortalPassword)) {
            o.readFailure =
                KeyReadFailure{QStringLiteral("Ошибка при считывании ключа: 24 : x"), 24};
        } else {
            o.keyOpened = true;
            ++signs;
            o.signature =
                data == QStringLiteral("fail")
                    ? Signature{false,
                                {},
                                QStringLiteral("Ошибка при вызове EUSignDataEnd() : 5 : y")}
                    : Signature{true, "SIG:" + data.toUtf8(), {}};
        }
        later([done, o] { done(o); });
    }
    // Lets the held outcomes go, in order.
    void release() {
        for (const auto& outcome : std::exchange(held, {}))
            outcome();
    }

private:
    void later(std::function<void()> outcome) {
        if (hold)
            held << std::move(outcome);
        else
            QTimer::singleShot(0, std::move(outcome));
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
    }
    // A poll answered with `answer`, its outcome handled with everything it started.
    void poll(const QByteArray& answer) {
        server.answers.prepend(answer); // answers queued before are for what follows
        QSignalSpy done(&channel->client(), &ExchangeClient::completed);
        QSignalSpy failed(&channel->client(), &ExchangeClient::failed);
        channel->CommandTimerTimer();
        QVERIFY(host.word == kWaitGetRequest);
        QTRY_VERIFY(done.count() + failed.count() > 0);
        QTRY_VERIFY(!channel->underway());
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
