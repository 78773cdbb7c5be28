// The server's commands: the reply handling, the signing command with its result post, the
// closing steps with the server's parameters, and the error report. A post's answer is
// handled like a poll's before the post's own steps run, so a command the answer carries is
// signed and posted first; each step that ends later carries what must follow it.
#include "ExchangeChannel.h"

#include "AnsiCodec.h"
#include "Journal.h"

#include <QPointer>

namespace quill::exchange {

namespace {

// Message line text for a failed signing; the detailed cause goes to the journal, or to the
// server.
const QString kSignatureError = QStringLiteral("Ошибка при формировании электронной подписи");
const QString kOutdated = QStringLiteral("Программа устарела. Скачайте новую версию с сайта ВЛТ");

} // namespace

// Without an available key the message line keeps what it showed before.
void ExchangeChannel::showKeyOwner() {
    if (signer_.keyAvailable())
        host_.setMessageLine(signer_.keyOwnerMessage(), false);
}

// Exactly one path takes `then`. A signing command carries it off and this method returns at once,
// so the closing steps wait for the result post; every other reply runs them here and finishes
// before returning.
void ExchangeChannel::DoHTTPExchangeRequestCompleted(const QString& body, Then then) {
    // Only the masked copy may reach the journal, because the third line of a signing command is
    // the key password.
    host_.journal().verboseJournal(QStringLiteral("DoHTTPExchangeRequestCompleted() BODY=") +
                                   bodyForJournal(body));
    // Kept in a member because executeForSigning() and closingSteps() read it later. Handling
    // another reply replaces it, so nothing should rely on these lines after a post has been
    // answered.
    replyLines_ = splitReplyLines(body);
    // An empty reply is taken as "nothing to do": the channel must not stay waiting.
    if (classifyReply(replyLines_) == ReplyKind::ForSigning) {
        executeForSigning(std::move(then));
        return;
    }
    showKeyOwner();
    if (classifyReply(replyLines_) == ReplyKind::NotRegistered) {
        Journal& j = host_.journal();
        j.writeJournal(QString());
        j.writeJournal(QStringLiteral("Ключ № ") + signer_.keySerial());
        j.writeJournal(QStringLiteral("выданный на имя ") + signer_.keyOwner());
        j.writeJournal(QStringLiteral(
            "не зарегистрирован в группе учета контейнерного терминала ООО \"ВЛТ\"."));
        j.writeJournal(QStringLiteral("Обратитесь в группу учета для регистрации данного ключа."));
        host_.stopService();
        host_.showNotRegistered();
    }
    // Reached after NOTREGISTERED as well. Such a reply holds no Idle parameters, so only the
    // state word can change there.
    closingSteps();
    finish(then);
}

void ExchangeChannel::executeForSigning(Then then) {
    if (replyLines_.size() < 3 || replyLines_.at(2).isEmpty()) {
        ReturnErrorMessageToServer(QStringLiteral("Недостаточно данных в команде FORSIGNING"), 0,
                                   std::move(then));
        return;
    }
    const QString data = replyLines_.at(1);
    const QString password = replyLines_.at(2);
    host_.journal().writeJournal(QStringLiteral("Обработка команды от сервера ВЛТ..."));
    // Begun before the signer is called, so that the pair with stepEnded() stays in order even if
    // the callback runs at once.
    stepStarted();
    signer_.signForRequest(data, password,
                           [this, alive = QPointer(this), then](const RequestSigner::Outcome& o) {
                               // The pointer is null once the channel is destroyed; then no member
                               // may be touched and `then` is dropped.
                               if (!alive)
                                   return;
                               // This must come before stepEnded(): a post started inside begins
                               // its own step first, so there is no moment between signing and
                               // posting with no step open.
                               signedForRequest(o, then);
                               stepEnded();
                           });
}

// Each branch hands `then` on once, through finish(), the error report or the result post. A new
// branch must do the same, or what waits behind the command never runs.
void ExchangeChannel::signedForRequest(const RequestSigner::Outcome& outcome, Then then) {
    // A close that gave the command up sends nothing more. A stop does not: the command was
    // taken while the service ran, and the server gets its answer.
    if (givenUp_) {
        finish(then);
        return;
    }
    // With no read failure to report, an unopened key ends the command without telling the server
    // anything.
    if (!outcome.keyOpened) {
        if (outcome.readFailure)
            ReturnErrorMessageToServer(outcome.readFailure->text, outcome.readFailure->code,
                                       std::move(then));
        else
            finish(then);
        return;
    }
    const RequestSigner::Signature& signature = outcome.signature;
    if (!signature.ok) {
        ReturnErrorMessageToServer(signature.errorMessage, 0, std::move(then));
        return;
    }
    Journal& j = host_.journal();
    const QString url = address(RequestKind::ResultPost);
    j.verboseJournal(QString());
    j.verboseJournal(QStringLiteral("EUSign DATA RAW=") + QString::fromLatin1(signature.text));
    const QByteArray body = resultBody(signature.text);
    j.verboseJournal(QString());
    j.verboseJournal(QStringLiteral("EUSign DATA TBase64Encoding() =") + QString::fromLatin1(body));
    // An empty response means the request got no HTTP answer; post() has already reported that
    // failure, so only finish() is left. A status other than 200 is reported here and skips the
    // closing steps.
    post(RequestKind::ResultPost, url, body, [this, then](const std::optional<Response>& response) {
        Journal& journal = host_.journal();
        if (response) {
            journal.verboseJournal(QStringLiteral("HTTPResponce.StatusText=") +
                                   response->statusText + QStringLiteral(" CharSet=") +
                                   response->charset);
            if (response->statusCode != 200) {
                networkFailure(kExchangeError + serverText() +
                               QStringLiteral(" при отправке данных: ") + response->statusText);
            } else {
                // The road keeps one command; its name is the one the journal line shows.
                journal.writeJournal(QStringLiteral("Команда FORSIGNING обработана."));
                showKeyOwner();
                closingSteps();
            }
        }
        finish(then);
    });
}

// The order on return is fixed: the kind leaves postsOut_, the answer is handled, then `returned`
// runs and the step ends.
void ExchangeChannel::post(RequestKind kind, const QString& url, const QByteArray& body,
                           std::function<void(const std::optional<Response>&)> returned) {
    postsOut_.append(kind);
    stepStarted();
    client_.post(
        url, body, [this, kind, returned = std::move(returned)](const RequestOutcome& outcome) {
            postsOut_.removeOne(kind);
            // The response is copied because `outcome` lives only as long as the client's
            // callback, while `back` may run after a further signing command.
            Then back = [this, returned, response = outcome.response] {
                returned(response);
                stepEnded();
            };
            if (outcome.response) {
                NMHTTPClientRequestCompleted(*outcome.response, std::move(back));
            } else {
                NMHTTPClientRequestError(outcome.failure.text, outcome.failure.unreachable);
                back();
            }
        });
}

void ExchangeChannel::closingSteps() {
    // A stop under way keeps its state word; writing Idle over it would lose the stop.
    if (host_.stateWord() != kStopNetworkExchange)
        host_.setStateWord(kIdle);
    const std::optional<IdleParameters> p = idleParameters(replyLines_);
    if (!p)
        return;
    // 0 stands for a missing or unusable value. Equal values are skipped too, so a server that
    // repeats its parameters in each reply does not set the timer again.
    if (p->checkInterval != 0 && p->checkInterval != host_.timerInterval())
        host_.setCheckInterval(p->checkInterval);
    if (p->serverErrorInterval != 0 && p->serverErrorInterval != host_.serverErrorInterval())
        host_.setServerErrorInterval(p->serverErrorInterval);
    // The client reads this time-out when it sends, so requests already out keep the old one.
    if (p->responseTimeout != 0 && p->responseTimeout != client_.responseTimeout()) {
        client_.setResponseTimeout(p->responseTimeout);
        host_.responseTimeoutChanged(p->responseTimeout);
    }
    if (versionIsNewer(p->updateVersionWarning))
        host_.setMessageLine(QStringLiteral("Требуется обновить программу с сайта ВЛТ"), false);
    // Being below the minimum stops the service, while the warning above only shows a message. If
    // both apply, this message is set last.
    if (versionIsNewer(p->minimumAllowedVersion)) {
        host_.journal().writeJournal(kOutdated);
        host_.stopService();
        host_.setMessageLine(kOutdated, true);
    }
}

void ExchangeChannel::ReturnErrorMessageToServer(const QString& message, quint32 code, Then then) {
    Journal& j = host_.journal();
    // In this mode nothing is posted: the message goes to the journal unchanged, even for the
    // wrong-password code.
    if (host_.httpServerMode()) {
        j.writeJournal(message);
        host_.setMessageLine(kSignatureError, true);
        finish(then);
        return;
    }
    // What the server is told may differ from what the journal shows: a wrong password is sent as
    // a fixed text.
    QString sent = message;
    if (code == kWrongPasswordCode) {
        j.writeJournal(QStringLiteral("В поступившем запросе на формирование электронной подписи"));
        j.writeJournal(QStringLiteral(
            "для передаваемого в ООО \"ВЛТ\" документа был указан неверный пароль."));
        j.writeJournal(QStringLiteral("Проверьте соответствие пароля введенного Вами"));
        j.writeJournal(
            QStringLiteral("на Вашем мобильном устройстве или компьютере данному ключу:"));
        j.writeJournal(keyInfoText_);
        host_.setMessageLine(QStringLiteral("При подписи на портале был указан неверный пароль"),
                             true);
        sent = wrongPasswordServerMessage();
    } else {
        j.writeJournal(message);
        host_.setMessageLine(kSignatureError, true);
    }
    // The member now holds the outgoing report instead of the reply. Its first line is "ERROR",
    // which classifies as Other, so no parameters can be read from it.
    replyLines_ = errorReportLines(sent);
    const QString url = address(RequestKind::ErrorReport);
    applyProxy();
    const QString body = errorReportBody(replyLines_);
    j.verboseJournal(QStringLiteral("ReturnErrorMessageToServer() : HTTP POST=") + url);
    j.verboseJournal(QStringLiteral("ReturnErrorMessageToServer() : BODY DATA=") + body);
    post(RequestKind::ErrorReport, url, toAnsi(body),
         [this, then](const std::optional<Response>& response) {
             // Cleared whether or not an answer came, so that neither the report nor the answer's
             // lines are taken for a current reply later.
             replyLines_.clear();
             if (response) {
                 host_.journal().verboseJournal(
                     QStringLiteral("ReturnErrorMessageToServer() : HTTPResponce.StatusText=") +
                     response->statusText + QStringLiteral(" CharSet=") + response->charset);
                 if (response->statusCode != 200) {
                     networkFailure(kExchangeError + serverText() +
                                    QStringLiteral(" при отправке сообщения об ошибке: ") +
                                    response->statusText);
                     host_.setMessageLine(QStringLiteral("Ошибка обмена данными с сервером ВЛТ ") +
                                              serverText(),
                                          true);
                 }
             }
             finish(then);
         });
}

} // namespace quill::exchange
