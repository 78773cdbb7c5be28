#pragma once
// The service without its window: the signing engine and three of the four roads it drives
// (the exchange server, the local HTTP server and the exchange folder), the polling and folder
// timers, the start/stop state machine, and what the engine and the roads ask of the program
// (their host interfaces). The roads start and stop in ServiceRoads.cpp; the fourth, the
// manual panel, signs on this engine through ManualPanelController.
// It holds what the roads read of the user's choices (the window passes them on through the
// setters) and tells the window what to show through ServiceView; it links no widget code.
#include "EngineSigner.h"
#include "EngineWorker.h"
#include "ExchangeChannel.h"
#include "ExchangeFolder.h"
#include "ExpiryWarning.h"
#include "HttpRoad.h"
#include "ProgramState.h"
#include "SigningEngine.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QTimer;

namespace quill {

class WindowThreadQueue;

// What the service tells the window: what happened and what to show, never a question about a
// control. The window tells the service what the user chose through the service's setters.
// Every call comes on the window's thread.
class ServiceView {
public:
    virtual ~ServiceView() = default;

    // A key read begins (painted at once); it found no key.
    virtual void showReadingKey() = 0;
    virtual void showKeyUnavailable() = 0;
    virtual void showKeyState() = 0;
    virtual void showServiceState() = 0;
    virtual void showKeyOwnerMessage() = 0;
    virtual void showMessageLine(const QString& text, bool red) = 0;
    virtual void showNotRegistered() = 0;
    // The two switches as the service has them now: data exchange and the exchange folder.
    virtual void showSwitches(bool dataExchange, bool fileExchange) = 0;
    // The exchange state word (Idle, WaitGetRequest, ...) and the server in use.
    virtual void showStateWord(const QString& word) = 0;
    virtual void showServerLabel(const QString& text) = 0;
    // The exchange folder cannot be used: its setting, for the user to mend.
    virtual void showExchangeFolderSetting() = 0;
    // The exchange server set the polling interval, the pause after its errors or the
    // client's response time-out: each is shown where it is shown and kept with the next save.
    virtual void showPollingInterval(int ms) = 0;
    virtual void keepServerErrorInterval(int ms) = 0;
    virtual void keepResponseTimeout(int ms) = 0;
    // What was just shown is painted before a long step.
    virtual void paintNow() = 0;
    // Work of the window's roads waits for the engine: the message line says what for and
    // how long at most; empty when nothing waits any more (what the line showed before
    // comes back, unless something else has been shown meanwhile).
    virtual void showEngineWait(const QString& text) = 0;
    // The own key's certificate nears its end: `text` for the tray's tooltip (empty: no
    // warning any more), and on the message line when `onMessageLine` (at start and once a
    // day, with the journal line).
    virtual void showExpiryWarning(const QString& text, bool onMessageLine) = 0;
    virtual void saveSettings() = 0;
    // A close the service held (FormCloseQuery gave false) may go on now.
    virtual void closeWindow() = 0;
};

// The journal line of a key read that found no key.
inline const QString kKeyUnavailable = QStringLiteral("Электронный ключ недоступен.");

class ServiceController : public QObject,
                          public KeyAccessHost,
                          public FolderHost,
                          public exchange::ChannelHost {
    Q_OBJECT
public:
    // Work from other threads reaches the view through `windowQueue`.
    // The key reads ask `users` for the users and the typed password.
    ServiceController(ServiceView& view, KeyUsers& users, Journal& journal,
                      WindowThreadQueue& windowQueue, const EuLibrary& library,
                      QObject* parent = nullptr);
    ~ServiceController() override;

    SigningEngine& engine() { return *engine_; }
    // Where the key reads and the operations run, one at a time.
    EngineWorker& worker() { return *worker_; }
    ExchangeFolder& exchangeFolder() { return *folder_; }
    ProgramState& state() { return state_; }
    // The deployment file read at construction; empty when none is set.
    QString deploymentPath() const { return deploymentPath_; }
    // A deployment file named but not readable, said to the user; empty when none.
    QString deploymentTrouble() const { return deploymentTrouble_; }

    // The polling timer (interval: the settings' polling interval) and the exchange folder's.
    QTimer* CommandTimer() const { return commandTimer_; }
    QTimer* FileExchangeTimer() const { return fileExchangeTimer_; }
    bool running() const;
    bool keyAvailable() const;
    // True while the start/stop button's key read runs.
    bool inOnOff() const { return inOnOff_; }

    // Hands work of a road of the window's to the engine's worker; `done` gets its value on
    // the window's thread. The users go with it; while it waits behind another road's work,
    // the message line says so.
    template <typename R>
    void submit(EngineJob job, std::function<R()> work, std::function<void(R)> done) {
        handUsers();
        waitingJobs_.push_back(job);
        worker_->submit<R>(
            job, std::move(work),
            [self = QPointer<ServiceController>(this), job, done = std::move(done)](R value) {
                if (!self)
                    return; // closed meanwhile
                self->jobDone(job);
                done(std::move(value));
            });
        showEngineWait();
    }
    // The same for the controllers of the key tab and the manual panel.
    EngineSubmit submitter() {
        return [this](EngineJob job, std::function<void()> work, std::function<void()> done) {
            submit<bool>(
                job,
                [work = std::move(work)] {
                    work();
                    return true;
                },
                [done = std::move(done)](bool) { done(); });
        };
    }
    // The users' passwords as they are now, for the key reads to come.
    void handUsers();
    // Start-up's key read (the password for the next read cleared first); `then` gets
    // whether the key is ready.
    void readKeyAtStartUp(std::function<void(bool ready)> then);

    // --- what the user chose (the window passes it on) ---
    // The data exchange switch. A change, the user's or the service's own, runs its handler.
    void setDataExchange(bool on);
    // The exchange folder switch; a change starts or stops the folder road.
    void setFileExchange(bool on);
    void setExchangeFolder(const QString& folder) { exchangeFolder_ = folder; }
    void setDeveloperMode(bool on) { developerMode_ = on; }
    void setProxy(const exchange::ProxyChoice& proxy) { proxy_ = proxy; }
    // The exchange state word, as last shown.
    QString stateWord() const override { return stateWord_; }

    // --- start/stop ---
    void ONOFFButtonClick();
    void StopService();
    // The window asks to close; true when it may close now. Otherwise the close is held while
    // a command of the exchange server is under way (kClosingWaitBound at most), then the
    // settings are saved, the service stopped, and the close held for the stop notices
    // (bounded too); the view's closeWindow() comes when the close may go on.
    bool FormCloseQuery();
    // Closing: the local HTTP server's workers end, then the library goes down.
    void FormClose();
    // Start-up: the timers of the switches that the loaded settings turned on.
    void startCheckedTimers();
    // The held key's certificate against its end: journalled at start and once a day, shown
    // while it lasts; looked at again every hour and after each read of the user's.
    void checkExpiry();
    // The clock of the expiry warning (a seam for tests).
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    // The reading-the-key paint, then a fresh read on the worker; `then` gets false (and the
    // failure is shown) without key.
    void readKeyWithCaptions(std::function<void(bool ready)> then);

    // --- exchange server ---
    void CommandTimerTimer();
    void SendHTTPStop();
    // CommandTimer's interval; 0 keeps the timer enabled without it ever firing.
    void setPollingInterval(int ms);
    // The exchange-server client's response time-out, as the settings keep it.
    void setResponseTimeout(int ms);
    // The pause after the server's errors, as the settings keep it.
    void applyServerErrorInterval(int ms) { serverErrorInterval_ = ms; }

    // --- exchange folder ---
    void FileExchangeTimerTimer();

    // --- local HTTP server (HTTP-server mode) ---
    // HTTP-server mode: starts listening. Empty when it listens; otherwise why not, already in the
    // journal and the log (start-up goes on without the server).
    QString startHttpServer(const HttpServerConfig& config);
    // Its workers end; they use the engine. Nothing when it never started.
    void stopHttpServer();
    // The port listened on; 0 when not listening.
    quint16 httpServerPort() const;

    // --- what the engine asks (KeyAccessHost) ---
    Journal& journal() override { return journal_; }
    void setMessageLine(const QString& text, bool red) override;
    void stopService() override;
    void returnErrorMessageToServer(const QString& text, quint32 code) override;
    KeyLocation keyLocation() const override;
    void setKeyLocation(const KeyLocation& location);
    void userChosen(int index) override;

    // --- what the exchange folder asks (FolderHost) ---
    bool fileExchangeActive() const override;
    QString exchangeFolderText() const override;
    void switchFileExchangeOff() override;
    void showKeyState() override;
    void showExchangeFolderSetting() override;
    bool passwordEditEmpty() const override;

    // --- what the exchange server's road asks (ChannelHost) ---
    void setStateWord(const QString& word) override;
    void setServerLabel(const QString& text) override;
    void showServiceState() override;
    void showNotRegistered() override;
    bool exchangeChecked() const override;
    bool developerMode() const override;
    bool httpServerMode() const override;
    QString storedServer(bool developer, int slot) const override;
    exchange::ProxyChoice proxyChoice() const override;
    int timerInterval() const override;
    void setCheckInterval(int ms) override;
    int serverErrorInterval() const override { return serverErrorInterval_; }
    void setServerErrorInterval(int ms) override;
    void responseTimeoutChanged(int ms) override;

private:
    void setupExchange(const DeploymentFile& deployment);
    // Saves and stops; true when no stop notice is out, else the close waits for them.
    bool stopForClosing();
    void closeAfterCommand();
    void closeAfterNotices();
    void finishOnOff();
    void dataExchangeChanged();
    void dataExchangeGoesOn();
    void jobDone(EngineJob job);
    void showEngineWait();
    void fileExchangeChanged();

    ServiceView& view_;
    KeyUsers& users_;
    Journal& journal_;
    WindowThreadQueue& windowQueue_;
    QTimer* commandTimer_;
    QTimer* fileExchangeTimer_;
    QTimer* waitTimer_; // the message line's wait, while a job of the window's waits
    QTimer* expiryTimer_;
    ExpiryWarning expiry_{0}; // set from the deployment file at construction
    std::vector<EngineJob> waitingJobs_;
    bool waitShown_ = false;
    bool inOnOff_ = false;
    bool scanning_ = false;
    // Where a close stands: not asked, held for a command, held for the stop notices, free.
    enum class Closing { No, ForCommand, ForNotices, Done } closing_ = Closing::No;
    int pollingInterval_ = 0; // CommandTimer's interval as set; 0 never fires
    bool dataExchange_ = false;
    std::atomic<bool> fileExchangeOn_{false}; // the folder switch, for any thread
    bool httpServerMode_ = false;
    bool developerMode_ = false;
    QString stateWord_;
    QString deploymentPath_;
    QString deploymentTrouble_;
    QString exchangeFolder_;
    exchange::ProxyChoice proxy_;
    int serverErrorInterval_ = 0; // none until the settings are loaded

    mutable std::mutex locationMutex_;
    KeyLocation location_;

    ProgramState state_;
    // In this order: the roads go before the engine they use.
    std::unique_ptr<SigningEngine> engine_;
    std::unique_ptr<EngineWorker> worker_;
    std::unique_ptr<ExchangeFolder> folder_;
    std::unique_ptr<exchange::EngineSigner> exchangeSigner_;
    std::unique_ptr<exchange::ExchangeChannel> exchange_;
    std::unique_ptr<HttpRoad> httpRoad_;
};

} // namespace quill
