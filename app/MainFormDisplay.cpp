// State display, journal and the diagnostic modes of the window.
#include "ExchangeProtocol.h"
#include "JournalView.h"
#include "MainForm.h"
#include "TrayIndicator.h"
#include "ui_MainForm.h"

#include <QApplication>
#include <QKeyEvent>

using namespace quill;

namespace {
// The title and hint live as dynamic properties of the application object, so the static getters
// work without a window. Before the first paint they are unset and read as empty strings.
const char* const kTitleProperty = "quillboxTitle";
const char* const kHintProperty = "quillboxHint";
} // namespace

QString TMainForm::applicationTitle() {
    return qApp->property(kTitleProperty).toString();
}
QString TMainForm::applicationHint() {
    return qApp->property(kHintProperty).toString();
}

bool TMainForm::bannerIsRed() const {
    // The colour on the label is itself the state: there is no separate flag, so whatever
    // recolours the banner also changes what ShowKeyState decides.
    return ui->CurrentStateLabel->palette().color(QPalette::WindowText) == kRed;
}

void TMainForm::setApplicationTitle(const QString& title) {
    qApp->setProperty(kHintProperty, title);
    qApp->setProperty(kTitleProperty, title);
    // paint may run before setupTray has made the indicator. The title is stored regardless, and
    // setupTray reads it back.
    if (tray_)
        tray_->setHint(trayHint(title));
}

// With the title "A" and the warning "B" the tooltip has two lines, A above B; without a warning
// it is just A.
QString TMainForm::trayHint(const QString& title) const {
    return expiryHint_.isEmpty() ? title : title + QLatin1Char('\n') + expiryHint_;
}

void TMainForm::showExpiryWarning(const QString& text, bool onMessageLine) {
    // An empty text takes the warning off the tooltip but leaves the message line alone, since
    // something else may stand there by now.
    expiryHint_ = text;
    if (tray_)
        tray_->setHint(trayHint(applicationTitle()));
    if (onMessageLine && !text.isEmpty())
        setMessageLineNow(text, kOrange);
}

void TMainForm::setupTray() {
    TrayIndicator::Hooks hooks;
    hooks.showWindow = [this] { showWindow(); };
    hooks.startStop = [this] { service_->ONOFFButtonClick(); };
    hooks.help = [this] {
        showWindow();
        HelpBitBtnClick();
    };
    hooks.running = [this] { return service_->running(); };
    // The button's state alone is not enough: while a start or stop is still under way, a second
    // one from the tray must wait too.
    hooks.startStopEnabled = [this] { return ui->ONButton->isEnabled() && !service_->inOnOff(); };
    tray_ = new TrayIndicator(std::move(hooks), this);
    tray_->setHint(applicationTitle());
}

void TMainForm::showWindow() {
    // show() alone would leave a minimized window minimized.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

// Banner, button, caption, title and tray icon are all set here from one state, so they cannot
// disagree. A new state needs its texts in displayTexts and its icon in trayStateOf.
void TMainForm::paint(DisplayState state) {
    // The failed port is the one tried; the working states show the word as typed.
    const DisplayTexts t = displayTexts(state, state == DisplayState::HttpNotListening
                                                   ? QString::number(commandLine_.httpPort)
                                                   : commandLine_.httpPortWord);
    ui->CurrentStateLabel->setText(t.banner);
    ui->ONButton->setText(t.button);
    setWindowTitle(t.caption);
    setApplicationTitle(t.title);
    QPalette p = ui->CurrentStateLabel->palette();
    p.setColor(QPalette::WindowText, t.bannerColour);
    ui->CurrentStateLabel->setPalette(p);
    if (tray_)
        tray_->setState(trayStateOf(state));
}

void TMainForm::ShowServiceState() {
    if (httpServerMode()) {
        if (!httpFailure_.isEmpty())
            paint(DisplayState::HttpNotListening); // down, key or not
        else
            paint(keyAvailable() ? DisplayState::HttpKeyAvailable
                                 : DisplayState::HttpKeyUnavailable);
        return;
    }
    // Stopped outside HTTP-server mode, nothing is painted here; ShowKeyState handles that case.
    if (!service_->running())
        return;
    // The service is running either way; only the last state word tells a failed request from
    // normal work.
    paint(service_->stateWord() == exchange::kGetRequestError ? DisplayState::NoConnection
                                                              : DisplayState::Running);
}

// Unlike ShowServiceState, this also writes to the journal whether the exchange runs or is
// stopped. HTTP-server mode has no such exchange, so it gets the paint without a line.
void TMainForm::ShowKeyState() {
    if (httpServerMode()) {
        ShowServiceState();
        return;
    }
    if (service_->running()) {
        ShowServiceState();
        WriteJournal(QStringLiteral("Обмен данными запущен"));
        return;
    }
    if (keyAvailable()) {
        paint(DisplayState::KeyAvailableStopped);
    } else {
        if (bannerIsRed())
            return; // already on screen: no paint, no journal line
        paint(DisplayState::KeyUnavailableStopped);
    }
    WriteJournal(QStringLiteral("Обмен данными остановлен"));
}

void TMainForm::WriteJournal(const QString& text) {
    journal_->writeJournal(text);
}
void TMainForm::WriteBareJournal(const QString& text) {
    journal_->bareJournal(text);
}

void TMainForm::DebugCheckBoxClick() {
    const bool on = ui->DebugCheckBox->isChecked();
    // The check box drives three things together: the journal's verbosity and the visibility of
    // the HTTP state label and of the interval field.
    journal_->setVerbose(on);
    ui->HTTPStateLabel->setVisible(on);
    ui->CheckIntervalEdit->setVisible(on);
}

bool TMainForm::HelpBitBtnKeyDown(int key, Qt::KeyboardModifiers shift) {
    if (!(shift & Qt::ShiftModifier))
        return false;
    if (key == Qt::Key_D) {
        if (!ui->DeveloperModeCheckBox->isEnabled())
            return true; // locked off by the administrator
        // The toggled signal runs passChoicesOn at once, so the service knows the new mode before
        // the journal line is written. That line reads the box after the change.
        ui->DeveloperModeCheckBox->setChecked(!ui->DeveloperModeCheckBox->isChecked());
        WriteJournal(ui->DeveloperModeCheckBox->isChecked() ? QStringLiteral("Developer mode ON")
                                                            : QStringLiteral("Developer mode OFF"));
        return true;
    }
    if (key == Qt::Key_V) {
        ui->DebugCheckBox->setChecked(!ui->DebugCheckBox->isChecked()); // runs DebugCheckBoxClick
        WriteJournal(ui->DebugCheckBox->isChecked() ? QStringLiteral("Verbose mode ON")
                                                    : QStringLiteral("Verbose mode OFF"));
        return true;
    }
    return false;
}

void TMainForm::PopupMenu_ClearJournalClick() {
    journal_->clear();
}

void TMainForm::HelpBitBtnClick() {
    // The help replaces the journal's contents, so the lines shown before it are gone from the
    // view.
    journal_->clear();
    for (const QString& line : HelpLines())
        WriteBareJournal(line);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    // The filter is installed on the help button, so Shift+D and Shift+V work only while that
    // button has the focus. The result of HelpBitBtnKeyDown is not needed here.
    if (watched == ui->HelpBitBtn && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        HelpBitBtnKeyDown(key->key(), key->modifiers());
        return false; // the key goes on unchanged
    }
    return QWidget::eventFilter(watched, event);
}
