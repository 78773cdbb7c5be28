// The exchange-server road as the window holds it: the polling timer, the stop notice, and
// the window's side of the road (state word, labels, settings fields).
#include "MainForm.h"
#include "SettingsController.h"
#include "ui_MainForm.h"

#include <QTimer>

#include <limits>

using namespace quill;
using namespace quill::exchange;

void TMainForm::setupExchange() {
    exchangeSigner_ = std::make_unique<EngineSigner>(*engine_);
    exchange_ = std::make_unique<ExchangeChannel>(
        *this, *exchangeSigner_, Deployment::load(), state_.serverNumber,
        state_.SkipTimerEventOnNetworkErrorCounter, state_.replyLines);
    exchange_->client().holdDuringPost(CommandTimer);
    exchange_->client().holdDuringPost(FileExchangeTimer);
    connect(CommandTimer, &QTimer::timeout, this, &TMainForm::CommandTimerTimer);
    connect(&exchange_->client(), &ExchangeClient::postReturned, this, [this] {
        if (!closePending_)
            return;
        // Queued, so that the handling around the post ends first; a post still waiting
        // when this runs sends its own signal later.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (closePending_ && !exchange_->client().posting()) {
                    closePending_ = false;
                    close();
                }
            },
            Qt::QueuedConnection);
    });
}

void TMainForm::setPollingInterval(int ms) {
    pollingInterval_ = ms;
    // Qt's timer with 0 ms fires on every pass of the event loop; ours with 0 never fires.
    // The timer stays enabled (the service counts as running), its events are dropped.
    CommandTimer->setInterval(ms > 0 ? ms : std::numeric_limits<int>::max());
}

void TMainForm::CommandTimerTimer() {
    if (pollingInterval_ <= 0)
        return;
    exchange_->CommandTimerTimer();
}

void TMainForm::SendHTTPStop() {
    exchange_->SendHTTPStop();
}

QString TMainForm::stateWord() const {
    return ui->HTTPStateLabel->text();
}

void TMainForm::setStateWord(const QString& word) {
    ui->HTTPStateLabel->setText(word);
}

void TMainForm::setServerLabel(const QString& text) {
    ui->ServerLabel->setText(text);
}

void TMainForm::showNotRegistered() {
    const QString notRegistered = QStringLiteral("Ключ не зарегистрирован в ООО \"ВЛТ\"");
    ui->CurrentStateLabel->setText(QStringLiteral("Ключ требует регистрации"));
    setWindowTitle(windowCaption(notRegistered));
    setApplicationTitle(notRegistered);
    setMessageLineNow(notRegistered, kRed);
}

bool TMainForm::exchangeChecked() const {
    return ui->ActivateDataExchange->isChecked();
}

bool TMainForm::developerMode() const {
    return ui->DeveloperModeCheckBox->isChecked();
}

QString TMainForm::storedServer(bool developer, int slot) const {
    if (slot < 1 || slot > ProgramState::kServerSlots)
        return QString();
    return developer ? state_.developerServers[slot] : state_.normalServers[slot];
}

ProxyChoice TMainForm::proxyChoice() const {
    return chooseProxy(ui->UseProxyServer->isChecked(), ui->ProxyServerNameEdit->text(),
                       ui->ProxyServerPortEdit->text());
}

int TMainForm::timerInterval() const {
    return pollingInterval_;
}

QString TMainForm::checkIntervalText() const {
    return ui->CheckIntervalEdit->text();
}

void TMainForm::setCheckInterval(int ms) {
    ui->CheckIntervalEdit->setText(QString::number(ms));
    setPollingInterval(ms);
}

int TMainForm::serverErrorInterval() const {
    return settings_->ServerErrorInterval();
}

void TMainForm::setServerErrorInterval(int ms) {
    settings_->setServerErrorInterval(ms);
}

void TMainForm::responseTimeoutChanged(int ms) {
    settings_->setResponseTimeout(ms);
}
