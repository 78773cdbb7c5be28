// The exchange-server road as the window holds it: the polling timer, the stop notice, and
// the window's side of the road (state word, labels, settings fields).
#include "MainForm.h"
#include "SettingsController.h"
#include "ui_MainForm.h"

#include <QTimer>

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
}

void TMainForm::CommandTimerTimer() {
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
    return CommandTimer->interval();
}

QString TMainForm::checkIntervalText() const {
    return ui->CheckIntervalEdit->text();
}

void TMainForm::setCheckInterval(int ms) {
    ui->CheckIntervalEdit->setText(QString::number(ms));
    CommandTimer->setInterval(ms);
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
