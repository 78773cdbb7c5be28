// The manual signing panel: a data line pasted in, signed with the held key, the signature
// copied out.
#include "AnsiCodec.h"
#include "MainForm.h"
#include "SignCommand.h"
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
    // Key read, data buffer and signature are one engine operation: a local HTTP request
    // must not load its data between them.
    std::lock_guard<std::recursive_mutex> lock(engine().lock());
    engine().clearKeyPassword();
    ui->ResultDataEdit->clear();
    const QString data = ui->SignDataEdit->text();
    if (data.isEmpty()) {
        WriteJournal(QStringLiteral("Не заполнено \"поле Данные для ЭЦП\""));
        return;
    }
    // A signature of the first 20480 bytes would not match the line the user gave. Refused
    // here, before the key is read, rather than by the operation after it.
    if (toAnsi(data).size() > SigningEngine::kMaxData) {
        WriteJournal(SigningEngine::dataTooLongText(true));
        return;
    }
    WriteJournal(QStringLiteral("Инициализация ..."));
    if (!engine().OpenSigningKey(false, KeyDisplay::ShowInfo))
        return; // key access has said why
    engine().LoadDataText(data);
    WriteJournal(QStringLiteral("Формирование ЭЦП ..."));
    const SignCommandResult r = runSignCommand(engine(), SignCommand::SignExternal);
    if (!r.outcome.ok) {
        WriteJournal(r.outcome.message);
        return;
    }
    const QString& signature = r.signature;
    ui->ResultDataEdit->setText(signature);
    ui->ResultDataEdit->setFocus();
    ui->ResultDataEdit->selectAll();
    WriteJournal(signature.size() <= kClipboardMaxChars
                     ? QStringLiteral("ЭЦП успешно сформирована и помещена в буфер обмена.")
                     : QStringLiteral("ЭЦП успешно сформирована."));
    CopyButtonClick();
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
