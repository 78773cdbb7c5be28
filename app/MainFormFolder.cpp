// The window's side of the exchange folder road: its check box, its timer and the watch on
// the folder, and what a scan asks of the window.
#include "MainForm.h"

#include "ui_MainForm.h"

#include <QTimer>

using namespace quill;

void TMainForm::ActivateFileExchangeClick() {
    const bool on = ui->ActivateFileExchange->isChecked();
    fileExchangeOn_.store(on);
    if (!on) {
        FileExchangeTimer->stop();
        folder_->watchFolder(nullptr);
        return;
    }
    // A request file that is complete starts a scan at once; the timer stays for folders
    // the watch cannot see into (network shares) and for a watch lost with its folder. A
    // post to the exchange server, which holds the timer, holds these scans as well.
    folder_->watchFolder([this] {
        if (!FileExchangeTimer->signalsBlocked())
            FileExchangeTimerTimer();
    });
    FileExchangeTimer->start();
}

void TMainForm::FileExchangeTimerTimer() {
    // A scan that lets events through (a key read paints first) must not start another one
    // over the same request file.
    if (!ui->ActivateFileExchange->isChecked() || scanning_)
        return;
    scanning_ = true;
    folder_->ProcessExchangeFolder();
    scanning_ = false;
}

bool TMainForm::fileExchangeActive() const {
    return fileExchangeOn_.load();
}

QString TMainForm::exchangeFolderText() const {
    return ui->ExchangeCatalogEdit1->text();
}

void TMainForm::switchFileExchangeOff() {
    ui->ActivateFileExchange->setChecked(false); // its handler stops the timer
    FileExchangeTimer->stop();
}

void TMainForm::showExchangeFolderSetting() {
    ui->Pages->setCurrentWidget(ui->ControlSheet);
    ui->ExchangeCatalogEdit1->setFocus();
}

bool TMainForm::passwordEditEmpty() const {
    return ui->PasswordEdit->text().isEmpty();
}
