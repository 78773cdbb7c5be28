#include "ManualPanelController.h"

#include "AnsiCodec.h"
#include "Journal.h"
#include "SignCommand.h"
#include "SigningEngine.h"

#include <mutex>

namespace quill {

ManualPanelController::ManualPanelController(SigningEngine& engine, Journal& journal)
    : engine_(engine), journal_(journal) {}

bool ManualPanelController::sign(const QString& data) {
    // Key read, data buffer and signature are one engine operation: a local HTTP request
    // must not load its data between them. The signature is shown and copied inside it too.
    std::lock_guard<std::recursive_mutex> lock(engine_.lock());
    engine_.clearKeyPassword();
    if (data.isEmpty()) {
        journal_.writeJournal(QStringLiteral("Не заполнено \"поле Данные для ЭЦП\""));
        return false;
    }
    // A signature of the first 20480 bytes would not match the line the user gave. Refused
    // here, before the key is read, rather than by the operation after it.
    if (toAnsi(data).size() > SigningEngine::kMaxData) {
        journal_.writeJournal(SigningEngine::dataTooLongText(true));
        return false;
    }
    journal_.writeJournal(QStringLiteral("Инициализация ..."));
    if (!engine_.OpenSigningKey(false, KeyDisplay::ShowInfo))
        return false; // key access has said why
    engine_.LoadDataText(data);
    journal_.writeJournal(QStringLiteral("Формирование ЭЦП ..."));
    const SignCommandResult r = runSignCommand(engine_, SignCommand::SignExternal);
    if (!r.outcome.ok) {
        journal_.writeJournal(r.outcome.message);
        return false;
    }
    showSignature(r.signature);
    journal_.writeJournal(
        r.signature.size() <= kClipboardMaxChars
            ? QStringLiteral("ЭЦП успешно сформирована и помещена в буфер обмена.")
            : QStringLiteral("ЭЦП успешно сформирована."));
    copy(r.signature);
    return true;
}

void ManualPanelController::copy(const QString& result) {
    if (result.size() > kClipboardMaxChars) {
        // A cut signature is no signature: the clipboard is emptied rather than given one,
        // or left holding an older one.
        clearClipboard();
        journal_.writeJournal(QStringLiteral("ЭЦП длиннее %1 символов и в буфер обмена не "
                                             "помещена: скопируйте её из поля \"Результат ЭЦП\".")
                                  .arg(kClipboardMaxChars));
        return;
    }
    setClipboard(result);
}

} // namespace quill
