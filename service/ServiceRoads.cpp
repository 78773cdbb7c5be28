// Three of the four roads start and stop here: the exchange server (the start/stop button and
// the data exchange switch), the exchange folder (its switch) and the local HTTP server
// (HTTP-server mode, started once at start-up). Closing stops them before the library goes
// down. The fourth, the manual panel (one signature per click, nothing left running), starts
// in ManualPanelController.cpp.
#include "ExchangeProtocol.h"
#include "HttpEndpoint.h"
#include "Journal.h"
#include "ListenFailure.h"
#include "LocalHttpServer.h"
#include "RequestCompleted.h"
#include "ServiceController.h"
#include "WindowThreadQueue.h"

#include <QScopeGuard>
#include <QTimer>

namespace quill {

// --- exchange server ---

void ServiceController::ONOFFButtonClick() {
    // Pending messages are processed below; a queued second click must not start a
    // second read inside the first.
    if (inOnOff_)
        return;
    inOnOff_ = true;
    const auto leave = qScopeGuard([this] { inOnOff_ = false; });

    if (!running() && !keyAvailable()) {
        if (!readKeyWithCaptions())
            return;
    }
    if (running())
        commandTimer_->stop();
    else
        commandTimer_->start();
    if (running() && !dataExchange_)
        setDataExchange(true);
    if (running()) {
        state_.SkipTimerEventOnNetworkErrorCounter = 0; // the pause after errors starts anew
        setStateWord(exchange::kIdle);
    }
    if (!dataExchange_ || !running())
        SendHTTPStop();
    view_.showKeyState();
}

void ServiceController::setDataExchange(bool on) {
    if (on == dataExchange_)
        return;
    dataExchange_ = on;
    view_.showSwitches(dataExchange_, fileExchangeOn_.load());
    dataExchangeChanged();
}

void ServiceController::dataExchangeChanged() {
    if (dataExchange_) {
        if (!keyAvailable()) {
            if (!readKeyWithCaptions())
                return;
        }
        setStateWord(exchange::kIdle);
        view_.paintNow();
    } else {
        SendHTTPStop();
    }
    if (keyAvailable())
        view_.showKeyOwnerMessage();
    // A failed key read above may have switched it off meanwhile.
    const bool checked = dataExchange_;
    if (checked && !running()) {
        commandTimer_->start();
        view_.showKeyState();
    } else if (!checked && running()) {
        commandTimer_->stop();
        view_.showKeyState();
    }
}

void ServiceController::StopService() {
    commandTimer_->stop();
    setDataExchange(false); // runs its handler when it was on
    view_.showKeyState();
    SendHTTPStop();
}

void ServiceController::FormCloseQuery() {
    view_.saveSettings();
    StopService();
    // The stop notices must reach the server before the process ends.
    exchange_->waitForStopNotices();
}

void ServiceController::FormClose() {
    // The server's workers use the engine; they end before the library goes down.
    stopHttpServer();
    engine_->freeOwnerInfo();
    engine_->finalizeLibrary();
}

// --- exchange folder ---

void ServiceController::setFileExchange(bool on) {
    if (on == fileExchangeOn_.load())
        return;
    fileExchangeOn_.store(on);
    view_.showSwitches(dataExchange_, on);
    fileExchangeChanged();
}

void ServiceController::fileExchangeChanged() {
    if (!fileExchangeOn_.load()) {
        fileExchangeTimer_->stop();
        folder_->watchFolder(nullptr);
        return;
    }
    // A request file that is complete starts a scan at once; the timer stays for folders
    // the watch cannot see into (network shares) and for a watch lost with its folder. A
    // post to the exchange server, which holds the timer, holds these scans as well.
    folder_->watchFolder([this] {
        if (!fileExchangeTimer_->signalsBlocked())
            FileExchangeTimerTimer();
    });
    fileExchangeTimer_->start();
}

void ServiceController::FileExchangeTimerTimer() {
    // A scan that lets events through (a key read paints first) must not start another one
    // over the same request file.
    if (!fileExchangeOn_.load() || scanning_)
        return;
    scanning_ = true;
    folder_->ProcessExchangeFolder();
    scanning_ = false;
}

// --- local HTTP server ---

QString ServiceController::startHttpServer(const HttpServerConfig& config) {
    httpServerMode_ = true;
    WebRequestGuard::Config web;
    web.allowedOrigins = config.allowedOrigins;
    web.serverAddress = config.address;
    httpEndpoint_ = std::make_unique<HttpEndpoint>(
        journal_,
        HTTPServerRequestCompleted(
            *engine_, *this, journal_,
            [this](const QString& c) { windowQueue_.run([this, c] { setStateWord(c); }); }),
        PasswordBackoff::Policy{}, web);
    const WebRequestGuard& guard = httpEndpoint_->webGuard();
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
    if (!config.portOutOfRange) {
        httpServer_ = std::make_unique<LocalHttpServer>(*httpEndpoint_);
        if (httpServer_->start(static_cast<quint16>(config.port), &why, config.address,
                               &systemError))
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

void ServiceController::stopHttpServer() {
    if (httpServer_)
        httpServer_->stop();
}

quint16 ServiceController::httpServerPort() const {
    return httpServer_ ? httpServer_->port() : 0;
}

} // namespace quill
