/*
 * Builds the local HTTP road and reports how the listen went. The command is made first, then the
 * endpoint that owns it, then the server that listens on top of the endpoint. A failure becomes
 * one text for the journal, the log and the caller.
 */
#include "HttpRoad.h"

#include "HttpEndpoint.h"
#include "Journal.h"
#include "ListenFailure.h"
#include "LocalHttpServer.h"
#include "RequestCompleted.h"

namespace quill {

HttpRoad::HttpRoad(SigningEngine& engine, KeyAccessHost& host, Journal& journal,
                   std::function<void(const QString&)> showStateWord)
    : engine_(engine), host_(host), journal_(journal), showStateWord_(std::move(showStateWord)) {}

HttpRoad::~HttpRoad() {
    stop();
}

QString HttpRoad::start(const HttpServerConfig& config) {
    WebRequestGuard::Config web;
    web.allowedOrigins = config.allowedOrigins;
    web.serverAddress = config.address;
    CommandExecutor command = HTTPServerRequestCompleted(engine_, host_, journal_, showStateWord_);
    // runOnEngine is copied here, so it has to be set before start; a later change does not reach
    // this endpoint's commands.
    if (runOnEngine)
        command = [command, run = runOnEngine](const CommandInput& input) {
            // Both are captured by reference, so run must not return before the command has
            // finished.
            return run([&] { return command(input); });
        };
    endpoint_ = std::make_unique<HttpEndpoint>(journal_, std::move(command),
                                               PasswordBackoff::Policy{}, web);
    const WebRequestGuard& guard = endpoint_->webGuard();
    if (!guard.ignoredOrigins().isEmpty())
        journal_.writeJournal(
            QStringLiteral("HTTP Allowed Origins: не источники веб-страниц, пропущены: ") +
            guard.ignoredOrigins().join(u' '));
    if (!guard.allowedOrigins().isEmpty())
        journal_.writeJournal(
            QStringLiteral("HTTP Allowed Origins: запросы принимаются от веб-страниц ") +
            guard.allowedOrigins().join(u' '));
    QString why;
    int systemError = 0;
    // An out-of-range port never reaches the cast to quint16, which would turn 65616 into 80 and
    // listen there. The error number then stays 0 and goes unused, as the text is chosen by the
    // range flag.
    if (!config.portOutOfRange) {
        server_ = std::make_unique<LocalHttpServer>(*endpoint_);
        if (server_->start(static_cast<quint16>(config.port), &why, config.address, &systemError))
            return QString(); // the server's own status line tells the journal
    }
    // The port is the one tried: 80 for a word that is no number.
    const QString text =
        listenFailureText(QString::number(config.port), config.portOutOfRange, systemError, why);
    journal_.writeJournal(text);
    // Run as a background unit nobody sees the window; its log is stderr.
    qWarning("quillbox: %s", qPrintable(text));
    return text;
}

void HttpRoad::stop() {
    if (server_)
        server_->stop();
}

quint16 HttpRoad::port() const {
    return server_ ? server_->port() : 0;
}

} // namespace quill
