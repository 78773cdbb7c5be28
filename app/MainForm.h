#pragma once
// The service's one window: it owns the controls, the signing engine, the local HTTP server
// and the settings, runs start-up, and shows what the service controller (the timers,
// start/stop and closing) tells it.
#include "CommandLine.h"
#include "DisplayStates.h"
#include "EngineSigner.h"
#include "ExchangeChannel.h"
#include "ExchangeFolder.h"
#include "ProgramState.h"
#include "ServiceController.h"
#include "SigningEngine.h"

#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QMenu;
class QTimer;

namespace Ui {
class TMainForm;
}

namespace quill {
class Anchors;
class JournalView;
class WindowThreadQueue;
class TrayIndicator;
class SettingsController;
class UsersController;
class LocalHttpServer;
class HttpEndpoint;
} // namespace quill

class TMainForm : public QWidget,
                  public quill::KeyAccessHost,
                  public quill::FolderHost,
                  public quill::exchange::ChannelHost,
                  public quill::ServiceView {
    Q_OBJECT
public:
    // words: the command-line words after the program's name.
    explicit TMainForm(const QStringList& words, QWidget* parent = nullptr);
    ~TMainForm() override;

    // --- start-up, start/stop, closing (the service controller's, forwarded) ---
    void FormShow();
    void ONOFFButtonClick();
    void StopService();
    void FormCloseQuery();
    void FormClose();
    void ActivateDataExchangeClick();
    // The exchange server's stop notice; sent only when a key is available.
    void SendHTTPStop();

    // --- state display ---
    void ShowServiceState();
    void ShowKeyState();

    // --- journal and diagnostic modes ---
    void WriteJournal(const QString& text);
    void WriteBareJournal(const QString& text);
    void DebugCheckBoxClick();
    // True when the key was one of the mode switches.
    bool HelpBitBtnKeyDown(int key, Qt::KeyboardModifiers shift);
    void PopupMenu_ClearJournalClick();
    void HelpBitBtnClick();

    // --- key location list ---
    void RefreshKeyList();
    void TypeIndexComboBoxChange();

    // --- exchange folder ---
    void ActivateFileExchangeClick();
    void FileExchangeTimerTimer();
    quill::ExchangeFolder& exchangeFolder() { return *folder_; }

    quill::TrayIndicator& tray() { return *tray_; }

    // --- state read across the program ---
    bool httpServerMode() const override { return commandLine_.httpServerMode; }
    bool sharedMode() const { return commandLine_.sharedMode; }
    bool keyAvailable() const override;
    bool bannerIsRed() const;
    quint16 httpServerPort() const;
    quill::SigningEngine& engine() { return *engine_; }
    quill::JournalView& journalView() { return *journal_; }
    quill::UsersController& users() { return *users_; }
    quill::SettingsController& settings() { return *settings_; }
    QTimer* commandTimer() const { return CommandTimer; }
    QTimer* fileExchangeTimer() const { return FileExchangeTimer; }

    // The application's title (the taskbar text) and hint.
    static QString applicationTitle();
    static QString applicationHint();

    // --- what the signing engine needs (KeyAccessHost) ---
    quill::Journal& journal() override;
    void setMessageLine(const QString& text, bool red) override;
    void stopService() override;
    void returnErrorMessageToServer(const QString& text, quint32 code) override;
    void writeTextFile(const QString& text) override;
    quill::KeyLocation keyLocation() const override;
    int userCount() const override;
    QString userPassword(int index) const override;
    int currentUser() const override;
    void setCurrentUser(int index) override;
    QString passwordEditText() const override;
    void setPasswordEditText(const QString& text) override;

    // --- what the exchange folder needs (FolderHost; journal() above serves both) ---
    bool fileExchangeActive() const override;
    QString exchangeFolderText() const override;
    void switchFileExchangeOff() override;
    void showKeyState() override { ShowKeyState(); } // FolderHost and ServiceView
    void showExchangeFolderSetting() override;
    bool passwordEditEmpty() const override;

    // --- exchange server (MainFormExchange.cpp) ---
    void CommandTimerTimer();
    // CommandTimer's interval; 0 keeps the timer enabled without it ever firing.
    void setPollingInterval(int ms);
    quill::exchange::ExchangeChannel& exchangeChannel() { return *exchange_; }
    // ChannelHost; journal(), setMessageLine(), stopService() and httpServerMode() above
    // serve it too.
    QString stateWord() const override;
    void setStateWord(const QString& word) override;
    void setServerLabel(const QString& text) override;
    void showServiceState() override { ShowServiceState(); }
    void showNotRegistered() override;
    bool exchangeChecked() const override;
    bool developerMode() const override;
    QString storedServer(bool developer, int slot) const override;
    quill::exchange::ProxyChoice proxyChoice() const override;
    int timerInterval() const override;
    QString checkIntervalText() const override;
    void setCheckInterval(int ms) override;
    int serverErrorInterval() const override;
    void setServerErrorInterval(int ms) override;
    void responseTimeoutChanged(int ms) override;

    // --- what the service controller shows and asks (ServiceView) ---
    bool dataExchangeChecked() const override;
    void setDataExchangeChecked(bool on) override;
    void setHttpState(const QString& word) override;
    void processEvents() override;
    void sendHttpStop() override;
    void waitForStopNotices() override;
    void resetNetworkErrorPause() override;
    void saveSettings() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paint(quill::DisplayState state);
    void setMessageLineNow(const QString& text, const QColor& colour);
    void showKeyOwnerMessage() override;
    // The reading-the-key paint, then a fresh read; false (and the failure shown) without key.
    bool readKeyWithCaptions() override;
    void readCommandLine();
    quill::TokenMediaLocation tokenMediaLocation(); // what "TOKEN <n>" needs (KeyTab.cpp)
    void activateHttpServer();
    void updateKeyLocation();
    void setupAnchors();
    void setupMenu();
    void connectControls();
    void setupExchange();
    void setApplicationTitle(const QString& title);
    void setupTray();
    void showWindow();

    Ui::TMainForm* ui;
    quill::ServiceController* service_; // owns the two timers
    QTimer* CommandTimer;
    QTimer* FileExchangeTimer;
    QMenu* PopupMenu1;

    QStringList words_;
    quill::CommandLineResult commandLine_;
    quill::ProgramState state_;
    quill::EuLibrary library_;
    quill::WindowThreadQueue* windowQueue_; // owned by the window
    quill::JournalView* journal_;           // owned by JournalMemo
    quill::Anchors* anchors_;
    std::unique_ptr<quill::SigningEngine> engine_;
    std::unique_ptr<quill::UsersController> users_;
    std::unique_ptr<quill::SettingsController> settings_;
    std::unique_ptr<quill::HttpEndpoint> httpEndpoint_;
    std::unique_ptr<quill::LocalHttpServer> httpServer_;
    std::unique_ptr<quill::ExchangeFolder> folder_;
    std::atomic<bool> fileExchangeOn_{false}; // ActivateFileExchange, for any thread
    bool scanning_ = false;

    mutable std::mutex locationMutex_;
    quill::KeyLocation location_;

    QString httpFailure_;  // why the local HTTP server does not listen
    QString storeTrouble_; // the settings store's own trouble, kept on the message line
    quill::TrayIndicator* tray_ = nullptr;
    bool shown_ = false;
    bool closed_ = false;
    bool closePending_ = false; // a close waits for a post to return
    int pollingInterval_ = 0;   // CommandTimer's interval as set; 0 never fires

    // --- key tab (KeyTab.cpp) and manual signing panel (ManualPanel.cpp) ---
public:
    void TestButtonClick();
    void ChoiseKeyFileBtnClick();
    void ShowKeyData();
    void PopupMenu_ShowKeyDataClick();
    void PopupMenu_ShowKeyListClick();
    void TypeIndexComboBoxDropDown();
    void PasteButtonClick();
    void SignDataEditChange();
    void GetSignButtonClick();
    void CopyButtonClick();
    // Seams for the modal dialogs; unset, the real ones show. The key file dialog gets the
    // preset path and gives the chosen one, empty on cancel.
    std::function<QString(const QString& preset)> chooseKeyFile;
    std::function<void(const QString& text)> showMessage;

private:
    void connectKeyTab();
    // The location list with the key location of the command line: its own device or none.
    void selectCommandLineLocation();
    void connectManualPanel();

    // Last, so that the exchange road goes before the engine it uses.
    std::unique_ptr<quill::exchange::EngineSigner> exchangeSigner_;
    std::unique_ptr<quill::exchange::ExchangeChannel> exchange_;
};
