// The key tab's controls: the key location list, the key file choice, and the key test and
// the journal's key data and media listing, which KeyTabController runs on the engine.
#include "DropDownComboBox.h"
#include "JournalView.h"
#include "KeyMediaCatalogue.h"
#include "KeyTabController.h"
#include "MainForm.h"
#include "ui_MainForm.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>

using namespace quill;

void TMainForm::connectKeyTab() {
    connect(ui->TestButton, &QPushButton::clicked, this, &TMainForm::TestButtonClick);
    connect(ui->ChoiseKeyFileBtn, &QPushButton::clicked, this, &TMainForm::ChoiseKeyFileBtnClick);
    connect(ui->TypeIndexComboBox, &DropDownComboBox::dropDown, this,
            &TMainForm::TypeIndexComboBoxDropDown);
    connect(PopupMenu1->findChild<QAction*>(QStringLiteral("PopupMenu_ShowKeyData")),
            &QAction::triggered, this, &TMainForm::PopupMenu_ShowKeyDataClick);
    connect(PopupMenu1->findChild<QAction*>(QStringLiteral("PopupMenu_ShowKeyList")),
            &QAction::triggered, this, &TMainForm::PopupMenu_ShowKeyListClick);
}

void TMainForm::RefreshKeyList() {
    refreshKeyList({});
}

void TMainForm::refreshKeyList(std::function<void()> then) {
    // One walk at a time: a second asks while the first runs are the same refresh.
    if (walkingMedia_)
        return;
    walkingMedia_ = true;
    QComboBox* box = ui->TypeIndexComboBox;
    const QString caption = ui->RefreshListButton->text();
    QStringList before;
    for (int i = 0; i < box->count(); ++i)
        before << box->itemText(i);
    const int beforeIndex = box->currentIndex();
    const QString remembered = box->currentText();
    // Shown while the library walks its media on the engine's worker.
    ui->RefreshListButton->setText(QStringLiteral("Обновление..."));
    {
        const QSignalBlocker block(box); // not the user's choice: the key location stays
        box->clear();
        box->addItem(QStringLiteral("Обновление списка ключей ..."));
        box->setCurrentIndex(0);
    }
    keyTab_->walkMedia([this, caption, before, beforeIndex, remembered,
                        then = std::move(then)](std::optional<QList<KeyMediaType>> media) {
        walkingMedia_ = false;
        QComboBox* box = ui->TypeIndexComboBox;
        {
            const QSignalBlocker block(box);
            box->clear();
            if (media) {
                // The selection stays while its item lasts.
                mediaWalked_ = true;
                walkedTokenType_ = tokenMediaType(*media);
                const QStringList items = keyLocationItems(*media);
                box->addItems(items);
                box->setCurrentIndex(beforeIndex >= 0 ? items.indexOf(remembered) : -1);
            } else {
                box->addItems(before); // the library cannot walk: the list as it was
                box->setCurrentIndex(beforeIndex);
            }
        }
        ui->RefreshListButton->setText(caption);
        if (media)
            updateKeyLocation();
        if (then)
            then();
    });
}

TokenMediaLocation TMainForm::tokenMediaLocation() {
    TokenMediaLocation tokens;
    // Asked only for the word that needs it, of a library that start-up's refresh has opened
    // and walked just before.
    if (!words_.contains(QStringLiteral("TOKEN")) || !mediaWalked_)
        return tokens;
    tokens.type = walkedTokenType_;
    for (int i = 0; i < ui->TypeIndexComboBox->count(); ++i)
        tokens.locationItems << ui->TypeIndexComboBox->itemText(i);
    return tokens;
}

void TMainForm::selectCommandLineLocation() {
    QComboBox* box = ui->TypeIndexComboBox;
    if (commandLine_.listPosition == 0) {
        box->setCurrentIndex(0); // "Файл"
        return;
    }
    // The list holds the library's devices, not the five media words: the device the command
    // line names is shown when the library has it, otherwise nothing, never a neighbour.
    const QString prefix = QStringLiteral("(%1,%2) ")
                               .arg(commandLine_.commandLineKeyType)
                               .arg(commandLine_.commandLineKeyDevice);
    int found = -1;
    for (int i = 1; i < box->count() && found < 0; ++i)
        if (box->itemText(i).startsWith(prefix))
            found = i;
    box->setCurrentIndex(found);
}

void TMainForm::TypeIndexComboBoxChange() {
    const bool file = ui->TypeIndexComboBox->currentIndex() == 0;
    ui->KeyFileNameEdit->setVisible(file);
    ui->ChoiseKeyFileBtn->setVisible(file);
    ui->Label1->setVisible(file);
    updateKeyLocation();
}

void TMainForm::TypeIndexComboBoxDropDown() {
    RefreshKeyList();
}

void TMainForm::ChoiseKeyFileBtnClick() {
    const QString preset = ui->KeyFileNameEdit->text();
    const QString chosen =
        chooseKeyFile ? chooseKeyFile(preset)
                      : QFileDialog::getOpenFileName(
                            this, QString(), preset,
                            QStringLiteral("Ключ   'Key-6.dat' (Key-6.dat);;"
                                           "Другие ключи  (*.dat);;АЦСК Приватбанк (*.jsk)"));
    if (chosen.isEmpty())
        return; // cancelled
    if (!QFileInfo(chosen).isFile()) {
        const QString text = QStringLiteral("Неверно указан файл");
        if (showMessage)
            showMessage(text);
        else
            QMessageBox::information(this, applicationTitle(), text);
        return;
    }
    ui->KeyFileNameEdit->setText(chosen);
    ui->TypeIndexComboBox->setCurrentIndex(0);
    TypeIndexComboBoxChange();
    TestButtonClick();
}

void TMainForm::TestButtonClick() {
    keyTab_->testKey();
}

void TMainForm::PopupMenu_ShowKeyDataClick() {
    keyTab_->showKeyData(true);
}

void TMainForm::PopupMenu_ShowKeyListClick() {
    keyTab_->showKeyList();
}

void TMainForm::setupKeyTab() {
    keyTab_ = std::make_unique<KeyTabController>(engine(), *journal_, service_->submitter());
    keyTab_->keyFileSelected = [this] { return ui->TypeIndexComboBox->currentIndex() == 0; };
    keyTab_->userName = [this] { return ui->UserComboBox->currentText(); };
    keyTab_->showKeyTested = [this] {
        // The polling is left as it was; only the captions are brought up to date.
        paint(service_->running() ? DisplayState::Running : DisplayState::KeyAvailableStopped);
        showKeyOwnerMessage();
        if (httpServerMode())
            ShowServiceState();
    };
}
