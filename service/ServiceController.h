#pragma once
// The service without its window: the signing engine and three of the four roads it drives
// (the exchange server, the local HTTP server and the exchange folder), the polling and folder
// timers, the start/stop state machine, and what the engine and the roads ask of the program
// (their host interfaces). The roads start and stop in ServiceRoads.cpp; the fourth, the
// manual panel, signs on this engine through ManualPanelController.
// What it shows and what it reads from the controls go through ServiceView, which the
// window implements; it links no widget code.
#include "EngineSigner.h"
#include "ExchangeChannel.h"
#include "ExchangeFolder.h"
#include "ProgramState.h"
#include "SigningEngine.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class QTimer;

namespace quill {

class HttpEndpoint;
class LocalHttpServer;
class WindowThreadQueue;

// Where the local HTTP server listens and whom it serves: the command line's port and the
// settings' address and web-page origins.
struct HttpServerConfig {
    int port = 80;
    bool portOutOfRange = false; // the command line's word is no port number
    QString address;             // "HTTP Server Address", empty for every address
    QString allowedOrigins;      // "HTTP Allowed Origins"
};

// Every call comes on the window's thread. What the host interfaces also ask for goes by
// their names.
class ServiceView {
public:
    virtual ~ServiceView() = default;

    // --- start/stop and its switches ---
    // The reading-the-key paint, shown before a fresh read, and the failure after one.
    virtual void showReadingKey() = 0;
    virtual void showKeyUnavailable() = 0;
    // The data exchange switch (ActivateDataExchange).
    virtual bool exchangeChecked() const = 0;
    // Sets the switch; a change runs ActivateDataExchangeClick, as the user's click does.
    virtual void setDataExchangeChecked(bool on) = 0;
    virtual bool fileExchangeChecked() const = 0;
    // Sets the switch; a change runs ActivateFileExchangeClick.
    virtual void setFileExchangeChecked(bool on) = 0;
    // The exchange state word on the window (HTTPStateLabel).
    virtual QString stateWord() const = 0;
    virtual void setStateWord(const QString& word) = 0;
    virtual void showKeyState() = 0;
    virtual void showServiceState() = 0;
    virtual void showKeyOwnerMessage() = 0;
    virtual void showMessageLine(const QString& text, bool red) = 0;
    // Lets the window paint what was just set before a long step.
    virtual void processEvents() = 0;
    virtual void saveSettings() = 0;
    // A close that waited for a post may go on.
    virtual void closeWindow() = 0;
    virtual bool httpServerMode() const = 0;

    // --- users and the password field (interactive key reads) ---
    virtual int userCount() const = 0;
    virtual QString userPassword(int index) const = 0;
    virtual int currentUser() const = 0;
    // CurrentUser := index; unless shared mode, the user list selects that entry.
    virtual void setCurrentUser(int index) = 0;
    virtual QString passwordEditText() const = 0;
    virtual void setPasswordEditText(const QString& text) = 0;

    // --- exchange folder ---
    virtual QString exchangeFolderText() const = 0;
    // The control sheet, with the focus on the folder field.
    virtual void showExchangeFolderSetting() = 0;

    // --- exchange server ---
    virtual void setServerLabel(const QString& text) = 0;
    virtual void showNotRegistered() = 0;
    virtual bool developerMode() const = 0;
    virtual exchange::ProxyChoice proxyChoice() const = 0;
    virtual QString checkIntervalText() const = 0;
    // The polling interval field's text.
    virtual void setCheckInterval(int ms) = 0;
    virtual int serverErrorInterval() const = 0;
    virtual void setServerErrorInterval(int ms) = 0;
    // The server changed the client's response time-out (kept with the next save).
    virtual void responseTimeoutChanged(int ms) = 0;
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
    ServiceController(ServiceView& view, Journal& journal, WindowThreadQueue& windowQueue,
                      const EuLibrary& library, QObject* parent = nullptr);
    ~ServiceController() override;

