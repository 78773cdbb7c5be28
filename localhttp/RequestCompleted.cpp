/*
 * Runs one command from start to finish under the engine's lock: checks the input, loads the data
 * into the engine, opens the key with the given password, runs the operation and shapes its result
 * into an answer. The order matters, since the engine carries the loaded data and the key from one
 * step to the next. A failure ends the run with its own text as the status and an empty answer.
 * Verbose journalling runs alongside and does not change the outcome.
 */
#include "RequestCompleted.h"

#include "AnsiCodec.h"
#include "Base64Mime.h"
#include "Journal.h"
#include "RequestValues.h"
#include "SignCommand.h"
#include "SigningEngine.h"

#include <algorithm>
#include <mutex>

// A signature this road makes must be one it can verify: the engine takes signed texts as
// long as the longest body the road accepts.
static_assert(quill::kMaxBodyBytes == quill::SigningEngine::kMaxSignatureText);

namespace quill {

namespace {

// For these commands the first part of the body is Base64 and is decoded before loading. The
// others, unknown ones included, keep their text as it came: UnSignInternal hands it on as the
// signed text itself.
bool decodesPostData(SignCommand command) {
    return command == SignCommand::SignExternal || command == SignCommand::UnSignExternal ||
           command == SignCommand::SignInternal;
}

} // namespace

QString HTTPServerRequestCompleted::noCommandMessage() {
    return QStringLiteral("Ошибка: не указана команда для обработки");
}
QString HTTPServerRequestCompleted::noDataMessage() {
    return QStringLiteral("Ошибка: нет данных для кодирования");
}
QString HTTPServerRequestCompleted::noPasswordMessage() {
    return QStringLiteral("Ошибка: не указан пароль к ключу");
}
QString HTTPServerRequestCompleted::keyNotReadMessage() {
    return QStringLiteral("Ошибка: не удалось считать ключ");
}
QString HTTPServerRequestCompleted::keyNotReadyMessage() {
    return QStringLiteral("Ошибка: библиотека криптографии не инициализирована");
}

HTTPServerRequestCompleted::HTTPServerRequestCompleted(
    SigningEngine& engine, KeyAccessHost& host, Journal& journal,
    std::function<void(const QString&)> setHttpStateCaption)
    : engine_(engine), host_(host), journal_(journal),
      setHttpStateCaption_(std::move(setHttpStateCaption)) {}

// The lock spans the whole run because the loaded data and the opened key live in the engine, and
// another command in between could replace them. The mutex is recursive, so this thread may take
// it again further down.
CommandOutcome HTTPServerRequestCompleted::operator()(const CommandInput& input) {
    std::lock_guard<std::recursive_mutex> lock(engine_.lock());
    return run(input);
}

// The same message goes to the journal and back as the status. The key verdict is left at its
// default; run() overrides it when the key could not be read.
CommandOutcome HTTPServerRequestCompleted::failCheck(const QString& message) {
    journal_.writeJournal(QStringLiteral("HTTPServerRequestCompleted(): ") + message);
    return CommandOutcome{message, QString()};
}

// Called in verbose mode once the key is open and just before the operation, so the lines show
// what is about to be handed over. loadedText and loadedBytes describe the engine's buffer,
// signatureText the full text to verify.
void HTTPServerRequestCompleted::journalBefore(SignCommand command, const QString& signatureText,
                                               const QString& loadedText,
                                               const QString& loadedBytes) {
    switch (command) {
    case SignCommand::SignExternal:
        journal_.bareJournal(
            QStringLiteral("--- EUSignDataContinue(DataForCryptingPointer, DataForCryptingBytes)"));
        journal_.bareJournal(QStringLiteral("--- DataForCryptingPointer(TempStr)=") + loadedText);
        journal_.bareJournal(QStringLiteral("--- DataForCryptingBytes=") + loadedBytes);
        break;
    case SignCommand::UnSignExternal: {
        // The signature goes into WorkBuffer in the ANSI code page, at most kMaxData bytes.
        const auto bytes =
            std::min<qsizetype>(toAnsi(signatureText).size(), SigningEngine::kMaxData);
        journal_.writeJournal(QStringLiteral("DEBUG -> EUVerifyDataBegin() Data=") + signatureText);
        journal_.writeJournal(QStringLiteral("DEBUG -> EUVerifyDataBegin() Bytes=") +
                              QString::number(bytes));
        break;
    }
    case SignCommand::UnSignInternal:
        journal_.writeJournal(QStringLiteral("DEBUG -> EUVerifyDataInternal() SignedDataString=") +
                              signatureText);
        journal_.writeJournal(QStringLiteral("DEBUG -> EUVerifyDataInternal() Bytes=") +
                              loadedBytes);
        break;
    case SignCommand::SignInternal:
    case SignCommand::Unknown:
        break;
    }
}

CommandOutcome HTTPServerRequestCompleted::run(const CommandInput& input) {
    const QString& command = input.command;
    journal_.verboseJournal(QStringLiteral("HTTPServerRequestCompleted() Command=") + command);
    // These checks come before the engine is touched, so an incomplete request neither replaces
    // the loaded data nor tries the key.
    if (command.isEmpty())
        return failCheck(noCommandMessage());
    if (input.postData.isEmpty())
        return failCheck(noDataMessage());
    if (input.password.isEmpty())
        return failCheck(noPasswordMessage());

    journal_.writeJournal(QStringLiteral("Обработка команды ..."));
    if (journal_.verbose()) {
        journal_.bareJournal(QStringLiteral("POSTData=") + input.postData);
        journal_.bareJournal(QStringLiteral("POSTData2=") + input.postData2);
    }

    const SignCommand which = signCommandNamed(command);
    const QString uncoded =
        decodesPostData(which) ? base64LenientDecodeText(input.postData) : input.postData;
    if (journal_.verbose()) {
        journal_.writeJournal(QString());
        journal_.writeJournal(QStringLiteral("HTTPServerRequestCompleted() PostDataUncoded:"));
        journal_.writeJournal(uncoded);
    }

    engine_.LoadDataText(uncoded);
    // A lambda, so that the conversion from ANSI runs only when a verbose line needs it and reads
    // the buffer as it is at that moment. loadedBytes is a count taken once, right after loading.
    const auto loadedText = [this] { return fromAnsi(engine_.loadedData()); };
    const QString loadedBytes = QString::number(engine_.dataForCryptingBytes());
    if (journal_.verbose()) {
        journal_.bareJournal(QStringLiteral("PostDataUncoded=") + uncoded);
        journal_.bareJournal(QStringLiteral("DataForCryptingBytes=") + loadedBytes);
        journal_.bareJournal(QStringLiteral("PCharPointer=") + loadedText());
    }

    // Only KeyNotRead marks the key as refused. KeyNotReady says nothing about the password, so
    // its verdict keeps the default.
    switch (engine_.OpenKeyForRequest(input.password)) {
    case KeyOutcome::KeyNotRead: {
        CommandOutcome refused = failCheck(keyNotReadMessage());
        refused.key = KeyVerdict::Refused;
        return refused;
    }
    case KeyOutcome::KeyNotReady:
        return failCheck(keyNotReadyMessage());
    case KeyOutcome::KeyReady:
        break;
    }

    // What the command verifies: the second part as the signature, or the whole signed text
    // (the data buffer holds only kMaxData bytes of it).
    const QString& signatureText = which == SignCommand::UnSignExternal ? input.postData2 : uncoded;
    if (journal_.verbose())
        journalBefore(which, signatureText, loadedText(), loadedBytes);
    const SignCommandResult ran = runSignCommand(engine_, which, signatureText);
    const OperationResult& result = ran.outcome;
    // Stays empty for an unknown command and for a verification that failed.
    QString answer;
    switch (which) {
    case SignCommand::SignExternal:
    case SignCommand::SignInternal:
        answer = ran.signature;
        break;
    case SignCommand::UnSignExternal:
        // The operation stops at its first failing call; past EUVerifyDataBegin the data
        // was handed over.
        if (journal_.verbose() && result.failedCall != LibraryCall::VerifyDataBegin) {
            journal_.writeJournal(QStringLiteral("DEBUG -> EUVerifyDataContinue() Data=") +
                                  loadedText());
            journal_.writeJournal(QStringLiteral("DEBUG -> EUVerifyDataContinue() Bytes=") +
                                  loadedBytes);
        }
        if (result.ok) {
            journal_.verboseJournal(QStringLiteral("DEBUG -> EUVerifyDataContinue() Result=") +
                                    ran.signerInfo);
            answer = base64MimeEncodeText(ran.signerInfo);
        }
        break;
    case SignCommand::UnSignInternal:
        if (result.ok) {
            const QString text = fromAnsi(ran.data);
            // The length in front lets the reader cut the text from the signer info, which follows
            // with no separator. It counts UTF-16 units, not bytes: text abc with signer info X
            // becomes 3, CRLF, abcX, CRLF, and that whole string is then encoded.
            answer = base64MimeEncodeText(QString::number(text.size()) + QStringLiteral("\r\n") +
                                          text + ran.signerInfo + QStringLiteral("\r\n"));
        }
        break;
    case SignCommand::Unknown:
        break;
    }

    // The key has opened by now, so the verdict is Accepted even though the operation failed. The
    // message goes to the host, while the description is returned as the status.
    if (!result.ok) {
        host_.returnErrorMessageToServer(result.message, 0);
        return CommandOutcome{result.description, QString(), KeyVerdict::Accepted};
    }
    // The callback may be empty, and calling an empty std::function throws.
    if (setHttpStateCaption_)
        setHttpStateCaption_(QStringLiteral("Idle"));
    journal_.writeJournal(QStringLiteral("Команда ") + command + QStringLiteral(" обработана."));
    return CommandOutcome{QStringLiteral("OK"), answer, KeyVerdict::Accepted};
}

} // namespace quill
