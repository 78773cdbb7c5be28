#pragma once
// Starting and stopping the service, without widgets: the polling and folder timers, the
// start/stop button, the data-exchange switch, StopService and the closing query. What it
// shows and asks goes through ServiceView, which the window implements.
#include <QObject>
#include <QString>

class QTimer;

namespace quill {

class ServiceView {
public:
    virtual ~ServiceView() = default;
    virtual bool keyAvailable() const = 0;
    // The reading-the-key paint, then a fresh read; false (and the failure shown) without key.
    virtual bool readKeyWithCaptions() = 0;
    virtual bool dataExchangeChecked() const = 0;
    // Sets the switch; a change runs ActivateDataExchangeClick, as the user's click does.
    virtual void setDataExchangeChecked(bool on) = 0;
    virtual void setHttpState(const QString& word) = 0;
    virtual void showKeyState() = 0;
    virtual void showKeyOwnerMessage() = 0;
    // Lets the window paint what was just set before a long step.
    virtual void processEvents() = 0;
    // The exchange server's stop notice, and the wait for those sent before the process ends.
    virtual void sendHttpStop() = 0;
    virtual void waitForStopNotices() = 0;
    // The pause after network errors starts anew.
    virtual void resetNetworkErrorPause() = 0;
    virtual void saveSettings() = 0;
};

class ServiceController : public QObject {
    Q_OBJECT
public:
    explicit ServiceController(ServiceView& view, QObject* parent = nullptr);

    // The polling timer (interval: the settings' polling interval) and the exchange folder's.
    QTimer* CommandTimer() const { return commandTimer_; }
    QTimer* FileExchangeTimer() const { return fileExchangeTimer_; }
    bool running() const;
    // True while the start/stop button's handler runs (it lets the window paint meanwhile).
    bool inOnOff() const { return inOnOff_; }

    void ONOFFButtonClick();
    void ActivateDataExchangeClick();
    void StopService();
    void FormCloseQuery();

private:
    ServiceView& view_;
    QTimer* commandTimer_;
    QTimer* fileExchangeTimer_;
    bool inOnOff_ = false;
};

} // namespace quill
