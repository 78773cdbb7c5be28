/*
 * Carries the service's settings between the window's controls and a settings store, and keeps the
 * polling interval in step with its field. A load fills controls and members in a fixed order,
 * with the command line read partway through. A save goes the other way, from the controls and
 * members into one store transaction. Each load or save asks the factory for a store of its own,
 * so none stays open in between. Outside shared mode the users controller reads and writes its
 * values through that same open store.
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

namespace {

// Load and save meet through these names, so changing a text leaves values already saved under the
// old one unread. ServiceSettings.h spells the same names in its setting namespace, and the two
// sets have to agree.
const QString kExchangeCatalog = QStringLiteral("Exchange Catalog 1");
const QString kKeyTypeIndex = QStringLiteral("Key Type Index");
// The name of the value; kServiceVersion, without the suffix, is the data written under it.
const QString kServiceVersionValue = QStringLiteral("Service Version");
const QString kCheckInterval = QStringLiteral("Check Interval");
const QString kKeyFileName = QStringLiteral("Key File Name");
const QString kServerErrorInterval = QStringLiteral("Server Error Interval");
const QString kResponseTimeout = QStringLiteral("Response Timeout");
const QString kFileExchange = QStringLiteral("File Exchange activated");
const QString kDataExchange = QStringLiteral("Data Exchange activated");
const QString kUseProxy = QStringLiteral("Use Proxy Server");
const QString kProxyName = QStringLiteral("Proxy server name");
const QString kProxyPort = QStringLiteral("Proxy server port");
const QString kHttpServerAddress = QStringLiteral("HTTP Server Address");
const QString kCurrentDevice = QStringLiteral("Current Device");

// A control that is absent reads as empty text, so a save still writes the value, as an empty
// string.
QString textOf(const QLineEdit* edit) {
    return edit ? edit->text() : QString();
}
quint32 checkedOf(const QCheckBox* box) {
    return box && box->isChecked() ? 1u : 0u;
}

// No value leaves the control's text alone, while a saved empty string clears it.
void setTextOf(QLineEdit* edit, const std::optional<QString>& value) {
    if (edit && value)
        edit->setText(*value);
}
// Any nonzero number ticks the box, though a save writes only 1 or 0.
void setCheckedOf(QCheckBox* box, const std::optional<quint32>& value) {
    if (box && value)
        box->setChecked(*value != 0);
}

} // namespace

SettingsController::SettingsController(const SettingsWidgets& widgets, UsersController& users,
                                       Journal& journal, SettingsStoreFactory storeFactory,
                                       QObject* parent)
    : QObject(parent), w_(widgets), users_(users), journal_(journal),
      storeFactory_(std::move(storeFactory)) {
    if (w_.CheckIntervalEdit) {
        // The field's starting text is taken here because textChanged reports only later changes.
        // A negative start is ignored and the member keeps its initial value.
        const int initial = StrToIntOrZero(w_.CheckIntervalEdit->text());
        if (initial >= 0)
            pollingInterval_ = initial;
        connect(w_.CheckIntervalEdit, &QLineEdit::textChanged, this,
                [this] { CheckIntervalEditChange(); });
    }
    if (w_.BitBtn1)
        connect(w_.BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    // The callback holds this object's address, so it may be called only while the controller
    // lives.
    users_.saveSettings = [this] { SaveSettings(); };
    // The two dialogs sit behind replaceable callbacks, so BitBtn1Click can run without a real
    // window. The parent window is looked up at each call, not at construction.
    chooseFolder = [this](const QString& start) {
        QWidget* parentWidget =
            w_.ExchangeCatalogEdit1 ? w_.ExchangeCatalogEdit1->window() : nullptr;
        return QFileDialog::getExistingDirectory(parentWidget, QStringLiteral("Выбрать каталог"),
                                                 start);
    };
    confirmCreateFolder = [this](const QString& question) {
        QWidget* parentWidget =
            w_.ExchangeCatalogEdit1 ? w_.ExchangeCatalogEdit1->window() : nullptr;
        // No is the default button and only an explicit Yes counts as consent.
        return QMessageBox::question(parentWidget, QStringLiteral("Подтверждение"), question,
                                     QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
}

// The flag lives in the users controller alone; no copy is kept here that could differ from it.
bool SettingsController::SharedMode() const {
    return users_.SharedMode;
}
void SettingsController::setSharedMode(bool on) {
    users_.SharedMode = on;
}

void SettingsController::LoadSettings() {
    // The store is closed when this pointer goes out of scope, at the end of the load.
    std::unique_ptr<SettingsStore> store = storeFactory_ ? storeFactory_() : nullptr;
    const bool open = store && store->openKey();
    // Asked whether or not the key opened: a store made anew opens well and still has something to
    // tell the user.
    if (const QString trouble = store ? store->trouble() : QString(); !trouble.isEmpty()) {
        journal_.writeJournal(trouble);
        if (reportStoreTrouble)
            reportStoreTrouble(trouble);
    }
    if (open) {
        // 2. The exchange folder; on the first run the window's default folder is created.
        if (store->valueExists(kExchangeCatalog)) {
            // The value exists but may be of another type; then nothing is read, the field keeps
            // its text and no folder is created.
            setTextOf(w_.ExchangeCatalogEdit1, store->readString(kExchangeCatalog));
        } else if (w_.ExchangeCatalogEdit1) {
            const QString folder = w_.ExchangeCatalogEdit1->text();
            if (!QDir(folder).exists()) {
                QDir().mkpath(folder);
                if (QDir(folder).exists())
                    journal_.writeJournal(QStringLiteral("Создан каталог обмена данными ") +
                                          folder);
                else
                    w_.ExchangeCatalogEdit1->clear();
            }
        }
        // 3. The key location list selects the entry of exactly that text.
        if (const auto index = store->readString(kKeyTypeIndex);
            index && !index->isEmpty() && w_.TypeIndexComboBox)
            w_.TypeIndexComboBox->setCurrentIndex(
                w_.TypeIndexComboBox->findText(*index, Qt::MatchExactly | Qt::MatchCaseSensitive));
        // 4. Read and not used.
        (void)store->readString(kServiceVersionValue);
        // 5. The field's change sets the polling interval; a negative one is refused.
        if (const auto interval = store->readDword(kCheckInterval)) {
            // The store holds unsigned numbers, so a negative interval comes back as a large one:
            // 4294966296 turns into -1000 here and is refused.
            const qint32 ms = qint32(*interval);
            if (ms < 0)
                journal_.writeJournal(
                    QStringLiteral("Сохранённый интервал опроса %1 отрицателен и не принят")
                        .arg(ms));
            else if (w_.CheckIntervalEdit)
                w_.CheckIntervalEdit->setText(QString::number(ms));
        }
        // 6.
        setTextOf(w_.KeyFileNameEdit, store->readString(kKeyFileName));
        // Before the command line, which may start the HTTP server.
        httpServerAddress_ = store->readString(kHttpServerAddress).value_or(QString()).trimmed();
        // 7.
        if (readCommandLine)
            readCommandLine();
        // 8. Missing: 60000; of another type: left as it was.
        if (!store->valueExists(kServerErrorInterval))
            serverErrorInterval_ = kDefaultServerErrorInterval;
        else if (const auto v = store->readDword(kServerErrorInterval))
            serverErrorInterval_ = qint32(*v);
        // 9. Missing or of another type: the client's time-out stays.
        if (const auto v = store->readDword(kResponseTimeout))
            responseTimeout_ = qint32(*v);
        // 10.-13.
        setCheckedOf(w_.ActivateFileExchange, store->readDword(kFileExchange));
        setCheckedOf(w_.UseProxyServer, store->readDword(kUseProxy));
        setTextOf(w_.ProxyServerNameEdit, store->readString(kProxyName));
        setTextOf(w_.ProxyServerPortEdit, store->readString(kProxyPort));
        // 14.
        if (users_.SharedMode)
            users_.loadSharedUsers();
        else
            users_.loadUsers(*store);
    } else if (readCommandLine) {
        // Whatever the store's state, the command line is read: HTTP-server mode and a key
        // given there must not depend on a settings file.
        readCommandLine();
    }
    // 15. In every case.
    if (typeIndexComboBoxChange)
        typeIndexComboBoxChange();
}

// Writes the whole set each time, whichever setting changed. The shared password is forgotten
// before the store is opened, so that happens even when the save then stops for want of a store.
void SettingsController::SaveSettings() {
    // 1. A password typed in shared mode lasts until the next save.
    if (users_.SharedMode)
        users_.forgetSharedPassword();
    // 2.
    std::unique_ptr<SettingsStore> store = storeFactory_ ? storeFactory_() : nullptr;
    if (!store || !store->openKey())
        return;
    if (!store->beginSave())
        return;
    SettingsStore& s = *store;
    // 3.
    s.writeString(kServiceVersionValue, kServiceVersion);
    // 4.
    s.writeString(kExchangeCatalog, textOf(w_.ExchangeCatalogEdit1));
    s.writeDword(kDataExchange, checkedOf(w_.ActivateDataExchange));
    s.writeDword(kFileExchange, checkedOf(w_.ActivateFileExchange));
    s.writeDword(kUseProxy, checkedOf(w_.UseProxyServer));
    s.writeString(kProxyName, textOf(w_.ProxyServerNameEdit));
    s.writeString(kProxyPort, textOf(w_.ProxyServerPortEdit));
    // The field's text is the source here, not pollingInterval_. The cast keeps the bits, and the
    // load's cast back to a signed number undoes it.
    s.writeDword(kCheckInterval, quint32(StrToIntOrZero(textOf(w_.CheckIntervalEdit))));
    // 5. A location given on the command line is never saved.
    if (!keyLocationFromCommandLine_) {
        // The entry's text is saved rather than its position, so reordering the list does no harm.
        // A load skips an empty text.
        s.writeString(kKeyTypeIndex,
                      w_.TypeIndexComboBox ? w_.TypeIndexComboBox->currentText() : QString());
        s.writeString(kKeyFileName, textOf(w_.KeyFileNameEdit));
    }
    // 6. In shared mode no user value changes, the selected user's number neither.
    if (!users_.SharedMode)
        s.writeDword(kCurrentDevice, quint32(users_.CurrentUser));
    // These two have no control in this class; what is written is the member as the last load or
    // other code left it.
    s.writeDword(kServerErrorInterval, quint32(serverErrorInterval_));
    s.writeDword(kResponseTimeout, quint32(responseTimeout_));
    // 7.
    if (!users_.SharedMode)
        users_.saveUsers(s);
    if (!s.commitSave())
        journal_.verboseJournal(QStringLiteral("SaveSettings() the settings were not saved"));
}

// Runs on every change of the text, whether typed or set by a load.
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
        // Setting the text emits textChanged at once and would re-enter this method. With 5000 in
        // force and -20 entered, the field returns to 5000, and the flag keeps that change from
        // calling setPollingInterval again.
        restoringInterval_ = true;
        w_.CheckIntervalEdit->setText(QString::number(pollingInterval_));
        restoringInterval_ = false;
        return;
    }
    pollingInterval_ = ms;
    if (setPollingInterval)
        setPollingInterval(ms);
}

void SettingsController::BitBtn1Click() {
    const QString current = textOf(w_.ExchangeCatalogEdit1);
    // The dialog starts in the current folder if it exists, otherwise in the home folder.
    const QString start = !current.isEmpty() && QDir(current).exists() ? current : QDir::homePath();
    const QString chosen = chooseFolder ? chooseFolder(start) : QString();
    // An empty answer means the dialog was cancelled: the field stays and nothing is saved.
    if (chosen.isEmpty())
        return;
    // The conditions run left to right, so the folder is created only after a yes. A refusal or a
    // failed creation leaves the field and the store untouched.
    if (!QDir(chosen).exists()) {
        if (!confirmCreateFolder ||
            !confirmCreateFolder(QStringLiteral("Каталог ") + chosen +
                                 QStringLiteral(" не существует. Создать его?")) ||
            !QDir().mkpath(chosen))
            return;
    }
    if (w_.ExchangeCatalogEdit1)
        w_.ExchangeCatalogEdit1->setText(QDir::toNativeSeparators(chosen));
    // The save takes the folder from the field, so the field has to be set first.
    SaveSettings();
}

} // namespace quill
