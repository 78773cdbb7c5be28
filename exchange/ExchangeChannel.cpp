#include "ExchangeChannel.h"

#include "AnsiCodec.h"
#include "DeploymentFile.h"
#include "Journal.h"

namespace quill::exchange {

namespace {

const QString kExchangeError = QStringLiteral("Ошибка обмена с сервером ВЛТ ");
const QString kSignatureError = QStringLiteral("Ошибка при формировании электронной подписи");
const QString kOutdated = QStringLiteral("Программа устарела. Скачайте новую версию с сайта ВЛТ");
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
            &ExchangeChannel::NMHTTPClientRequestCompleted);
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
    if (!signer_.keyAvailable() && !signer_.reopenKey()) {
        host_.journal().writeJournal(QStringLiteral("Электронный ключ недоступен."));
        host_.stopService();
        return;
    }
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

bool ExchangeChannel::waitForStopNotices() {
    return client_.waitForStopNotices(std::min(client_.responseTimeout(), kClosingWaitBound));
}

QStringList ExchangeChannel::abandonPostsForClosing() {
    QStringList lines;
    if (posts_.isEmpty())
        return lines;
    const QString waited = QString::number(kClosingWaitBound / 1000);
    for (const RequestKind kind : std::as_const(posts_))
        lines << (kind == RequestKind::ResultPost
                      ? QStringLiteral("Программа закрывается: результат подписи отправлен на "
                                       "сервер ВЛТ ")
                      : QStringLiteral("Программа закрывается: сообщение об ошибке отправлено на "
                                       "сервер ВЛТ ")) +
                     serverText() + QStringLiteral(", ответ сервера не получен за ") + waited +
                     QStringLiteral(" с и больше не ожидается.");
    for (const QString& line : std::as_const(lines))
        host_.journal().writeJournal(line);
    // The channel is stopping: the failure of the post given up is no news, and an answer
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

void ExchangeChannel::NMHTTPClientRequestCompleted(const Response& response) {
    Journal& j = host_.journal();
    j.verboseJournal(QStringLiteral("ClientRequestCompleted() HTTPStateLabel.Caption=") +
                     host_.stateWord());
    j.verboseJournal(QStringLiteral("ClientRequestCompleted() AResponse.StatusCode=") +
                     QString::number(response.statusCode) +
                     QStringLiteral("  AResponse.StatusText=") + response.statusText);
    j.verboseJournal(
        QStringLiteral("ClientRequestCompleted() AResponse.HTTPResponce.ContentAsString()=") +
        bodyForJournal(response.body));
    if (host_.stateWord() == kStopNetworkExchange)
        return;
    if (response.statusCode == 200) {
        host_.showServiceState();
        DoHTTPExchangeRequestCompleted(response.body);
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

void ExchangeChannel::showKeyOwner() {
    if (signer_.keyAvailable())
        host_.setMessageLine(signer_.keyOwnerMessage(), false);
}

void ExchangeChannel::DoHTTPExchangeRequestCompleted(const QString& body) {
    host_.journal().verboseJournal(QStringLiteral("DoHTTPExchangeRequestCompleted() BODY=") +
                                   bodyForJournal(body));
    replyLines_ = splitReplyLines(body);
    // An empty reply is taken as "nothing to do": the channel must not stay waiting.
    if (classifyReply(replyLines_) == ReplyKind::ForSigning) {
        executeForSigning();
        return;
    }
    showKeyOwner();
    if (classifyReply(replyLines_) == ReplyKind::NotRegistered) {
        Journal& j = host_.journal();
        j.writeJournal(QString());
        j.writeJournal(QStringLiteral("Ключ № ") + signer_.keySerial());
        j.writeJournal(QStringLiteral("выданный на имя ") + signer_.keyOwner());
        j.writeJournal(QStringLiteral(
            "не зарегистрирован в группе учета контейнерного терминала ООО \"ВЛТ\"."));
        j.writeJournal(QStringLiteral("Обратитесь в группу учета для регистрации данного ключа."));
        host_.stopService();
        host_.showNotRegistered();
    }
    closingSteps();
}

void ExchangeChannel::executeForSigning() {
    Journal& j = host_.journal();
    if (replyLines_.size() < 3 || replyLines_.at(2).isEmpty()) {
        ReturnErrorMessageToServer(QStringLiteral("Недостаточно данных в команде FORSIGNING"), 0);
        return;
    }
    const QString data = replyLines_.at(1);
    const QString password = replyLines_.at(2);
    j.writeJournal(QStringLiteral("Обработка команды от сервера ВЛТ..."));
    signer_.loadData(data);
    j.verboseBare(QStringLiteral("--- StringList.Strings[1]=") + data);
    j.verboseBare(QStringLiteral("--- PCharPointer=") + fromAnsi(signer_.loadedData()));
    if (!signer_.openKeyForRequest(password))
        return;
    const QByteArray loaded = signer_.loadedData();
    j.verboseBare(QStringLiteral("--- EUSignDataContinue(DataForCryptingPointer, "
                                 "DataForCryptingBytes)"));
    j.verboseBare(QStringLiteral("--- DataForCryptingPointer(TempStr)=") + fromAnsi(loaded));
    j.verboseBare(QStringLiteral("--- DataForCryptingBytes=") + QString::number(loaded.size()));
    const RequestSigner::Signature signature = signer_.signLoadedData();
    if (!signature.ok) {
        ReturnErrorMessageToServer(signature.errorMessage, 0);
        return;
    }
    const QString url = address(RequestKind::ResultPost);
    j.verboseJournal(QString());
    j.verboseJournal(QStringLiteral("EUSign DATA RAW=") + QString::fromLatin1(signature.text));
    const QByteArray body = resultBody(signature.text);
    j.verboseJournal(QString());
    j.verboseJournal(QStringLiteral("EUSign DATA TBase64Encoding() =") + QString::fromLatin1(body));
    // The server's answer is handled inside the post, before the lines below.
    posts_.append(RequestKind::ResultPost);
    const std::optional<Response> response = client_.post(url, body);
    posts_.removeLast();
    if (!response)
        return;
    j.verboseJournal(QStringLiteral("HTTPResponce.StatusText=") + response->statusText +
                     QStringLiteral(" CharSet=") + response->charset);
    if (response->statusCode != 200) {
        networkFailure(kExchangeError + serverText() + QStringLiteral(" при отправке данных: ") +
                       response->statusText);
        return;
    }
    // The road keeps one command; its name is the one the journal line shows.
    j.writeJournal(QStringLiteral("Команда FORSIGNING обработана."));
    showKeyOwner();
    closingSteps();
}

void ExchangeChannel::closingSteps() {
    if (host_.stateWord() != kStopNetworkExchange)
        host_.setStateWord(kIdle);
    const std::optional<IdleParameters> p = idleParameters(replyLines_);
    if (!p)
        return;
    if (p->checkInterval != 0 && p->checkInterval != host_.timerInterval())
        host_.setCheckInterval(p->checkInterval);
    if (p->serverErrorInterval != 0 && p->serverErrorInterval != host_.serverErrorInterval())
        host_.setServerErrorInterval(p->serverErrorInterval);
    if (p->responseTimeout != 0 && p->responseTimeout != client_.responseTimeout()) {
        client_.setResponseTimeout(p->responseTimeout);
        host_.responseTimeoutChanged(p->responseTimeout);
    }
    if (versionIsNewer(p->updateVersionWarning))
        host_.setMessageLine(QStringLiteral("Требуется обновить программу с сайта ВЛТ"), false);
    if (versionIsNewer(p->minimumAllowedVersion)) {
        host_.journal().writeJournal(kOutdated);
        host_.stopService();
        host_.setMessageLine(kOutdated, true);
    }
}

void ExchangeChannel::ReturnErrorMessageToServer(const QString& message, quint32 code) {
    Journal& j = host_.journal();
    if (host_.httpServerMode()) {
        j.writeJournal(message);
        host_.setMessageLine(kSignatureError, true);
        return;
    }
    QString sent = message;
    if (code == kWrongPasswordCode) {
        j.writeJournal(QStringLiteral("В поступившем запросе на формирование электронной подписи"));
        j.writeJournal(QStringLiteral(
            "для передаваемого в ООО \"ВЛТ\" документа был указан неверный пароль."));
        j.writeJournal(QStringLiteral("Проверьте соответствие пароля введенного Вами"));
        j.writeJournal(
            QStringLiteral("на Вашем мобильном устройстве или компьютере данному ключу:"));
        j.writeJournal(keyInfoText_);
        host_.setMessageLine(QStringLiteral("При подписи на портале был указан неверный пароль"),
                             true);
        sent = wrongPasswordServerMessage();
    } else {
        j.writeJournal(message);
        host_.setMessageLine(kSignatureError, true);
    }
    replyLines_ = errorReportLines(sent);
    const QString url = address(RequestKind::ErrorReport);
    applyProxy();
    const QString body = errorReportBody(replyLines_);
    j.verboseJournal(QStringLiteral("ReturnErrorMessageToServer() : HTTP POST=") + url);
    j.verboseJournal(QStringLiteral("ReturnErrorMessageToServer() : BODY DATA=") + body);
    posts_.append(RequestKind::ErrorReport);
    const std::optional<Response> response = client_.post(url, toAnsi(body));
    posts_.removeLast();
    replyLines_.clear();
    if (!response)
        return;
    j.verboseJournal(QStringLiteral("ReturnErrorMessageToServer() : HTTPResponce.StatusText=") +
                     response->statusText + QStringLiteral(" CharSet=") + response->charset);
    if (response->statusCode != 200) {
        networkFailure(kExchangeError + serverText() +
                       QStringLiteral(" при отправке сообщения об ошибке: ") +
                       response->statusText);
        host_.setMessageLine(QStringLiteral("Ошибка обмена данными с сервером ВЛТ ") + serverText(),
                             true);
    }
}

} // namespace quill::exchange
