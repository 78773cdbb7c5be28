#pragma once
// The settings of the window in the settings key: LoadSettings at start-up, SaveSettings at
// closing and after the users' changes, the polling interval field and the exchange folder
// picker. Binds the one ServiceSettings value to the window's widgets through pointers;
// knows nothing of the window.
#include "Policy.h"
#include "ServiceSettings.h"

#include <QObject>
#include <QString>

#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace quill {

class Journal;
class UsersController;

struct SettingsWidgets {
    QLineEdit* ExchangeCatalogEdit1 = nullptr;
    QPushButton* BitBtn1 = nullptr; // the folder button beside it (optional)
    QComboBox* TypeIndexComboBox = nullptr;
    QLineEdit* CheckIntervalEdit = nullptr;
    QLineEdit* KeyFileNameEdit = nullptr;
    QCheckBox* ActivateFileExchange = nullptr;
    QCheckBox* ActivateDataExchange = nullptr;
    QCheckBox* UseProxyServer = nullptr;
    QLineEdit* ProxyServerNameEdit = nullptr;
    QLineEdit* ProxyServerPortEdit = nullptr;
    QPushButton* ChoiseKeyFileBtn = nullptr;    // the key file button (optional)
    QCheckBox* DeveloperModeCheckBox = nullptr; // (optional)
};

class SettingsController : public QObject {
    Q_OBJECT
public:
    // Writes the table's polling interval into CheckIntervalEdit and connects the field's text
    // changes to CheckIntervalEditChange, BitBtn1's click to BitBtn1Click and the users'
    // saveSettings hook to SaveSettings. storeFactory makes a store for each load and save
    // (the real one: SqliteSettingsStore). The administrator's policies are read here, once.
    SettingsController(const SettingsWidgets& widgets, UsersController& users, Journal& journal,
                       SettingsStoreFactory storeFactory, QObject* parent = nullptr);

    // --- Hooks into the other parts of the window ---
    // The command line, read by LoadSettings between the settings read before it and those
    // read after it; sets SharedMode / KeyLocationFromCommandLine through the setters below.
    std::function<void()> readCommandLine;
    // Shows or hides the key file controls; the last step of every LoadSettings.
    std::function<void()> typeIndexComboBoxChange;
    // CommandTimer's interval (ms) from CheckIntervalEdit; never called with a negative one.
    std::function<void(int)> setPollingInterval;
    // The folder selection dialog: returns the folder chosen, empty when cancelled.
    // Default: QFileDialog::getExistingDirectory.
    std::function<QString(const QString& startFolder)> chooseFolder;
    // A trouble of the store itself (SettingsStore::trouble), for the message line in red;
    // it is journalled as well.
    std::function<void(const QString& text)> reportStoreTrouble;
    // Confirmation before a folder named in the picker that does not exist is created.
    std::function<bool(const QString& question)> confirmCreateFolder;

    // --- Values owned by this part, read and set by the others ---
    int ServerErrorInterval() const { return values_.serverErrorInterval; }
    void setServerErrorInterval(int ms) { values_.serverErrorInterval = ms; }
    // The exchange-server client's response time-out in milliseconds.
    int responseTimeout() const { return values_.responseTimeout; }
    void setResponseTimeout(int ms) { values_.responseTimeout = ms; }
    // "HTTP Server Address": the one address the local HTTP server listens on; empty for
    // every address. Read at load, never written.
    QString httpServerAddress() const { return values_.httpServerAddress.trimmed(); }
    // "HTTP Allowed Origins": the web pages (exact origins, blank-separated) the local HTTP
    // server serves; empty for none. Read at load, never written.
    QString httpAllowedOrigins() const { return values_.httpAllowedOrigins; }
    // The last polling interval accepted from CheckIntervalEdit.
    int pollingInterval() const { return pollingInterval_; }

    // The administrator's policies, in force over the user's settings from the first load.
    const Policies& policies() const { return policies_; }

    // Set once from the command line.
    void setKeyLocationFromCommandLine(bool on) { keyLocationFromCommandLine_ = on; }
    bool SharedMode() const;
    void setSharedMode(bool on);

    void LoadSettings();
    void SaveSettings();
    void CheckIntervalEditChange();
    void BitBtn1Click();

private:
    // The widgets' state into the value, and the values a load read onto the widgets.
    void takeFromWidgets();
    void showOnWidgets(const LoadedSettings& loaded);
    // The policies' values over those a load read; their names count as read.
    void imposePolicies(const QStringList& names, LoadedSettings& loaded);
    // The controls of the values a policy sets: disabled, and the tooltip says why.
    void lockPolicyControls();

    SettingsWidgets w_;
    UsersController& users_;
    Journal& journal_;
    SettingsStoreFactory storeFactory_;
    ServiceSettings values_;
    Policies policies_;
    int pollingInterval_ = values_.checkInterval;
    bool keyLocationFromCommandLine_ = false;
    bool restoringInterval_ = false;
};

} // namespace quill