    SigningEngine& engine() { return *engine_; }
    ExchangeFolder& exchangeFolder() { return *folder_; }
    ProgramState& state() { return state_; }

    // The polling timer (interval: the settings' polling interval) and the exchange folder's.
    QTimer* CommandTimer() const { return commandTimer_; }
    QTimer* FileExchangeTimer() const { return fileExchangeTimer_; }
    bool running() const;
    bool keyAvailable() const;
    // True while the start/stop button's handler runs (it lets the window paint meanwhile).
    bool inOnOff() const { return inOnOff_; }

    // --- start/stop ---
    void ONOFFButtonClick();
    void ActivateDataExchangeClick();
    void StopService();
    void FormCloseQuery();
    // Closing: the local HTTP server's workers end, then the library goes down.
    void FormClose();
    // Start-up: the timers of the switches that the loaded settings turned on.
    void startCheckedTimers();
    // True (and the close held) while a post waits; the view's close runs once it returns.
    bool holdCloseForPost();
    // The reading-the-key paint, then a fresh read; false (and the failure shown) without key.
    bool readKeyWithCaptions();

    // --- exchange server ---
    void CommandTimerTimer();
    void SendHTTPStop();
    // CommandTimer's interval; 0 keeps the timer enabled without it ever firing.
    void setPollingInterval(int ms);
    // The exchange-server client's response time-out, as the settings keep it.
    void setResponseTimeout(int ms);

    // --- exchange folder ---
    void ActivateFileExchangeClick();
    void FileExchangeTimerTimer();

    // --- local HTTP server (HTTP-server mode) ---
    // Starts listening. Empty when it listens; otherwise why not, already in the journal and
    // the log (start-up goes on without the server).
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
    void writeTextFile(const QString& text) override;
    KeyLocation keyLocation() const override;
    void setKeyLocation(const KeyLocation& location);
    int userCount() const override;
    QString userPassword(int index) const override;
    int currentUser() const override;
    void setCurrentUser(int index) override;
    QString passwordEditText() const override;
    void setPasswordEditText(const QString& text) override;

    // --- what the exchange folder asks (FolderHost) ---
    bool fileExchangeActive() const override;
    QString exchangeFolderText() const override;
    void switchFileExchangeOff() override;
    void showKeyState() override;
    void showExchangeFolderSetting() override;
    bool passwordEditEmpty() const override;

    // --- what the exchange server's road asks (ChannelHost) ---
    QString stateWord() const override;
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
    QString checkIntervalText() const override;
    void setCheckInterval(int ms) override;
    int serverErrorInterval() const override;
    void setServerErrorInterval(int ms) override;
    void responseTimeoutChanged(int ms) override;

private:
    void setupExchange(const DeploymentFile& deployment);

    ServiceView& view_;
    Journal& journal_;
    WindowThreadQueue& windowQueue_;
    QTimer* commandTimer_;
    QTimer* fileExchangeTimer_;
    bool inOnOff_ = false;
    bool scanning_ = false;
    bool closePending_ = false;               // a close waits for a post to return
    int pollingInterval_ = 0;                 // CommandTimer's interval as set; 0 never fires
    std::atomic<bool> fileExchangeOn_{false}; // ActivateFileExchange, for any thread

    mutable std::mutex locationMutex_;
    KeyLocation location_;

    ProgramState state_;
    // In this order: the roads go before the engine they use.
    std::unique_ptr<SigningEngine> engine_;
    std::unique_ptr<ExchangeFolder> folder_;
    std::unique_ptr<exchange::EngineSigner> exchangeSigner_;
    std::unique_ptr<exchange::ExchangeChannel> exchange_;
    std::unique_ptr<HttpEndpoint> httpEndpoint_;
    std::unique_ptr<LocalHttpServer> httpServer_;
};

} // namespace quill
