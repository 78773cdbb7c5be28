// What the service controller tells the window, and what the window passes on to it of the
// user's choices.
#include "MainForm.h"
#include "SettingsController.h"
#include "UsersController.h"
#include "ui_MainForm.h"

#include <QLabel>

using namespace quill;

void TMainForm::showReadingKey() {
    // Shown while the read runs on the engine's worker; its result paints over it.
    setMessageLineNow(QString(), kGreen);
    paint(DisplayState::ReadingKey);
}

void TMainForm::showKeyUnavailable() {
    // Red before the paint: the key-unavailable state counts as already on screen.
    QPalette p = ui->CurrentStateLabel->palette();
    p.setColor(QPalette::WindowText, kRed);
    ui->CurrentStateLabel->setPalette(p);
    ShowKeyState();
}

void TMainForm::showSwitches(bool dataExchange, bool fileExchange) {
    // Told, not chosen: the switches' own signals are the user's.
    const QSignalBlocker data(ui->ActivateDataExchange), file(ui->ActivateFileExchange);
    ui->ActivateDataExchange->setChecked(dataExchange);
    ui->ActivateFileExchange->setChecked(fileExchange);
}

void TMainForm::showStateWord(const QString& word) {
    ui->HTTPStateLabel->setText(word);
}

void TMainForm::showKeyOwnerMessage() {
    setMessageLineNow(engine().keyOwnerMessage(), kGreen);
}

void TMainForm::showMessageLine(const QString& text, bool red) {
    setMessageLineNow(text, red ? kRed : kGreen);
}

void TMainForm::paintNow() {
    repaint(); // what was just shown, before the step that follows
}

void TMainForm::showEngineWait(const QString& text) {
    QLabel* line = ui->CurrentMessageLabel;
    if (text.isEmpty()) {
        // What the line showed before, unless something else has been shown meanwhile.
        if (!waitShown_.isEmpty() && line->text() == waitShown_)
            setMessageLineNow(beforeWait_, beforeWaitColour_);
        waitShown_.clear();
        return;
    }
    if (waitShown_.isEmpty() || line->text() != waitShown_) {
        beforeWait_ = line->text();
        beforeWaitColour_ = line->palette().color(QPalette::WindowText);
    }
    waitShown_ = text;
    setMessageLineNow(text, kGreen);
}

void TMainForm::saveSettings() {
    settings_->SaveSettings();
}

void TMainForm::showExchangeFolderSetting() {
    ui->Pages->setCurrentWidget(ui->ControlSheet);
    ui->ExchangeCatalogEdit1->setFocus();
}

void TMainForm::showServerLabel(const QString& text) {
    ui->ServerLabel->setText(text);
}

void TMainForm::showNotRegistered() {
    const QString notRegistered = QStringLiteral("Ключ не зарегистрирован в ООО \"ВЛТ\"");
    ui->CurrentStateLabel->setText(QStringLiteral("Ключ требует регистрации"));
    setWindowTitle(windowCaption(notRegistered));
    setApplicationTitle(notRegistered);
    setMessageLineNow(notRegistered, kRed);
}

void TMainForm::showPollingInterval(int ms) {
    ui->CheckIntervalEdit->setText(QString::number(ms));
}

void TMainForm::keepServerErrorInterval(int ms) {
    settings_->setServerErrorInterval(ms);
}

void TMainForm::keepResponseTimeout(int ms) {
    settings_->setResponseTimeout(ms);
}

void TMainForm::passChoicesOn() {
    service_->setExchangeFolder(ui->ExchangeCatalogEdit1->text());
    service_->setDeveloperMode(ui->DeveloperModeCheckBox->isChecked());
    service_->setProxy(exchange::chooseProxy(ui->UseProxyServer->isChecked(),
                                             ui->ProxyServerNameEdit->text(),
                                             ui->ProxyServerPortEdit->text()));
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
