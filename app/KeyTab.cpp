// The key tab: the key location list, the key file choice, the key test, and the journal's
// key data and media listing commands.
#include "DropDownComboBox.h"
#include "KeyMediaCatalogue.h"
#include "MainForm.h"
#include "ui_MainForm.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QThread>

using namespace quill;

namespace {

using EngineGuard = std::lock_guard<std::recursive_mutex>;

// What the journal adds after a failed key test, by the library's code.
QStringList keyTestHints(quint32 code, bool keyFileSelected) {
    switch (code) {
    case EU_ERROR_NO_KEY_ON_MEDIA:
        return {QStringLiteral("Попробуйте менять последовательно значения параметров \"Тип "
                               "носителя\" и \"Порядковый №\" пока проверка не завершится "
                               "успешно."),
                QStringLiteral("Например, указать комбинации Типа и Номера: (0,0) (0,1) (0,2) "
                               "после каждого изменения нажимая кнопку \"Проверка\""),
                QStringLiteral("Затем пробовать комбинации (1,0) (1,1) (1,2)"),
                QStringLiteral("Затем (2,0) (2,1) (2,2)"),
                QStringLiteral("Затем (3,0) (3,1) (3,2)"),
                QStringLiteral("Затем (4,0) (4,1) (4,2)")};
    case EU_ERROR_BAD_PASSWORD:
        return {QStringLiteral("Цифровой Ключ считан успешно, но к данному ключу не подошел ни "
                               "один из паролей указанных в разделе авторизации.")};
    case EU_ERROR_NO_KEY_FILE:
        // The file hint only makes sense while the key file is the chosen location.
        if (keyFileSelected)
            return {QStringLiteral("Неверно указано расположения файла с ключем.")};
        return {};
    default:
        return {}; // key access has already said what the library answered
    }
}

} // namespace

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
    {
        EngineGuard lock(engine().lock());
        if (!engine().libraryInitialized()) {
            const quint32 code = engine().initializeLibrary();
            if (!engine().libraryInitialized()) {
                WriteJournal(SigningEngine::initializationErrorMessage(code));
                return;
            }
        }
    }
    QComboBox* box = ui->TypeIndexComboBox;
    const QString caption = ui->RefreshListButton->text();
    ui->RefreshListButton->setText(QStringLiteral("Обновление..."));
    const bool hadSelection = box->currentIndex() >= 0;
    const QString remembered = box->currentText();
    {
        const QSignalBlocker block(box); // not the user's choice: the key location stays
        box->clear();
        box->addItem(QStringLiteral("Обновление списка ключей ..."));
        box->setCurrentIndex(0);
    }
    // Paints the two captions; the user's clicks wait until the list is back.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QThread::msleep(100);
    const QList<KeyMediaType> media = enumerateKeyMedia(engine(), kLocationListWalk);
    walkedTokenType_ = tokenMediaType(media);
    const QStringList items = keyLocationItems(media);
    {
        const QSignalBlocker block(box);
        box->clear();
        box->addItems(items);
        box->setCurrentIndex(hadSelection ? items.indexOf(remembered) : -1);
    }
    ui->RefreshListButton->setText(caption);
    updateKeyLocation();
}

TokenMediaLocation TMainForm::tokenMediaLocation() {
    TokenMediaLocation tokens;
    // Asked only for the word that needs it, of a library that start-up's refresh has opened
    // and walked just before.
    if (!words_.contains(QStringLiteral("TOKEN")) || !engine().libraryInitialized())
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
    // The whole test is one engine operation: no request of the local HTTP channel reads
    // another key between the read and what is shown of it.
    EngineGuard lock(engine().lock());
    WriteJournal(QStringLiteral("Проверка работоспособности электронного ключа..."));
    if (!engine().ReopenSigningKey(KeyDisplay::ShowInfo)) {
        WriteJournal(kKeyUnavailable);
        for (const QString& line :
             keyTestHints(engine().lastLibraryError(), ui->TypeIndexComboBox->currentIndex() == 0))
            WriteJournal(line);
        return;
    }
    WriteJournal(QStringLiteral("Электронный ключ пользователя ") +
                 ui->UserComboBox->currentText() + QStringLiteral(" готов к работе."));
    ShowKeyData();
    // The polling is left as it was; only the captions are brought up to date.
    paint(service_->running() ? DisplayState::Running : DisplayState::KeyAvailableStopped);
    showKeyOwnerMessage();
    if (httpServerMode())
        ShowServiceState();
}

void TMainForm::ShowKeyData() {
    EngineGuard lock(engine().lock());
    if (!engine().keyAvailable()) {
        WriteJournal(kKeyUnavailable);
        return;
    }
    WriteJournal(QString());
    WriteJournal(QStringLiteral("Рег № ключа: ") + engine().keySerial());
    WriteJournal(QStringLiteral("Ф.И.О      : ") + engine().keyOwner());
    WriteJournal(QStringLiteral("Организация: ") + engine().keyOrganisation());
}

void TMainForm::PopupMenu_ShowKeyDataClick() {
    EngineGuard lock(engine().lock());
    if (!engine().keyAvailable())
        engine().ReopenSigningKey(KeyDisplay::Quiet);
    ShowKeyData();
}

void TMainForm::PopupMenu_ShowKeyListClick() {
    for (const QString& line : keyMediaListing(enumerateKeyMedia(engine(), kLibraryListingWalk)))
        WriteBareJournal(line);
}
