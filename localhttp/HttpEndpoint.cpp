/*
 * Decides what each HTTP request gets back, from its head alone where possible and otherwise by
 * running a command on its body. An Exchange carries one request: onHeader() either settles the
 * answer or asks for the body, takeBusy() claims the endpoint, onBody() runs the executor, and
 * answer() hands out the result. Exchanges share the endpoint's busy flag, password back-off, web
 * guard and journal. Failures inside the handlers become error answers instead of reaching the
 * transport.
 */
#include "HttpEndpoint.h"

#include "AnsiCodec.h"
#include "Base64Mime.h"
#include "ContentType.h"
#include "Journal.h"

#include <algorithm>
#include <exception>

namespace quill {

namespace {

HttpAnswer answerOf(int status, const char* reason, std::string body = {}) {
    HttpAnswer answer;
    answer.status = status;
    answer.reason = reason;
    answer.body = std::move(body);
    return answer;
}

} // namespace

HttpAnswer busyAnswer() {
    return answerOf(204, "BUSY");
}
HttpAnswer oversizedAnswer() {
    return answerOf(205, "ERROR");
}
HttpAnswer emptyOkAnswer() {
    return answerOf(200, "OK");
}

HttpAnswer errorAnswer(const QString& text) {
    return answerOf(203, "ERROR", base64MimeEncodeText(text).toStdString());
}

// Built on errorAnswer, so the reason stays "ERROR" and the text stays in Base64; only the status
// changes, from 203 to 403.
HttpAnswer webRefusalAnswer() {
    HttpAnswer answer = errorAnswer(webRefusalMessage());
    answer.status = 403;
    return answer;
}

// Sets its own origin headers, because onHeader() returns a preflight before it fills
// allowedOrigin_; answer() therefore does not add a second pair. Vary tells caches that the answer
// differs by origin.
HttpAnswer preflightAnswer(const std::string& origin, bool privateNetwork) {
    HttpAnswer answer = emptyOkAnswer();
    answer.headers = {{"Access-Control-Allow-Origin", origin},
                      {"Access-Control-Allow-Methods", "POST, GET, HEAD"},
                      {"Access-Control-Allow-Headers", "Content-Type"},
                      {"Access-Control-Max-Age", "600"},
                      {"Vary", "Origin"}};
    if (privateNetwork)
        answer.headers.emplace_back("Access-Control-Allow-Private-Network", "true");
    return answer;
}

HttpAnswer commandAnswer(const CommandOutcome& outcome) {
    // The match is exact, and the answer text goes out as it is, without Base64. Any other status,
    // even an empty one, becomes the text of a 203.
    if (outcome.status == u"OK")
        return answerOf(200, "OK", outcome.answer.toStdString());
    return errorAnswer(outcome.status);
}

HttpEndpoint::HttpEndpoint(Journal& journal, CommandExecutor executor,
                           PasswordBackoff::Policy backoff, WebRequestGuard::Config web)
    : journal_(journal), executor_(std::move(executor)), backoff_(backoff), web_(std::move(web)) {}

HttpAnswer HttpEndpoint::refuseWebRequest(const CallerHeaders& caller) {
    // Every refused request gets the 403; only the journal line depends on whether the guard sees
    // a new burst, so a page that keeps retrying does not flood the journal.
    if (web_.refusalBeginsBurst(WebRequestGuard::Clock::now()))
        journal_.writeJournal(webRefusalJournalLine(caller));
    return webRefusalAnswer();
}

void HttpEndpoint::passwordVerdict(const std::string& address, KeyVerdict verdict) {
    if (verdict == KeyVerdict::Accepted) {
        backoff_.accepted(address);
        return;
    }
    // NotTried says nothing about the password, so it neither clears the count of failures nor
    // adds to it.
    if (verdict != KeyVerdict::Refused)
        return;
    int failures = 0;
    const auto step = backoff_.refused(address, PasswordBackoff::Clock::now(), &failures);
    // A zero step means there is nothing new to report. The count is divided by 1000 for the text,
    // so 1500 is journalled as 1.5 seconds.
    if (step.count() > 0)
        journal_.writeJournal(
            QStringLiteral("Неверный пароль ключа с адреса %1 %2 раз подряд: ответы этому адресу "
                           "задерживаются на %3 с")
                .arg(QString::fromStdString(address))
                .arg(failures)
                .arg(QString::number(double(step.count()) / 1000.0)));
}

void HttpEndpoint::journalAnswer(const HttpAnswer& answer) {
    journal_.writeJournal(QStringLiteral("AResponseInfo.ResponseNo  =") +
                          QString::number(answer.status));
    journal_.writeJournal(QStringLiteral("AResponseInfo.ResponseText=") +
                          QString::fromStdString(answer.reason));
}

HttpAnswer HttpEndpoint::HTTPServerCommandOther(const QString& method) {
    journal_.bareJournal(QStringLiteral("HTTPServerCommandOther(): Command=") + method);
    HttpAnswer answer = errorAnswer(QStringLiteral("Unknown command) : ") + method);
    journalAnswer(answer);
    return answer;
}

HttpAnswer HttpEndpoint::HTTPServerCommandError(const QString& message) {
    journal_.bareJournal(QStringLiteral("HTTPServerCommandError(): Message=") + message);
    HttpAnswer answer = errorAnswer(QStringLiteral("HTTPServerCommandError() : ") + message);
    journalAnswer(answer);
    return answer;
}

void HttpEndpoint::HTTPServerException(const QString& message) {
    journal_.bareJournal(QStringLiteral("HTTPServerException(): Message=") + message);
}

void HttpEndpoint::HTTPServerListenException(const QString& message) {
    journal_.bareJournal(QStringLiteral("HTTPServerListenException(): Message=") + message);
}

void HttpEndpoint::HTTPServerStatus(const QString& statusText) {
    journal_.bareJournal(QStringLiteral("HTTPServerStatus(): AStatusText=") + statusText);
}

// method_ and backoffKey_ read head_, not the parameter, which has been moved from by then. This
// relies on head_ being declared before both.
HttpEndpoint::Exchange::Exchange(HttpEndpoint& endpoint, RequestHead head)
    : endpoint_(endpoint), head_(std::move(head)),
      method_(QString::fromLatin1(head_.method).toUpper()), backoffKey_(head_.peer) {}

bool HttpEndpoint::Exchange::onHeader() {
    try {
        // Web pages are turned away before anything else: no busy flag, no password, no
        // back-off, not even a verbose journal line.
        const WebRequestGuard::Verdict web = endpoint_.web_.judge(head_.caller);
        if (web.kind == WebRequestGuard::Kind::Refused) {
            answer_ = endpoint_.refuseWebRequest(head_.caller);
            return false;
        }
        if (web.kind == WebRequestGuard::Kind::AllowedOrigin) {
            // Only a listed origin gets a preflight answer; OPTIONS from a caller that is not a
            // web page falls through to HTTPServerCommandOther and its 203.
            if (method_ == u"OPTIONS") {
                answer_ = preflightAnswer(web.origin, head_.caller.privateNetwork);
                return false;
            }
            allowedOrigin_ = web.origin;
            backoffKey_ = head_.peer + " (Origin " + web.origin + ")";
        }
        if (method_ == u"GET" || method_ == u"HEAD" || method_ == u"POST")
            commandGetHeader();
        else
            answer_ = endpoint_.HTTPServerCommandOther(method_);
    } catch (const std::exception& e) {
        fail(QString::fromUtf8(e.what()));
    } catch (...) {
        fail(QStringLiteral("unknown exception"));
    }
    // True only after commandGetHeader() accepted a POST with a body; fail() clears it, so an
    // exception also ends in a final answer.
    return wantsBody_;
}

HttpAnswer HttpEndpoint::Exchange::answer() const {
    // The headers go on a copy, so calling this twice does not double them. Busy and error answers
    // get them too, since without them the browser would hide the answer from the page.
    HttpAnswer answer = answer_;
    if (!allowedOrigin_.empty()) {
        answer.headers.emplace_back("Access-Control-Allow-Origin", allowedOrigin_);
        answer.headers.emplace_back("Vary", "Origin");
    }
    return answer;
}

std::size_t HttpEndpoint::Exchange::bodyBytes() const {
    // wantsBody_ is set only for lengths from 1 to kMaxBodyBytes, so the -1 of an absent
    // Content-Length never reaches the cast.
    return wantsBody_ ? static_cast<std::size_t>(head_.contentLength) : 0;
}

bool HttpEndpoint::Exchange::takeBusy() {
    if (!wantsBody_)
        return false;
    if (busy_.holds())
        return true;
    // When another request has the flag, the new guard is empty, and destroying it does not clear
    // that request's flag.
    busy_ = BusyGuard(endpoint_.busy_);
    if (busy_.holds())
        return true;
    // Makes the busy answer final: a later onBody() returns at once and leaves it in place.
    wantsBody_ = false;
    answerBusy();
    return false;
}

void HttpEndpoint::Exchange::answerBusy() {
    endpoint_.journal_.verboseJournal(QStringLiteral("HTTPServerCommandGet() SERVICE BUSY"));
    answer_ = busyAnswer();
}

void HttpEndpoint::Exchange::onBody(std::string_view body) {
    if (!takeBusy())
        return;
    // Cleared before the command runs, so a second onBody() cannot run it again.
    wantsBody_ = false;
    try {
        commandGetBody(body);
    } catch (const std::exception& e) {
        fail(QString::fromUtf8(e.what()));
    } catch (...) {
        fail(QStringLiteral("unknown exception"));
    }
    // Before the flag is free: the next command of this address sees its wait.
    endpoint_.passwordVerdict(backoffKey_, verdict_);
    busy_.release();
}

// Replaces whatever answer was prepared so far, such as the empty 200 set before the body was
// read.
void HttpEndpoint::Exchange::fail(const QString& message) {
    busy_.release();
    wantsBody_ = false;
    answer_ = endpoint_.HTTPServerCommandError(message);
}

// HTTPServerCommandGet, up to the reading of the body.
void HttpEndpoint::Exchange::commandGetHeader() {
    Journal& journal = endpoint_.journal_;
    const QString document = documentOf(head_.target);
    if (journal.verbose()) {
        const ContentType contentType = parseContentType(head_.contentType);
        journal.writeJournal(QStringLiteral("HTTPServerCommandGet() start"));
        journal.writeJournal(QStringLiteral("ARequestInfo.Command=") + method_);
        journal.writeJournal(QStringLiteral("ARequestInfo.Document=") + document);
        journal.writeJournal(QStringLiteral("ARequestInfo.ContentLength=") +
                             QString::number(head_.contentLength));
        journal.writeJournal(QStringLiteral("ARequestInfo.ContentType=") + contentType.type);
        journal.writeJournal(QStringLiteral("ARequestInfo.CharSet=") + contentType.charset);
    }
    // Only a look, which claims nothing: it spares the client sending a body while a command runs.
    // The flag can still be taken by another request before this body is in, so takeBusy() tests
    // again.
    if (endpoint_.busy_.isSet())
        return answerBusy();
    // Judged by the announced length, before a body byte is read; a length of exactly
    // kMaxBodyBytes passes.
    if (head_.contentLength > kMaxBodyBytes) {
        journal.verboseJournal(
            QStringLiteral("HTTPServerCommandGet() ARequestInfo.ContentLength=") +
            QString::number(head_.contentLength) + QStringLiteral(" - oversized data."));
        answer_ = oversizedAnswer();
        return;
    }
    values_ = requestValuesOf(document, queryParameters(queryOf(head_.target)));
    // Stays the answer for GET, HEAD and a POST whose Content-Length is 0 or absent (-1). For a
    // POST with a body, commandGetBody() replaces it.
    answer_ = emptyOkAnswer();
    // A body to execute takes the flag once it is all in: a client that stalls while
    // sending it holds nobody up.
    if (method_ == u"POST" && head_.contentLength > 0) {
        wantsBody_ = true;
        return;
    }
    // Nothing runs; the flag is still taken and freed in one step, as a command would.
    busy_ = BusyGuard(endpoint_.busy_);
    // Another request may have taken the flag since the look above, and then the empty 200 gives
    // way to the busy answer.
    if (!busy_.holds())
        return answerBusy();
    busy_.release();
}

// HTTPServerCommandGet, from the body on.
void HttpEndpoint::Exchange::commandGetBody(std::string_view body) {
    Journal& journal = endpoint_.journal_;
    BodyBuffer buffer;
    fillBodyBuffer(buffer, body);
    const QString bodyText = bodyTextOf(buffer);
    journal.verboseJournal(QStringLiteral("HTTPServerCommandGet() PostData:"));
    journal.verboseJournal(bodyText);

    // Splits the decoded text, not the received bytes, using the dataLength that came with the
    // request values from the header step.
    splitPostData(bodyText, values_.dataLength, &values_.postData, &values_.postData2);
    if (journal.verbose()) {
        journal.writeJournal(QString());
        journal.writeJournal(QStringLiteral("HTTPServerCommandGet() DataLength=") +
                             QString::number(values_.dataLength));
        journal.writeJournal(QStringLiteral("HTTPServerCommandGet() truncated PostData:"));
        journal.writeJournal(values_.postData);
        journal.writeJournal(QString());
        journal.writeJournal(QStringLiteral("HTTPServerCommandGet() PostData2:"));
        journal.writeJournal(values_.postData2);
    }
    const CommandOutcome outcome = endpoint_.executor_(
        CommandInput{values_.command, values_.password, values_.postData, values_.postData2});
    // Reached only when the executor returns. If it throws, the verdict stays NotTried and the
    // back-off count is left as it was.
    verdict_ = outcome.key;
    answer_ = commandAnswer(outcome);
}

} // namespace quill
