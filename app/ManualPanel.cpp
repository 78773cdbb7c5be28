// The manual signing panel's controls: a data line pasted in, the signature shown and the real
// clipboard; ManualPanelController signs and decides what is journalled and copied.
#include "JournalView.h"
#include "MainForm.h"
#include "ManualPanelController.h"
#include "ui_MainForm.h"

#include <QClipboard>
#include <QGuiApplication>

#include <limits>

using namespace quill;

void TMainForm::setupManualPanel() {
    manualPanel_ =
        std::make_unique<ManualPanelController>(engine(), *journal_, service_->submitter());
    manualPanel_->showSignature = [this](const QString& signature) {
        ui->ResultDataEdit->setText(signature);
        ui->ResultDataEdit->setFocus();
        ui->ResultDataEdit->selectAll();
    };
    manualPanel_->setClipboard = [](const QString& text) {
        QGuiApplication::clipboard()->setText(text);
    };
    manualPanel_->clearClipboard = [] { QGuiApplication::clipboard()->clear(); };
}

void TMainForm::connectManualPanel() {
    // The edits' own 32767-character cap would cut a long line without a word; the panel
    // checks lengths itself.
    ui->SignDataEdit->setMaxLength(std::numeric_limits<int>::max());
    ui->ResultDataEdit->setMaxLength(std::numeric_limits<int>::max());
    connect(ui->PasteButton, &QPushButton::clicked, this, &TMainForm::PasteButtonClick);
    connect(ui->SignDataEdit, &QLineEdit::textChanged, this, &TMainForm::SignDataEditChange);
    connect(ui->GetSignButton, &QPushButton::clicked, this, &TMainForm::GetSignButtonClick);
    connect(ui->CopyButton, &QPushButton::clicked, this, &TMainForm::CopyButtonClick);
}

void TMainForm::PasteButtonClick() {
    ui->SignDataEdit->setText(QGuiApplication::clipboard()->text());
    ui->ResultDataEdit->clear(); // also when the pasted text is the one already there
}

void TMainForm::SignDataEditChange() {
    // The result only ever shows the signature of the text in the data field.
    ui->ResultDataEdit->clear();
}

void TMainForm::GetSignButtonClick() {
    ui->ResultDataEdit->clear();
    manualPanel_->sign(ui->SignDataEdit->text());
}

void TMainForm::CopyButtonClick() {
    manualPanel_->copy(ui->ResultDataEdit->text());
}
