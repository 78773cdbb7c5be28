// The manual signing panel: a data line pasted in, signed with the held key (the service's
// manual road), the signature copied out.
#include "MainForm.h"
#include "ui_MainForm.h"

#include <QClipboard>
#include <QGuiApplication>

#include <limits>

using namespace quill;

namespace {

// The most the clipboard gets from the result field.
constexpr qsizetype kClipboardMaxChars = 10000;

} // namespace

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
    // The signature is shown and copied inside the signing operation, before a local HTTP
    // request gets the engine.
    service_->signManually(ui->SignDataEdit->text(), [this](const QString& signature) {
        ui->ResultDataEdit->setText(signature);
        ui->ResultDataEdit->setFocus();
        ui->ResultDataEdit->selectAll();
        WriteJournal(signature.size() <= kClipboardMaxChars
                         ? QStringLiteral("ЭЦП успешно сформирована и помещена в буфер обмена.")
                         : QStringLiteral("ЭЦП успешно сформирована."));
        CopyButtonClick();
    });
}

void TMainForm::CopyButtonClick() {
    const QString text = ui->ResultDataEdit->text();
    if (text.size() > kClipboardMaxChars) {
        // A cut signature is no signature: the clipboard is emptied rather than given one,
        // or left holding an older one.
        QGuiApplication::clipboard()->clear();
        WriteJournal(QStringLiteral("ЭЦП длиннее %1 символов и в буфер обмена не помещена: "
                                    "скопируйте её из поля \"Результат ЭЦП\".")
                         .arg(kClipboardMaxChars));
        return;
    }
    QGuiApplication::clipboard()->setText(text);
}
