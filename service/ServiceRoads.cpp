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

#include <QTimer>

namespace quill {

// --- exchange server ---

void ServiceController::ONOFFButtonClick() {
    // A click while its key read runs is the same click.
    if (inOnOff_)
        return;
    if (!running() && !keyAvailable()) {
        inOnOff_ = true;
        readKeyWithCaptions([this](bool ready) {
            inOnOff_ = false;
            if (ready)
                finishOnOff();
        });
        return;
    }
    finishOnOff();
}

void ServiceController::finishOnOff() {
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
    if (!dataExchange_) {
        SendHTTPStop();
        dataExchangeGoesOn();
        return;
    }
    if (keyAvailable()) {
        setStateWord(exchange::kIdle);
        view_.paintNow();
        dataExchangeGoesOn();
        return;
    }
    readKeyWithCaptions([this](bool ready) {
        if (!ready)
            return;
        setStateWord(exchange::kIdle);
        view_.paintNow();
        dataExchangeGoesOn();
    });
}

void ServiceController::dataExchangeGoesOn() {
    if (keyAvailable())
        view_.showKeyOwnerMessage();
    // A failed key read, or the user meanwhile, may have switched it off.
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
    // The server's workers use the engine; they end before the library goes down, and so
    // does the engine's worker.
    stopHttpServer();
    worker_->stop();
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
    // One scan at a time: while one waits for the engine or runs, the ticks pass.
    if (!fileExchangeOn_.load() || scanning_)
        return;
    const QString folder = exchangeFolder_;
    if (!folder_->acceptFolder(folder))
        return;
    folder_->follow(folder);
    scanning_ = true;
    submit<bool>(
        EngineJob::FolderRequest,
        [this, folder] {
            folder_->scan(folder);
            return true;
        },
        [this](bool) { scanning_ = false; });
}

// --- local HTTP server ---

QString ServiceController::startHttpServer(const HttpServerConfig& config) {
    httpServerMode_ = true;
    httpRoad_ = std::make_unique<HttpRoad>(*engine_, *this, journal_, [this](const QString& c) {
        windowQueue_.run([this, c] { setStateWord(c); });
    });
    // The commands run on the engine's worker, one worker for every road; the command
    // thread waits for each, so that the road's busy answers stay as they are.
    httpRoad_->runOnEngine = [this](const std::function<CommandOutcome()>& command) {
        return worker_->run<CommandOutcome>(EngineJob::HttpCommand, command);
    };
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
