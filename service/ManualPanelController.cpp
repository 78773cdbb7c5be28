#include "ManualPanelController.h"

#include "AnsiCodec.h"
#include "Journal.h"
#include "SignCommand.h"
#include "SigningEngine.h"

#include <memory>
#include <optional>

namespace quill {

ManualPanelController::ManualPanelController(SigningEngine& engine, Journal& journal,
                                             EngineSubmit submit)
    : engine_(engine), journal_(journal), submit_(std::move(submit)) {}

void ManualPanelController::sign(const QString& data, std::function<void(bool)> done) {
    auto signature = std::make_shared<std::optional<QString>>();
    submit_(
        EngineJob::ManualSign,
        [this, data, signature] {
            // Key read, data buffer and signature are one engine operation: a local HTTP
            // request must not load its data between them.
            engine_.clearKeyPassword();
            if (data.isEmpty()) {
                journal_.writeJournal(QStringLiteral("Не заполнено \"поле Данные для ЭЦП\""));
                return;
            }
            // A signature of the first 20480 bytes would not match the line the user gave.
            // Refused here, before the key is read, rather than by the operation after it.
            if (toAnsi(data).size() > SigningEngine::kMaxData) {
                journal_.writeJournal(SigningEngine::dataTooLongText(true));
                return;
            }
            journal_.writeJournal(QStringLiteral("Инициализация ..."));
            if (!engine_.OpenSigningKey(false, KeyDisplay::ShowInfo))
                return; // key access has said why
            engine_.LoadDataText(data);
            journal_.writeJournal(QStringLiteral("Формирование ЭЦП ..."));
            const SignCommandResult r = runSignCommand(engine_, SignCommand::SignExternal);
            if (!r.outcome.ok) {
                journal_.writeJournal(r.outcome.message);
                return;
            }
            *signature = r.signature;
        },
        [this, signature, done = std::move(done)] {
            if (*signature) {
                const QString& text = **signature;
                showSignature(text);
                journal_.writeJournal(
                    text.size() <= kClipboardMaxChars
                        ? QStringLiteral("ЭЦП успешно сформирована и помещена в буфер обмена.")
                        : QStringLiteral("ЭЦП успешно сформирована."));
                copy(text);
            }
            if (done)
                done(signature->has_value());
        });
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
