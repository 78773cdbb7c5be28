// Three of the four roads start and stop here: the exchange server (the start/stop button and
// the data exchange switch), the exchange folder (its switch) and the local HTTP server
// (HTTP-server mode, started once at start-up; put together in HttpRoad.cpp). Closing stops
// them before the library goes down. The fourth, the manual panel (one signature per click,
// nothing left running), starts in ManualPanelController.cpp.
#include "ExchangeProtocol.h"
#include "HttpRoad.h"
#include "Journal.h"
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
    // the watch cannot see into (network shares) and for a watch lost with its folder.
    folder_->watchFolder([this] { FileExchangeTimerTimer(); });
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
    httpRoad_ = std::make_unique<HttpRoad>(*engine_, *this, journal_, [this](const QString& c) {
        windowQueue_.run([this, c] { setStateWord(c); });
    });
    return httpRoad_->start(config);
}

void ServiceController::stopHttpServer() {
    if (httpRoad_)
        httpRoad_->stop();
}

quint16 ServiceController::httpServerPort() const {
    return httpRoad_ ? httpRoad_->port() : 0;
}

} // namespace quill
