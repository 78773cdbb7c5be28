#pragma once
// The service's one window: it owns the controls, the settings and the service controller
// (the engine, the four roads, the timers and start/stop), runs start-up, and shows what the
// controller tells it.
#include "CommandLine.h"
#include "DisplayStates.h"
#include "ServiceController.h"

#include <QWidget>
#include <functional>
#include <memory>

class QMenu;

namespace Ui {
class TMainForm;
}

namespace quill {
class Anchors;
class JournalView;
class KeyTabController;
class ManualPanelController;
class WindowThreadQueue;
class TrayIndicator;
class SettingsController;
class UsersController;
} // namespace quill

class TMainForm : public QWidget, public quill::ServiceView {
    Q_OBJECT
public:
    // words: the command-line words after the program's name.
    explicit TMainForm(const QStringList& words, QWidget* parent = nullptr);
    ~TMainForm() override;

    // --- start-up and closing (start/stop is the service controller's) ---
    // Start-up: the location list and the key read run on the engine's worker; the window
    // takes events meanwhile, and startedUp() turns true at the end.
    void FormShow();
    void FormClose();
    bool startedUp() const { return startedUp_; }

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
    // The library walks its media on the engine's worker; the list follows when it is back.
    void RefreshKeyList();
    void TypeIndexComboBoxChange();

    quill::TrayIndicator& tray() { return *tray_; }

    // --- the service and state read across the program ---
    quill::ServiceController& service() { return *service_; }
    quill::SigningEngine& engine() { return service_->engine(); }
    bool keyAvailable() const { return service_->keyAvailable(); }
    bool httpServerMode() const { return service_->httpServerMode(); }
    bool sharedMode() const { return commandLine_.sharedMode; }
    bool bannerIsRed() const;
    quint16 httpServerPort() const;
    quill::JournalView& journalView() { return *journal_; }
    quill::UsersController& users() { return *users_; }
    quill::SettingsController& settings() { return *settings_; }

    // The application's title (the taskbar text) and hint.
    static QString applicationTitle();
    static QString applicationHint();

    // --- what the service tells the window (ServiceView) ---
    void showReadingKey() override;
    void showKeyUnavailable() override;
    void showKeyState() override { ShowKeyState(); }
    void showServiceState() override { ShowServiceState(); }
    void showKeyOwnerMessage() override;
    void showMessageLine(const QString& text, bool red) override;
    void showNotRegistered() override;
    void showSwitches(bool dataExchange, bool fileExchange) override;
    void showStateWord(const QString& word) override;
    void showServerLabel(const QString& text) override;
    void showExchangeFolderSetting() override;
    void showPollingInterval(int ms) override;
    void keepServerErrorInterval(int ms) override;
    void keepResponseTimeout(int ms) override;
    void paintNow() override;
    void showEngineWait(const QString& text) override;
    void showExpiryWarning(const QString& text, bool onMessageLine) override;
    void saveSettings() override;
    void closeWindow() override { close(); }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshKeyList(std::function<void()> then);
    void startUpWithList();
    void startUpWithKey(bool ready);
    void paint(quill::DisplayState state);
    void setMessageLineNow(const QString& text, const QColor& colour);
    void readCommandLine();
    quill::TokenMediaLocation tokenMediaLocation(); // what "TOKEN <n>" needs (KeyTab.cpp)
    void activateHttpServer();
    void updateKeyLocation();
    // What the user chose on the window that the roads read, passed on to the service.
    void passChoicesOn();
    void setupAnchors();
    void setupMenu();
    void connectControls();
    void setApplicationTitle(const QString& title);
    QString trayHint(const QString& title) const;
    void setupTray();
    void showWindow();

    Ui::TMainForm* ui;
    QMenu* PopupMenu1;

    QStringList words_;
    quill::CommandLineResult commandLine_;
    quill::EuLibrary library_;
    quill::WindowThreadQueue* windowQueue_; // owned by the window
    quill::JournalView* journal_;           // owned by JournalMemo
    quill::Anchors* anchors_;
    std::unique_ptr<quill::UsersController> users_;
    std::unique_ptr<quill::SettingsController> settings_;
    // After the users (the key reads ask them) and the settings.
    std::unique_ptr<quill::ServiceController> service_;
    // The key tab's work on the service's engine.
    std::unique_ptr<quill::KeyTabController> keyTab_;
    // The manual panel's signing and what it journals and copies.
    std::unique_ptr<quill::ManualPanelController> manualPanel_;

    QString httpFailure_;  // why the local HTTP server does not listen
    QString storeTrouble_; // the settings store's own trouble, kept on the message line
    QString expiryHint_;   // the own key nears its end: the tray's tooltip says so too
    // The message line before an engine wait was shown on it, put back after.
    QString beforeWait_;
    QColor beforeWaitColour_;
    QString waitShown_;
    // The tokens' media type in the location list's last walk; -1 before one.
    int walkedTokenType_ = -1;
    bool mediaWalked_ = false; // the library has walked its media for the list
    bool walkingMedia_ = false;
    bool startedUp_ = false;
    quill::TrayIndicator* tray_ = nullptr;
    bool shown_ = false;
    bool closed_ = false;

    // --- key tab (KeyTab.cpp) and manual signing panel (ManualPanel.cpp) ---
public:
    void TestButtonClick();
    void ChoiseKeyFileBtnClick();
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
    void setupKeyTab();
    void connectKeyTab();
    // The location list with the key location of the command line: its own device or none.
    void selectCommandLineLocation();
    void setupManualPanel();
    void connectManualPanel();
};
