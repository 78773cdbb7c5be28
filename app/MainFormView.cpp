// What the service controller shows on the window and reads from its controls.
#include "MainForm.h"
#include "SettingsController.h"
#include "UsersController.h"
#include "ui_MainForm.h"

#include <QApplication>

using namespace quill;

void TMainForm::showReadingKey() {
    setMessageLineNow(QString(), kGreen);
    paint(DisplayState::ReadingKey);
    QCoreApplication::processEvents(); // paints the captions before the read
}

void TMainForm::showKeyUnavailable() {
    // Red before the paint: the key-unavailable state counts as already on screen.
    QPalette p = ui->CurrentStateLabel->palette();
    p.setColor(QPalette::WindowText, kRed);
    ui->CurrentStateLabel->setPalette(p);
    ShowKeyState();
}

bool TMainForm::exchangeChecked() const {
    return ui->ActivateDataExchange->isChecked();
}

void TMainForm::setDataExchangeChecked(bool on) {
    ui->ActivateDataExchange->setChecked(on);
}

bool TMainForm::fileExchangeChecked() const {
    return ui->ActivateFileExchange->isChecked();
}

void TMainForm::setFileExchangeChecked(bool on) {
    ui->ActivateFileExchange->setChecked(on);
}

QString TMainForm::stateWord() const {
    return ui->HTTPStateLabel->text();
}

void TMainForm::setStateWord(const QString& word) {
    ui->HTTPStateLabel->setText(word);
}

void TMainForm::showKeyOwnerMessage() {
    setMessageLineNow(engine().keyOwnerMessage(), kGreen);
}

void TMainForm::showMessageLine(const QString& text, bool red) {
    setMessageLineNow(text, red ? kRed : kGreen);
}

void TMainForm::processEvents() {
    QCoreApplication::processEvents();
}

void TMainForm::saveSettings() {
    settings_->SaveSettings();
}

int TMainForm::userCount() const {
    return users_->UserCount;
}

QString TMainForm::userPassword(int index) const {
    return users_->userPassword(index);
}

int TMainForm::currentUser() const {
    return users_->CurrentUser;
}

void TMainForm::setCurrentUser(int index) {
    users_->CurrentUser = index;
    if (!sharedMode() && index >= 0 && index < ui->UserComboBox->count()) {
        const QSignalBlocker block(ui->UserComboBox); // not a change made by the user
        ui->UserComboBox->setCurrentIndex(index);
        ui->UserComboBox->setEditText(ui->UserComboBox->itemText(index));
    }
}

QString TMainForm::passwordEditText() const {
    return ui->PasswordEdit->text();
}

void TMainForm::setPasswordEditText(const QString& text) {
    ui->PasswordEdit->setText(text);
}

QString TMainForm::exchangeFolderText() const {
    return ui->ExchangeCatalogEdit1->text();
}

void TMainForm::showExchangeFolderSetting() {
    ui->Pages->setCurrentWidget(ui->ControlSheet);
    ui->ExchangeCatalogEdit1->setFocus();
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

bool TMainForm::developerMode() const {
    return ui->DeveloperModeCheckBox->isChecked();
}

exchange::ProxyChoice TMainForm::proxyChoice() const {
    return exchange::chooseProxy(ui->UseProxyServer->isChecked(), ui->ProxyServerNameEdit->text(),
                                 ui->ProxyServerPortEdit->text());
}

QString TMainForm::checkIntervalText() const {
    return ui->CheckIntervalEdit->text();
}

void TMainForm::setCheckInterval(int ms) {
    ui->CheckIntervalEdit->setText(QString::number(ms));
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

void TMainForm::updateKeyLocation() {
    KeyLocation l;
    l.fromCommandLine = commandLine_.keyLocationFromCommandLine;
    l.commandLineType = commandLine_.commandLineKeyType;
    l.commandLineDevice = commandLine_.commandLineKeyDevice;
    l.comboIndex = ui->TypeIndexComboBox->currentIndex();
    l.comboText = ui->TypeIndexComboBox->currentText();
    l.keyFileName = ui->KeyFileNameEdit->text();
    service_->setKeyLocation(l);
}
