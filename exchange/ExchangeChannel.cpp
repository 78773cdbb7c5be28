// The polling loop: the deployment values, the poll and the stop notice, the outcomes of the
// requests, the pause after a failure and the server's rotation. The server's commands and the
// posts are in ExchangeCommands.cpp.
#include "ExchangeChannel.h"

#include "DeploymentFile.h"
#include "Journal.h"

#include <QPointer>

#include <algorithm>

namespace quill::exchange {

namespace {

const QString kNoAddress = QStringLiteral("адрес сервера обмена не задан");

} // namespace

Deployment Deployment::from(const DeploymentFile& file) {
    Deployment d;
    d.file = file.path;
    d.scrambled = file.value(QStringLiteral("Scrambled")).toBool();
    // The mask is one byte, written in decimal or as 0x.. hexadecimal; a leading zero is
    // still decimal ("010" is 10).
    const QString maskText = file.value(QStringLiteral("ScrambleMask")).toString().trimmed();
    bool ok = false;
    const bool hex = maskText.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    const uint mask = hex ? maskText.mid(2).toUInt(&ok, 16) : maskText.toUInt(&ok, 10);
    d.scrambleMask = ok && mask <= 0xff ? quint8(mask) : 0;
    d.serverUserName = file.value(QStringLiteral("ServerUserName")).toString();
    d.serverPassword = file.value(QStringLiteral("ServerPassword")).toString();
    return d;
}

QString Deployment::plain(const QString& stored) const {
    // A stored value that is not hexadecimal gives an empty text (start-up has journalled
    // which one): the request then fails through the client's failure event.
    return scrambled ? UnscrambleText(stored, scrambleMask) : stored;
}

bool Deployment::decodes(const QString& stored) const {
    bool ok = true;
    if (scrambled)
        UnscrambleText(stored, scrambleMask, &ok);
    return ok;
}

ExchangeChannel::ExchangeChannel(ChannelHost& host, RequestSigner& signer,
                                 const Deployment& deployment, int& serverNumber, int& skipCounter,
                                 QStringList& replyLines, QObject* parent)
    : QObject(parent), host_(host), signer_(signer), deployment_(deployment),
      serverNumber_(serverNumber), skipCounter_(skipCounter), replyLines_(replyLines) {
    client_.setCredentials(deployment_.plain(deployment_.serverUserName),
                           deployment_.plain(deployment_.serverPassword));
    connect(&client_, &ExchangeClient::completed, this,
            [this](const Response& response) { NMHTTPClientRequestCompleted(response); });
    connect(&client_, &ExchangeClient::failed, this, &ExchangeChannel::NMHTTPClientRequestError);
    journalUndecodable();
}

void ExchangeChannel::journalUndecodable() {
    QList<std::pair<QString, QString>> values;
    for (const bool developer : {false, true})
        for (int slot = 1; slot <= 3; ++slot)
            values.append({(developer ? QStringLiteral("developer") : QStringLiteral("normal")) +
                               QString::number(slot),
                           host_.storedServer(developer, slot)});
    values.append({QStringLiteral("ServerUserName"), deployment_.serverUserName});
    values.append({QStringLiteral("ServerPassword"), deployment_.serverPassword});
    // The key is named, never the value: one of them is a password.
    for (const auto& [key, value] : std::as_const(values))
        if (!deployment_.decodes(value))
            host_.journal().writeJournal(
                QStringLiteral("Файл развертывания ") + deployment_.file +
                QStringLiteral(": значение \"") + key +
                QStringLiteral("\" не является шестнадцатеричной записью и не расшифровано."));
}

QString ExchangeChannel::address(RequestKind kind) const {
    // The table is chosen anew for every request, so the developer switch acts at once.
    const QString base =
        deployment_.plain(host_.storedServer(host_.developerMode(), serverNumber_));
    // An error report may be sent while a command re-reads the key: it carries the number of
    // the last poll.
    const QString key = kind == RequestKind::ErrorReport || !signer_.keyAvailable()
                            ? pollKeyNumber_
                            : signer_.keySerial();
    return requestAddress(base, kind, key);
}

void ExchangeChannel::applyProxy() {
    const ProxyChoice choice = host_.proxyChoice();
    if (choice.kind == ProxyChoice::Use)
        host_.journal().verboseJournal(QStringLiteral("Используем прокси"));
    if (!client_.applyProxy(choice))
        host_.journal().writeJournal(QStringLiteral("Ошибка установки параметров ПРОКСИ-сервера."));
}

void ExchangeChannel::CommandTimerTimer() {
    // One poll or command at a time: a tick while one is under way is dropped.
    if (underway())
        return;
    if (!host_.exchangeChecked())
        host_.stopService();
    if (skipCounter_ <= 0) {
        if (host_.exchangeChecked())
            SendGetRequest();
        return;
    }
    host_.journal().verboseJournal(QStringLiteral("Skip=") + QString::number(skipCounter_));
    --skipCounter_;
    if (skipCounter_ == 0 && host_.stateWord() == kGetRequestError)
        host_.setStateWord(kIdle);
}

void ExchangeChannel::SendGetRequest() {
    if (host_.stateWord() != kIdle)
        return; // one poll outstanding at a time
    if (signer_.keyAvailable()) {
        sendPoll();
        return;
    }
    stepStarted();
    signer_.reopenKey([this, alive = QPointer(this)](bool available) {
        if (!alive)
            return;
        if (givenUp_) {
            // The program closes: nothing more goes out.
        } else if (!available) {
            host_.journal().writeJournal(QStringLiteral("Электронный ключ недоступен."));
            host_.stopService();
        } else if (host_.stateWord() == kIdle) {
            sendPoll(); // unless the service was stopped during the read
        }
        stepEnded();
    });
}

void ExchangeChannel::sendPoll() {
    keyInfoText_ = QStringLiteral("ключ №: ") + signer_.keySerial() +
                   QStringLiteral(" зарегистрирован на ") + signer_.keyOwner() +
                   QStringLiteral(" от ") + signer_.keyOrganisation();
    pollKeyNumber_ = signer_.keySerial();
    applyProxy();
    const QString url = address(RequestKind::Poll);
    host_.journal().verboseJournal(QStringLiteral("HTTP GET=") + url);
    host_.setStateWord(kWaitGetRequest);
    if (noAddress()) {
        // Nothing is sent; the poll fails as one to an unknown address would, and the
        // journal says why once rather than at every tick.
        pollFailed(kNoAddress, false, !saidNoAddress_);
        saidNoAddress_ = true;
        return;
    }
    saidNoAddress_ = false;
    client_.get(url);
}

void ExchangeChannel::stepEnded() {
    if (--underway_ == 0)
        emit settled();
}

bool ExchangeChannel::noAddress() const {
    return deployment_.plain(host_.storedServer(host_.developerMode(), serverNumber_)).isEmpty();
}

void ExchangeChannel::SendHTTPStop() {
    if (!signer_.keyAvailable())
        return;
    applyProxy();
    const QString url = address(RequestKind::StopNotice);
    host_.journal().verboseJournal(QStringLiteral("SendHTTPStop() -> HTTP GET=") + url);
    host_.setStateWord(kStopNetworkExchange);
    if (!noAddress())
        client_.get(url, true);
}

int ExchangeChannel::stopNoticeWait() const {
    return std::min(client_.responseTimeout(), kClosingWaitBound);
}

QStringList ExchangeChannel::abandonForClosing() {
    givenUp_ = true;
    QStringList lines;
    const QString waited = QString::number(kClosingWaitBound / 1000);
    for (const RequestKind kind : std::as_const(postsOut_))
        lines << (kind == RequestKind::ResultPost
                      ? QStringLiteral("Программа закрывается: результат подписи отправлен на "
                                       "сервер ВЛТ ")
                      : QStringLiteral("Программа закрывается: сообщение об ошибке отправлено на "
                                       "сервер ВЛТ ")) +
                     serverText() + QStringLiteral(", ответ сервера не получен за ") + waited +
                     QStringLiteral(" с и больше не ожидается.");
    for (const QString& line : std::as_const(lines))
        host_.journal().writeJournal(line);
    // The channel is stopping: the failure of a post given up is no news, and an answer
    // that still comes is ignored like the answers to the stop notices.
    host_.setStateWord(kStopNetworkExchange);
    client_.abortPosts();
    return lines;
}

void ExchangeChannel::SetNetworkDelayOnNetworkError() {
    const int errorInterval = host_.serverErrorInterval();
    const int interval = host_.timerInterval();
    skipCounter_ = pauseCounter(errorInterval, interval);
    Journal& j = host_.journal();
    j.verboseJournal(QStringLiteral("SetNetworkDelayOnNetworkError() : ServerErrorInterval=") +
                     QString::number(errorInterval));
    j.verboseJournal(QStringLiteral("SetNetworkDelayOnNetworkError() : CommandTimer.Interval=") +
                     QString::number(interval));
    j.verboseJournal(
        QStringLiteral("SetNetworkDelayOnNetworkError() : SkipTimerEventOnNetworkErrorCounter=") +
        QString::number(skipCounter_));
}

void ExchangeChannel::networkFailure(const QString& journalLine) {
    SetNetworkDelayOnNetworkError();
    host_.setStateWord(kGetRequestError);
    host_.journal().writeJournal(journalLine);
}

void ExchangeChannel::NMHTTPClientRequestCompleted(const Response& response, Then then) {
    Journal& j = host_.journal();
    j.verboseJournal(QStringLiteral("ClientRequestCompleted() HTTPStateLabel.Caption=") +
                     host_.stateWord());
    j.verboseJournal(QStringLiteral("ClientRequestCompleted() AResponse.StatusCode=") +
                     QString::number(response.statusCode) +
                     QStringLiteral("  AResponse.StatusText=") + response.statusText);
    j.verboseJournal(
        QStringLiteral("ClientRequestCompleted() AResponse.HTTPResponce.ContentAsString()=") +
        bodyForJournal(response.body));
    if (host_.stateWord() == kStopNetworkExchange) {
        finish(then);
        return;
    }
    if (response.statusCode == 200) {
        host_.showServiceState();
        DoHTTPExchangeRequestCompleted(response.body, std::move(then));
        return;
    }
    const QString status = QString::number(response.statusCode);
    networkFailure(kExchangeError + serverText() + QStringLiteral(" : [") + status +
                   QStringLiteral("] - ") + response.statusText);
    host_.setMessageLine(kExchangeError + serverText() + QStringLiteral(" \r\n[") + status +
                             QStringLiteral("] - ") + response.statusText,
                         true);
    host_.showServiceState();
    serverNumber_ = serverAfterStatus(serverNumber_, response.statusCode);
    host_.setServerLabel(QStringLiteral("сервер-") + serverText());
    finish(then);
}

void ExchangeChannel::NMHTTPClientRequestError(const QString& errorText, bool unreachable) {
    Journal& j = host_.journal();
    j.verboseJournal(QStringLiteral("ClientRequestError() AError=") + errorText);
    j.verboseJournal(QStringLiteral("ClientRequestError() HTTPStateLabel.Caption=") +
                     host_.stateWord());
    if (host_.stateWord() == kStopNetworkExchange)
        return;
    pollFailed(errorText, unreachable, true);
}

void ExchangeChannel::pollFailed(const QString& errorText, bool unreachable, bool journal) {
    const QString line = kExchangeError + serverText() + QStringLiteral(" : ") + errorText;
    SetNetworkDelayOnNetworkError();
    host_.setStateWord(kGetRequestError);
    if (journal)
        host_.journal().writeJournal(line);
    host_.setMessageLine(kExchangeError + serverText() + QStringLiteral(" \r\n") + errorText, true);
    host_.showServiceState();
    serverNumber_ = serverAfterFailure(serverNumber_, unreachable);
    host_.setServerLabel(QStringLiteral("сервер-") + serverText());
}

} // namespace quill::exchange
