// What the engine and the two roads ask of the program: answered from the service's own
// state, or handed to the view on the window's thread.
#include "ServiceController.h"
#include "WindowThreadQueue.h"

#include <QTimer>

namespace quill {

// --- KeyAccessHost: the first five from any thread ---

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

void ServiceController::writeTextFile(const QString& text) {
    folder_->WriteTextFile(text);
}

KeyLocation ServiceController::keyLocation() const {
    std::lock_guard lock(locationMutex_);
    return location_;
}

void ServiceController::setKeyLocation(const KeyLocation& location) {
    std::lock_guard lock(locationMutex_);
    location_ = location;
}

int ServiceController::userCount() const {
    return view_.userCount();
}

QString ServiceController::userPassword(int index) const {
    return view_.userPassword(index);
}

int ServiceController::currentUser() const {
    return view_.currentUser();
}

void ServiceController::setCurrentUser(int index) {
    view_.setCurrentUser(index);
}

QString ServiceController::passwordEditText() const {
    return view_.passwordEditText();
}

void ServiceController::setPasswordEditText(const QString& text) {
    view_.setPasswordEditText(text);
}

// --- FolderHost ---

bool ServiceController::fileExchangeActive() const {
    return fileExchangeOn_.load();
}

QString ServiceController::exchangeFolderText() const {
    return view_.exchangeFolderText();
}

void ServiceController::switchFileExchangeOff() {
    view_.setFileExchangeChecked(false); // its handler stops the timer
    fileExchangeTimer_->stop();
}

void ServiceController::showKeyState() {
    view_.showKeyState();
}

void ServiceController::showExchangeFolderSetting() {
    view_.showExchangeFolderSetting();
}

bool ServiceController::passwordEditEmpty() const {
    return view_.passwordEditText().isEmpty();
}

// --- ChannelHost ---

QString ServiceController::stateWord() const {
    return view_.stateWord();
}

void ServiceController::setStateWord(const QString& word) {
    view_.setStateWord(word);
}

void ServiceController::setServerLabel(const QString& text) {
    view_.setServerLabel(text);
}

void ServiceController::showServiceState() {
    view_.showServiceState();
}

void ServiceController::showNotRegistered() {
    view_.showNotRegistered();
}

bool ServiceController::exchangeChecked() const {
    return view_.exchangeChecked();
}

bool ServiceController::developerMode() const {
    return view_.developerMode();
}

bool ServiceController::httpServerMode() const {
    return view_.httpServerMode();
}

QString ServiceController::storedServer(bool developer, int slot) const {
    if (slot < 1 || slot > ProgramState::kServerSlots)
        return QString();
    return developer ? state_.developerServers[slot] : state_.normalServers[slot];
}

exchange::ProxyChoice ServiceController::proxyChoice() const {
    return view_.proxyChoice();
}

int ServiceController::timerInterval() const {
    return pollingInterval_;
}

QString ServiceController::checkIntervalText() const {
    return view_.checkIntervalText();
}

void ServiceController::setCheckInterval(int ms) {
    view_.setCheckInterval(ms);
    setPollingInterval(ms);
}

int ServiceController::serverErrorInterval() const {
    return view_.serverErrorInterval();
}

void ServiceController::setServerErrorInterval(int ms) {
    view_.setServerErrorInterval(ms);
}

void ServiceController::responseTimeoutChanged(int ms) {
    view_.responseTimeoutChanged(ms);
}

} // namespace quill
