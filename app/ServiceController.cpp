#include "ServiceController.h"

#include "ServiceSettings.h"

#include <QScopeGuard>
#include <QTimer>

namespace quill {

namespace {
const QString kIdle = QStringLiteral("Idle");
constexpr int kFolderScanMs = 500;
} // namespace

ServiceController::ServiceController(ServiceView& view, QObject* parent)
    : QObject(parent), view_(view), commandTimer_(new QTimer(this)),
      fileExchangeTimer_(new QTimer(this)) {
    commandTimer_->setObjectName(QStringLiteral("CommandTimer"));
    // The polling interval before the settings are loaded: the table's default.
    commandTimer_->setInterval(ServiceSettings().checkInterval);
    fileExchangeTimer_->setObjectName(QStringLiteral("FileExchangeTimer"));
    fileExchangeTimer_->setInterval(kFolderScanMs);
}

bool ServiceController::running() const {
    return commandTimer_->isActive();
}

void ServiceController::ONOFFButtonClick() {
    // Pending messages are processed below; a queued second click must not start a
    // second read inside the first.
    if (inOnOff_)
        return;
    inOnOff_ = true;
    const auto leave = qScopeGuard([this] { inOnOff_ = false; });

    if (!running() && !view_.keyAvailable()) {
        if (!view_.readKeyWithCaptions())
            return;
    }
    if (running())
        commandTimer_->stop();
    else
        commandTimer_->start();
    if (running() && !view_.dataExchangeChecked())
        view_.setDataExchangeChecked(true);
    if (running()) {
        view_.resetNetworkErrorPause();
        view_.setHttpState(kIdle);
    }
    if (!view_.dataExchangeChecked() || !running())
        view_.sendHttpStop();
    view_.showKeyState();
}

void ServiceController::ActivateDataExchangeClick() {
    if (view_.dataExchangeChecked()) {
        if (!view_.keyAvailable()) {
            if (!view_.readKeyWithCaptions())
                return;
        }
        view_.setHttpState(kIdle);
        view_.processEvents();
    } else {
        view_.sendHttpStop();
    }
    if (view_.keyAvailable())
        view_.showKeyOwnerMessage();
    const bool checked = view_.dataExchangeChecked();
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
    view_.setDataExchangeChecked(false); // runs its handler when it was checked
    view_.showKeyState();
    view_.sendHttpStop();
}

void ServiceController::FormCloseQuery() {
    view_.saveSettings();
    StopService();
    // The stop notices must reach the server before the process ends.
    view_.waitForStopNotices();
}

} // namespace quill
