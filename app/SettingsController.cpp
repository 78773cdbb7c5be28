/*
 * Moves settings between the store, the values_ record and the window's controls, with
 * administrator policies laid over what the store gives. Loading runs in two passes around the
 * command line callback: each reads into values_, imposes policies, then paints just the names
 * marked as read. Saving goes the other way, collecting the controls into values_ and writing the
 * names that neither a policy, the command line nor shared mode withholds. Controls and callbacks
 * may be absent, so they are tested before use. Edits of the polling interval take effect at once,
 * without waiting for a save.
 */
#include "SettingsController.h"

#include "Journal.h"
#include "TextConv.h"
#include "UsersController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace quill {

using namespace setting;

namespace {

// A control that was not supplied reads as an empty field, so callers need no null check;
// checkedOf likewise reads it as unchecked.
QString textOf(const QLineEdit* edit) {
    return edit ? edit->text() : QString();
}
bool checkedOf(const QCheckBox* box) {
    return box && box->isChecked();
}

} // namespace

// Policies are read once, here, and the same set serves every later load and save. The folder
// dialogs are installed as replaceable callbacks.
SettingsController::SettingsController(const SettingsWidgets& widgets, UsersController& users,
                                       Journal& journal, SettingsStoreFactory storeFactory,
                                       QObject* parent)
    : QObject(parent), w_(widgets), users_(users), journal_(journal),
      storeFactory_(std::move(storeFactory)), policies_(readPolicies()) {
    if (w_.CheckIntervalEdit) {
        // The polling interval before the settings are loaded, as the service starts with it.
        w_.CheckIntervalEdit->setText(QString::number(pollingInterval_));
        // Connected after the text is set, so showing the initial value does not run
        // CheckIntervalEditChange().
        connect(w_.CheckIntervalEdit, &QLineEdit::textChanged, this,
                [this] { CheckIntervalEditChange(); });
    }
    if (w_.BitBtn1)
        connect(w_.BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    // The callback captures this controller, so users_ must not call it once the controller is
    // destroyed.
    users_.saveSettings = [this] { SaveSettings(); };
    chooseFolder = [this](const QString& start) {
        QWidget* parentWidget =
            w_.ExchangeCatalogEdit1 ? w_.ExchangeCatalogEdit1->window() : nullptr;
        return QFileDialog::getExistingDirectory(parentWidget, QStringLiteral("Выбрать каталог"),
                                                 start);
    };
    confirmCreateFolder = [this](const QString& question) {
        QWidget* parentWidget =
            w_.ExchangeCatalogEdit1 ? w_.ExchangeCatalogEdit1->window() : nullptr;
        // No is the default button, so a bare Enter does not create a folder.
        return QMessageBox::question(parentWidget, QStringLiteral("Подтверждение"), question,
                                     QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
}

bool SettingsController::SharedMode() const {
    return users_.SharedMode;
}
void SettingsController::setSharedMode(bool on) {
    users_.SharedMode = on;
}

// Overwrites these fields of values_ whatever was loaded before; a missing control leaves an
// empty, false or zero value. SaveSettings() calls this before it writes.
void SettingsController::takeFromWidgets() {
    values_.exchangeCatalog = textOf(w_.ExchangeCatalogEdit1);
    values_.keyTypeIndex = w_.TypeIndexComboBox ? w_.TypeIndexComboBox->currentText() : QString();
    values_.checkInterval = StrToIntOrZero(textOf(w_.CheckIntervalEdit));
    values_.keyFileName = textOf(w_.KeyFileNameEdit);
    values_.fileExchange = checkedOf(w_.ActivateFileExchange);
    values_.dataExchange = checkedOf(w_.ActivateDataExchange);
    values_.useProxy = checkedOf(w_.UseProxyServer);
    values_.proxyName = textOf(w_.ProxyServerNameEdit);
    values_.proxyPort = textOf(w_.ProxyServerPortEdit);
    values_.currentDevice = users_.CurrentUser;
}

// Paints the settings named in loaded.read and leaves every other control as it is, so window
// defaults survive a setting that was not stored. Signals are not blocked: the controls' change
// handlers run as they do for a user's edit.
void SettingsController::showOnWidgets(const LoadedSettings& loaded) {
    const auto read = [&](const QString& name) { return loaded.read.contains(name); };
    if (read(ExchangeCatalog) && w_.ExchangeCatalogEdit1)
        w_.ExchangeCatalogEdit1->setText(values_.exchangeCatalog);
    // The key location list selects the entry of exactly that text.
    if (read(KeyTypeIndex) && !values_.keyTypeIndex.isEmpty() && w_.TypeIndexComboBox)
        w_.TypeIndexComboBox->setCurrentIndex(w_.TypeIndexComboBox->findText(
            values_.keyTypeIndex, Qt::MatchExactly | Qt::MatchCaseSensitive));
    // The field's change sets the polling interval; a negative one is refused.
    if (read(CheckInterval)) {
        // Checked before the field is touched: a stored -5 is journalled and the interval already
        // shown stays in force.
        if (values_.checkInterval < 0)
            journal_.writeJournal(
                QStringLiteral("Сохранённый интервал опроса %1 отрицателен и не принят")
                    .arg(values_.checkInterval));
        else if (w_.CheckIntervalEdit)
            w_.CheckIntervalEdit->setText(QString::number(values_.checkInterval));
    }
    if (read(KeyFileName) && w_.KeyFileNameEdit)
        w_.KeyFileNameEdit->setText(values_.keyFileName);
    if (read(FileExchange) && w_.ActivateFileExchange)
        w_.ActivateFileExchange->setChecked(values_.fileExchange);
    if (read(UseProxy) && w_.UseProxyServer)
        w_.UseProxyServer->setChecked(values_.useProxy);
    if (read(ProxyName) && w_.ProxyServerNameEdit)
        w_.ProxyServerNameEdit->setText(values_.proxyName);
    if (read(ProxyPort) && w_.ProxyServerPortEdit)
        w_.ProxyServerPortEdit->setText(values_.proxyPort);
}

// A name set by policy moves from missing to read. That makes showOnWidgets() paint it, and keeps
// LoadSettings() from treating a policy's exchange folder as a first run and creating the default
// one.
void SettingsController::imposePolicies(const QStringList& names, LoadedSettings& loaded) {
    for (const QString& name : applyPolicies(policies_, names, values_)) {
        loaded.read.insert(name);
        loaded.missing.remove(name);
    }
}

// Locks a setting's helper button together with its field, since the button could otherwise still
// change the value. Nothing here enables a control again.
void SettingsController::lockPolicyControls() {
    const QString why = QStringLiteral("Задано администратором");
    const auto lock = [&](bool locked, std::initializer_list<QWidget*> controls) {
        if (!locked)
            return;
        for (QWidget* control : controls)
            if (control) {
                control->setEnabled(false);
                control->setToolTip(why);
            }
    };
    lock(policies_.sets(ExchangeCatalog), {w_.ExchangeCatalogEdit1, w_.BitBtn1});
    lock(policies_.sets(KeyTypeIndex), {w_.TypeIndexComboBox});
    lock(policies_.sets(CheckInterval), {w_.CheckIntervalEdit});
    lock(policies_.sets(KeyFileName), {w_.KeyFileNameEdit, w_.ChoiseKeyFileBtn});
    lock(policies_.sets(FileExchange), {w_.ActivateFileExchange});
    lock(policies_.sets(UseProxy), {w_.UseProxyServer});
    lock(policies_.sets(ProxyName), {w_.ProxyServerNameEdit});
    lock(policies_.sets(ProxyPort), {w_.ProxyServerPortEdit});
    if (policies_.developerModeLocked && w_.DeveloperModeCheckBox) {
        // Developer mode is switched off as well as locked, so a box that was already ticked does
        // not stay on.
        w_.DeveloperModeCheckBox->setChecked(false);
        lock(true, {w_.DeveloperModeCheckBox});
    }
}

// Policy messages and locks come first, as they do not depend on the store. The order afterwards
// matters: the first group of settings must be on the controls before readCommandLine runs, and
// the second group is read and painted after it.
void SettingsController::LoadSettings() {
    for (const QString& line : policies_.refused)
        journal_.writeJournal(line);
    if (const QString line = policies_.inForceLine(); !line.isEmpty())
        journal_.writeJournal(line);
    lockPolicyControls();
    std::unique_ptr<SettingsStore> store = storeFactory_ ? storeFactory_() : nullptr;
    const bool open = store && store->openKey();
    // Trouble is reported even when the store did open, so an opened store may still leave a
    // message in the journal.
    if (const QString trouble = store ? store->trouble() : QString(); !trouble.isEmpty()) {
        journal_.writeJournal(trouble);
        if (reportStoreTrouble)
            reportStoreTrouble(trouble);
    }
    if (open) {
        LoadedSettings first =
            loadServiceSettings(*store, settingsReadBeforeCommandLine(), values_);
        // Must precede the test of first.missing below, which relies on policy names having been
        // taken out.
        imposePolicies(settingsReadBeforeCommandLine(), first);
        // On the first run the window's default exchange folder is created.
        if (first.missing.contains(ExchangeCatalog) && w_.ExchangeCatalogEdit1) {
            const QString folder = w_.ExchangeCatalogEdit1->text();
            if (!QDir(folder).exists()) {
                QDir().mkpath(folder);
                // Success is judged by the folder being there afterwards; if it is not, the field
                // is emptied so that it does not name a folder that does not exist.
                if (QDir(folder).exists())
                    journal_.writeJournal(QStringLiteral("Создан каталог обмена данными ") +
                                          folder);
                else
                    w_.ExchangeCatalogEdit1->clear();
            }
        }
        showOnWidgets(first);
        // After the HTTP server's address, which the command line may start the server on.
        if (readCommandLine)
            readCommandLine();
        LoadedSettings after = loadServiceSettings(*store, settingsReadAfterCommandLine(), values_);
        imposePolicies(settingsReadAfterCommandLine(), after);
        showOnWidgets(after);
        if (users_.SharedMode)
            users_.loadSharedUsers();
        else
            users_.loadUsers(*store);
    } else {
        // Whatever the store's state, the policies and the command line are in force:
        // HTTP-server mode and a key given there must not depend on a settings file.
        LoadedSettings none;
        imposePolicies(settingsReadBeforeCommandLine(), none);
        showOnWidgets(none);
        if (readCommandLine)
            readCommandLine();
        // Emptied so that the second paint does not repeat the first group's policy values over
        // what the command line may have changed.
        none = {};
        imposePolicies(settingsReadAfterCommandLine(), none);
        showOnWidgets(none);
    }
    // In every case.
    if (typeIndexComboBoxChange)
        typeIndexComboBoxChange();
}

// Gives up without writing when the store cannot be opened or the save cannot begin; the shared
// password is forgotten even then. The list of names is narrowed step by step, and whatever is
// dropped from it is not passed to saveServiceSettings(), though values_ still holds it.
void SettingsController::SaveSettings() {
    // A password typed in shared mode lasts until the next save.
    if (users_.SharedMode)
        users_.forgetSharedPassword();
    std::unique_ptr<SettingsStore> store = storeFactory_ ? storeFactory_() : nullptr;
    if (!store || !store->openKey())
        return;
    if (!store->beginSave())
        return;
    takeFromWidgets();
    // A policy's value is never the user's: the user's own stays underneath.
    QStringList names = withoutPolicies(policies_, settingsSaved());
    // A location given on the command line is never saved.
    if (keyLocationFromCommandLine_) {
        names.removeOne(KeyTypeIndex);
        names.removeOne(KeyFileName);
    }
    // In shared mode no user value changes, the selected user's number neither.
    if (users_.SharedMode)
        names.removeOne(CurrentDevice);
    saveServiceSettings(*store, names, values_);
    if (!users_.SharedMode)
        users_.saveUsers(*store);
    // Settings and users are written between beginSave() and commitSave(), so one commit covers
    // both. A failed commit reaches the verbose journal and is not returned to the caller.
    if (!store->commitSave())
        journal_.verboseJournal(QStringLiteral("SaveSettings() the settings were not saved"));
}

// Runs on each change of the text, typed or set by showOnWidgets(). With 500 in force, -1 is
// journalled, the field returns to 500 and setPollingInterval is not called; 0 is accepted and
// passed on.
void SettingsController::CheckIntervalEditChange() {
    if (!w_.CheckIntervalEdit || restoringInterval_)
        return;
    const int ms = StrToIntOrZero(w_.CheckIntervalEdit->text());
    if (ms < 0) {
        // A timer cannot run on a negative interval: the one in force stays, and so does
        // the field's text, which is what the next save writes.
        journal_.writeJournal(
            QStringLiteral("Интервал опроса %1 отрицателен и не принят, остаётся %2")
                .arg(ms)
                .arg(pollingInterval_));
        // Setting the text below signals a change and enters this handler again; the flag makes
        // that inner call return at once.
        restoringInterval_ = true;
        w_.CheckIntervalEdit->setText(QString::number(pollingInterval_));
        restoringInterval_ = false;
        return;
    }
    pollingInterval_ = ms;
    if (setPollingInterval)
        setPollingInterval(ms);
}

// Starts from the folder in the field if it exists, otherwise from the home folder. A cancelled
// dialog comes back as an empty string and changes nothing.
void SettingsController::BitBtn1Click() {
    const QString current = textOf(w_.ExchangeCatalogEdit1);
    const QString start = !current.isEmpty() && QDir(current).exists() ? current : QDir::homePath();
    const QString chosen = chooseFolder ? chooseFolder(start) : QString();
    if (chosen.isEmpty())
        return;
    if (!QDir(chosen).exists()) {
        // The order of the tests matters: mkpath runs only after a yes, and a refusal or a failed
        // creation leaves the field and the stored settings untouched.
        if (!confirmCreateFolder ||
            !confirmCreateFolder(QStringLiteral("Каталог ") + chosen +
                                 QStringLiteral(" не существует. Создать его?")) ||
            !QDir().mkpath(chosen))
            return;
    }
    if (w_.ExchangeCatalogEdit1)
        w_.ExchangeCatalogEdit1->setText(QDir::toNativeSeparators(chosen));
    // Saves the whole set of settings, so other unsaved edits in the window are stored along with
    // the folder.
    SaveSettings();
}

} // namespace quill
