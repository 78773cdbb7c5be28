// What the signing engine asks of the window.
#include "JournalView.h"
#include "MainForm.h"
#include "UsersController.h"
#include "WindowThreadQueue.h"
#include "ui_MainForm.h"

#include <QTimer>

using namespace quill;

// Handed out by reference: the window keeps ownership through journal_, and callers write to the
// object itself.
Journal& TMainForm::journal() {
    return *journal_;
}

// The lambda holds its own copies of text and red, so it does not depend on the caller's variables
// when the queue runs it.
void TMainForm::setMessageLine(const QString& text, bool red) {
    windowQueue_->run([this, text, red] { setMessageLineNow(text, red ? kRed : kGreen); });
}

void TMainForm::stopService() {
    windowQueue_->run([this] { StopService(); });
}

void TMainForm::returnErrorMessageToServer(const QString& text, quint32 code) {
    // The road decides: in HTTP-server mode only the journal and the message line tell.
    windowQueue_->run([this, text, code] { exchange_->ReturnErrorMessageToServer(text, code); });
}

// Does not pass through windowQueue_, unlike the message calls above: the folder's method is
// entered on the caller's own thread.
void TMainForm::writeTextFile(const QString& text) {
    folder_->WriteTextFile(text);
}

// Returns a copy made under locationMutex_, so a caller on another thread cannot see a location
// half written by updateKeyLocation().
KeyLocation TMainForm::keyLocation() const {
    std::lock_guard lock(locationMutex_);
    return location_;
}

void TMainForm::updateKeyLocation() {
    KeyLocation l;
    l.fromCommandLine = commandLine_.keyLocationFromCommandLine;
    l.commandLineType = commandLine_.commandLineKeyType;
    l.commandLineDevice = commandLine_.commandLineKeyDevice;
    l.comboIndex = ui->TypeIndexComboBox->currentIndex();
    l.comboText = ui->TypeIndexComboBox->currentText();
    l.keyFileName = ui->KeyFileNameEdit->text();
    // Locked after the widgets are read, so keyLocation() waits for one assignment at most.
    std::lock_guard lock(locationMutex_);
    location_ = l;
}

int TMainForm::userCount() const {
    return users_->UserCount;
}
QString TMainForm::userPassword(int index) const {
    return users_->userPassword(index);
}
int TMainForm::currentUser() const {
    return users_->CurrentUser;
}

// The index is recorded as given: with two entries in the list, 2 or -1 still becomes CurrentUser,
// but the combo box keeps its selection.
void TMainForm::setCurrentUser(int index) {
    users_->CurrentUser = index;
    if (!sharedMode() && index >= 0 && index < ui->UserComboBox->count()) {
        const QSignalBlocker block(ui->UserComboBox); // not a change made by the user
        ui->UserComboBox->setCurrentIndex(index);
        ui->UserComboBox->setEditText(ui->UserComboBox->itemText(index));
    }
}

QString TMainForm::passwordEditText() const {
    return ui->PasswordEdit->text();
}
void TMainForm::setPasswordEditText(const QString& text) {
    ui->PasswordEdit->setText(text);
}
