// What the engine and the two roads ask of the program: answered from the service's own
// state (what the user chose comes in through the setters), or told to the view on the
// window's thread.
#include "ServiceController.h"
#include "WindowThreadQueue.h"

namespace quill {

// --- KeyAccessHost: from any thread ---

void ServiceController::setMessageLine(const QString& text, bool red) {
    windowQueue_.run([this, text, red] { view_.showMessageLine(text, red); });
}

void ServiceController::stopService() {
    windowQueue_.run([this] { StopService(); });
}

void ServiceController::returnErrorMessageToServer(const QString& text, quint32 code) {
    // The road decides: in HTTP-server mode only the journal and the message line tell.
    windowQueue_.run([this, text, code] { exchange_->ReturnErrorMessageToServer(text, code); });
}

void ServiceController::userChosen(int index) {
    windowQueue_.run([this, index] {
        if (users_.currentUser() != index)
            users_.setCurrentUser(index);
        users_.setTypedPassword(users_.userPassword(index));
    });
}

KeyLocation ServiceController::keyLocation() const {
    std::lock_guard lock(locationMutex_);
    return location_;
}

void ServiceController::setKeyLocation(const KeyLocation& location) {
    std::lock_guard lock(locationMutex_);
    location_ = location;
}

// --- FolderHost ---

bool ServiceController::fileExchangeActive() const {
    return fileExchangeOn_.load();
}

QString ServiceController::exchangeFolderText() const {
    return exchangeFolder_;
}

void ServiceController::switchFileExchangeOff() {
    setFileExchange(false); // its handler stops the timer and the watch
}

void ServiceController::showKeyState() {
    view_.showKeyState();
}

void ServiceController::showExchangeFolderSetting() {
    view_.showExchangeFolderSetting();
}

bool ServiceController::passwordEditEmpty() const {
    return users_.typedPassword().isEmpty();
}

// --- ChannelHost ---

void ServiceController::setStateWord(const QString& word) {
    stateWord_ = word;
    view_.showStateWord(word);
}

void ServiceController::setServerLabel(const QString& text) {
    view_.showServerLabel(text);
}

void ServiceController::showServiceState() {
    view_.showServiceState();
}

void ServiceController::showNotRegistered() {
    view_.showNotRegistered();
}

bool ServiceController::exchangeChecked() const {
    return dataExchange_;
}

bool ServiceController::developerMode() const {
    return developerMode_;
}

bool ServiceController::httpServerMode() const {
    return httpServerMode_;
}

QString ServiceController::storedServer(bool developer, int slot) const {
    if (slot < 1 || slot > ProgramState::kServerSlots)
        return QString();
    return developer ? state_.developerServers[slot] : state_.normalServers[slot];
}

exchange::ProxyChoice ServiceController::proxyChoice() const {
    return proxy_;
}

int ServiceController::timerInterval() const {
    return pollingInterval_;
}

void ServiceController::setCheckInterval(int ms) {
    setPollingInterval(ms);
    view_.showPollingInterval(ms);
}

void ServiceController::setServerErrorInterval(int ms) {
    serverErrorInterval_ = ms;
    view_.keepServerErrorInterval(ms);
}

void ServiceController::responseTimeoutChanged(int ms) {
    view_.keepResponseTimeout(ms);
}

} // namespace quill
