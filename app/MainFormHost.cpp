// What the signing engine asks of the window, and the key location list.
#include "JournalView.h"
#include "MainForm.h"
#include "UsersController.h"
#include "ui_MainForm.h"

#include <QThread>
#include <QTimer>

using namespace quill;

Journal& TMainForm::journal() {
    return *journal_;
}

void TMainForm::setMessageLine(const QString& text, bool red) {
    journal_->runOnWindowThread(
        [this, text, red] { setMessageLineNow(text, red ? kRed : kGreen); });
}

void TMainForm::stopService() {
    journal_->runOnWindowThread([this] { StopService(); });
}

void TMainForm::returnErrorMessageToServer(const QString& text, quint32 code) {
    // The road decides: in HTTP-server mode only the journal and the message line tell.
    journal_->runOnWindowThread(
        [this, text, code] { exchange_->ReturnErrorMessageToServer(text, code); });
}

void TMainForm::writeTextFile(const QString& text) {
    folder_->WriteTextFile(text);
}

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

void TMainForm::RefreshKeyList() {
    if (!engine_->libraryInitialized()) {
        const quint32 code = engine_->initializeLibrary();
        if (!engine_->libraryInitialized()) {
            WriteJournal(SigningEngine::initializationErrorMessage(code));
            return;
        }
    }
    QComboBox* box = ui->TypeIndexComboBox;
    const QString caption = ui->RefreshListButton->text();
    ui->RefreshListButton->setText(QStringLiteral("Обновление..."));
    const bool hadSelection = box->currentIndex() >= 0;
    const QString remembered = box->currentText();
    {
        const QSignalBlocker block(box);
        box->clear();
        box->addItem(QStringLiteral("Обновление списка ключей ..."));
        box->setCurrentIndex(0);
    }
    QCoreApplication::processEvents();
    QThread::msleep(100);
    {
        const QSignalBlocker block(box);
        box->clear();
        box->addItem(QStringLiteral("Файл"));
        for (quint32 type = 0; type <= 50; ++type) {
            QString typeName;
            if (engine_->enumKeyMediaType(type, &typeName) != 0)
                break;
            for (quint32 device = 0; device <= 10; ++device) {
                QString deviceName;
                if (engine_->enumKeyMediaDevice(type, device, &deviceName) != 0)
                    break;
                box->addItem(QStringLiteral("(%1,%2) %3 [%4]")
                                 .arg(type)
                                 .arg(device)
                                 .arg(typeName, deviceName));
            }
        }
        box->setCurrentIndex(hadSelection ? box->findText(remembered, Qt::MatchExactly) : -1);
    }
    ui->RefreshListButton->setText(caption);
    updateKeyLocation();
}

void TMainForm::TypeIndexComboBoxChange() {
    const bool file = ui->TypeIndexComboBox->currentIndex() == 0;
    ui->KeyFileNameEdit->setVisible(file);
    ui->ChoiseKeyFileBtn->setVisible(file);
    ui->Label1->setVisible(file);
    updateKeyLocation();
}
