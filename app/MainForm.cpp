// Construction, start-up, HTTP-server mode and closing.
#include "MainForm.h"

#include "Anchors.h"
#include "AppIcon.h"
#include "FitCaptions.h"
#include "FolderPicker.h"
#include "JournalView.h"
#include "KeyTabController.h"
#include "ManualPanelController.h"
#include "QuillVersion.h"
#include "ServicePlatform.h"
#include "SettingsController.h"
#include "SupportLog.h"
#include "SystemSettings.h"
#include "UsersController.h"
#include "WindowThreadQueue.h"
#include "ui_MainForm.h"

#include <QCloseEvent>
#include <QMenu>
#include <QStyle>

using namespace quill;

// The order matters: the journal comes before the controllers that write to it, the users before
// the settings that take them, and both before the service. Signals are connected last, because
// the service is a receiver of several of them.
TMainForm::TMainForm(const QStringList& words, QWidget* parent)
    : QWidget(parent), ui(new Ui::TMainForm), words_(words) {
    // Where "MS Sans Serif" is missing, a face with Arial's widths keeps the captions inside
    // their design sizes; without one the platform's sans-serif stands in.
    QFont::insertSubstitutions(
        QStringLiteral("MS Sans Serif"),
        {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Sans Serif")});
    ui->setupUi(this);
    // Labels without a design size take the size of their caption.
    for (QLabel* label : {ui->UserLabel, ui->Label2, ui->Label12, ui->Label13, ui->Label14})
        label->adjustSize();
    shrinkCaptionsToFit(this, 9);
    // Narrower tab padding than the style's, so that the three captions fit the design width.
    ui->Pages->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 3px 8px; }"));
    ui->ChoiseKeyFileBtn->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
    ui->BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    ui->HelpBitBtn->setIcon(helpIcon());
    setWindowIcon(applicationIcon());
    // The designed place, where the window system lets a program choose.
    move(411, 112);
    ui->ExchangeCatalogEdit1->setText(defaultExchangeFolder());
    ui->TypeIndexComboBox->addItems({QStringLiteral("Файл"), QStringLiteral("Дискета 3,5\""),
                                     QStringLiteral("USB-флешка"), QStringLiteral("CD/DVD-диск"),
                                     QStringLiteral("HDD-жесткий диск")});
    // The number is padded to two digits, giving "Ключ 01" to "Ключ 20". After the five named
    // media these entries take indexes 5 to 24.
    for (int i = 1; i <= 20; ++i)
        ui->TypeIndexComboBox->addItem(QStringLiteral("Ключ %1").arg(i, 2, 10, QLatin1Char('0')));
    ui->TypeIndexComboBox->setCurrentIndex(0);
    ui->UserComboBox->setEditText(QStringLiteral("Пользователь 1"));

    // Journal lines and the window's other work from worker threads share one order.
    windowQueue_ = new WindowThreadQueue(JournalView::kMaxPendingLines, this);
    journal_ = new JournalView(ui->JournalMemo, windowQueue_);
    journal_->keepSupportLog(SupportLog::defaultPath());
    anchors_ = new Anchors(this);
    setupAnchors();
    setupMenu();

    // A library that does not load is no reason to stop: the cause goes to the Qt log and the
    // window is still built. This runs before the service is made, since the service is handed
    // library_.
    QString why;
    if (!loadEuLibrary(defaultEuLibraryPath(), &library_, &why))
        qWarning("quillbox: %s", qPrintable(why));

    users_ = std::make_unique<UsersController>(
        UserWidgets{ui->UserComboBox, ui->PasswordEdit, ui->AddUserButton, ui->RemoveUserButton},
        *journal_, this);
    settings_ = std::make_unique<SettingsController>(
        SettingsWidgets{ui->ExchangeCatalogEdit1, ui->BitBtn1, ui->TypeIndexComboBox,
                        ui->CheckIntervalEdit, ui->KeyFileNameEdit, ui->ActivateFileExchange,
                        ui->ActivateDataExchange, ui->UseProxyServer, ui->ProxyServerNameEdit,
                        ui->ProxyServerPortEdit, ui->ChoiseKeyFileBtn, ui->DeveloperModeCheckBox},
        *users_, *journal_, systemSettingsStoreFactory(), this);
    // These hooks let the settings reach the window without knowing its class. The polling hook
    // goes through service_, which is created further down, so it must not be called before then.
    settings_->readCommandLine = [this] { readCommandLine(); };
    settings_->typeIndexComboBoxChange = [this] { TypeIndexComboBoxChange(); };
    settings_->setPollingInterval = [this](int ms) { service_->setPollingInterval(ms); };
    settings_->reportStoreTrouble = [this](const QString& text) {
        // Kept as well as shown, because the key read at start-up empties the message line and
        // startUpWithKey puts this text back.
        storeTrouble_ = text;
        setMessageLineNow(text, kRed);
    };
    users_->showError = [this](const QString& text) { setMessageLineNow(text, kRed); };
    settings_->chooseFolder = [this](const QString& start) {
        return FolderPicker::choose(this, start);
    };

    // The engine, the roads, the timers and start/stop.
    service_ =
        std::make_unique<ServiceController>(*this, *users_, *journal_, *windowQueue_, library_);
    setupKeyTab();
    setupManualPanel();

    // Needs service_ to exist, since its raw pointer is given to connect as the receiver, and the
    // key tab and manual panel to be set up.
    connectControls();
    setupTray();
    updateKeyLocation();
}

TMainForm::~TMainForm() {
    // The library is process-wide: a window that never closed still lets it go (the HTTP
    // server's threads end first).
    if (!closed_)
        FormClose();
    journal_->drain();
    // Frees only the structure of pointers; the controls are children of the window and go with
    // the QWidget base. The controllers are destroyed after this body in reverse order of
    // declaration, so the service goes before the settings and users it refers to.
    delete ui;
}

// The journal is the only control tied to both top and bottom, so it is the one to take up a
// change in the window's height.
void TMainForm::setupAnchors() {
    anchors_->add(ui->CurrentMessageLabel, Anchors::Left | Anchors::Top | Anchors::Right);
    anchors_->add(ui->Pages, Anchors::Left | Anchors::Top | Anchors::Right);
    anchors_->add(ui->JournalMemo, Anchors::Left | Anchors::Top | Anchors::Right | Anchors::Bottom);
    anchors_->add(ui->SignDataEdit, Anchors::Left | Anchors::Top | Anchors::Right);
    anchors_->add(ui->ResultDataEdit, Anchors::Left | Anchors::Top | Anchors::Right);
    anchors_->add(ui->DebugCheckBox, Anchors::Top | Anchors::Right);
    anchors_->add(ui->DeveloperModeCheckBox, Anchors::Top | Anchors::Right);
    anchors_->add(ui->ConfigGroupBox, Anchors::Left | Anchors::Bottom);
}

void TMainForm::setupMenu() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    QAction* clear = PopupMenu1->addAction(QStringLiteral("Очистить протокол"));
    clear->setObjectName(QStringLiteral("PopupMenu_ClearJournal"));
    PopupMenu1->addAction(QStringLiteral("Данные ключа"))
        ->setObjectName(QStringLiteral("PopupMenu_ShowKeyData"));
    PopupMenu1->addAction(QStringLiteral("Список устройств библиотеки ЭЦП"))
        ->setObjectName(QStringLiteral("PopupMenu_ShowKeyList"));
    // Only the clearing action is connected here. The other two carry object names by which they
    // can be found among the menu's children.
    connect(clear, &QAction::triggered, this, &TMainForm::PopupMenu_ClearJournalClick);
    // The signal gives a point in the memo's own coordinates while popup wants screen ones, hence
    // mapToGlobal. Qt sends it only while the memo's context menu policy is CustomContextMenu.
    connect(ui->JournalMemo, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(ui->JournalMemo->mapToGlobal(at)); });
}

void TMainForm::connectControls() {
    connect(ui->ONButton, &QPushButton::clicked, service_.get(),
            &ServiceController::ONOFFButtonClick);
    connect(ui->ActivateDataExchange, &QCheckBox::toggled, service_.get(),
            &ServiceController::setDataExchange);
    connect(ui->DebugCheckBox, &QCheckBox::toggled, this, &TMainForm::DebugCheckBoxClick);
    connect(ui->ActivateFileExchange, &QCheckBox::toggled, service_.get(),
            &ServiceController::setFileExchange);
    // The roads read these through the service; each change is passed on.
    passChoicesOn();
    connect(ui->ExchangeCatalogEdit1, &QLineEdit::textChanged, this, &TMainForm::passChoicesOn);
    connect(ui->DeveloperModeCheckBox, &QCheckBox::toggled, this, &TMainForm::passChoicesOn);
    connect(ui->UseProxyServer, &QCheckBox::toggled, this, &TMainForm::passChoicesOn);
    connect(ui->ProxyServerNameEdit, &QLineEdit::textChanged, this, &TMainForm::passChoicesOn);
    connect(ui->ProxyServerPortEdit, &QLineEdit::textChanged, this, &TMainForm::passChoicesOn);
    connect(ui->HelpBitBtn, &QPushButton::clicked, this, &TMainForm::HelpBitBtnClick);
    // Lets eventFilter see the keys pressed while the help button has the focus, which is how the
    // Shift mode switches arrive.
    ui->HelpBitBtn->installEventFilter(this);
    // Qt sends activated only for a choice made by the user, but currentIndexChanged for changes
    // made by code too. So the key location follows both, while TypeIndexComboBoxChange is run by
    // this connection only for the user's choice.
    connect(ui->TypeIndexComboBox, &QComboBox::activated, this,
            &TMainForm::TypeIndexComboBoxChange);
    connect(ui->TypeIndexComboBox, &QComboBox::currentIndexChanged, this,
            &TMainForm::updateKeyLocation);
    connect(ui->KeyFileNameEdit, &QLineEdit::textChanged, this, &TMainForm::updateKeyLocation);
    connect(ui->RefreshListButton, &QPushButton::clicked, this, &TMainForm::RefreshKeyList);
    connectKeyTab();
    connectManualPanel();
}

void TMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt sends a show event each time the hidden window comes back, for instance from the tray.
    // The flag keeps start-up to the first one, and is set before FormShow so that a nested show
    // cannot start it again.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TMainForm::FormShow() {
    ui->ServerLabel->setText(QStringLiteral("сервер-") +
                             QString::number(service_->state().serverNumber));
    ui->CurrentMessageLabel->setText(QString());
    // Called directly because no toggled signal has come yet: it brings the journal and the two
    // diagnostic controls in line with the check box.
    DebugCheckBoxClick();
    // Start-up goes on in callbacks: the list first, then startUpWithList loads the settings and
    // asks for the key, then startUpWithKey finishes. FormShow itself may return long before that,
    // so code that needs the end must look at startedUp().
    refreshKeyList([this] { startUpWithList(); });
}

void TMainForm::startUpWithList() {
    if (!service_->deploymentTrouble().isEmpty())
        WriteJournal(service_->deploymentTrouble());
    // The settings must be loaded before the calls below, which hand the response timeout and the
    // server error interval on to the service.
    settings_->LoadSettings();
    settings_->CheckIntervalEditChange();
    service_->setResponseTimeout(settings_->responseTimeout());
    service_->applyServerErrorInterval(settings_->ServerErrorInterval());
    service_->readKeyAtStartUp([this](bool ready) { startUpWithKey(ready); });
}

void TMainForm::startUpWithKey(bool ready) {
    // A key that was read switches the data exchange on even if its box was left clear. In
    // HTTP-server mode this is skipped, since the exchange controls are disabled there.
    if (ready && !service_->exchangeChecked() && !httpServerMode())
        service_->setDataExchange(true);
    if (httpServerMode())
        ShowServiceState();
    // With a key the window opens on the control page and names its owner; without one it opens on
    // the key page, where a key can be chosen.
    if (keyAvailable()) {
        ui->Pages->setCurrentWidget(ui->ControlSheet);
        showKeyOwnerMessage();
    } else {
        ui->Pages->setCurrentWidget(ui->KeySheet);
    }
    service_->checkExpiry();
    service_->startCheckedTimers();
    // The key read empties the message line; a server that does not listen stays on it.
    if (!httpFailure_.isEmpty())
        setMessageLineNow(httpFailure_, kRed);
    else if (!storeTrouble_.isEmpty())
        setMessageLineNow(storeTrouble_, kRed);
    else if (!service_->deploymentTrouble().isEmpty())
        setMessageLineNow(service_->deploymentTrouble(), kRed);
    journal_->supportLine(
        startLine({version::shortText(), httpServerMode(), commandLine_.httpPort, sharedMode(),
                   service_->exchangeChecked(), service_->fileExchangeActive(),
                   service_->exchangeFolderText(), service_->deploymentPath()}));
    // Set last, so that whoever sees startedUp() true finds the page, the timers and the message
    // line already settled.
    startedUp_ = true;
}

void TMainForm::FormClose() {
    // Does not touch closed_ itself; closeEvent and the destructor test that flag, so a window
    // closed and then destroyed runs this once.
    service_->FormClose();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // The service may hold the close (a command's post, the stop notices) and closes the
    // window itself when it may go on; meanwhile the window paints but takes no input.
    if (!closed_ && !service_->FormCloseQuery()) {
        // The later closeWindow() from the service calls close(), which comes back through this
        // handler and asks FormCloseQuery again. Until it agrees, the window stays open but
        // disabled.
        setEnabled(false);
        event->ignore();
        return;
    }
    if (!closed_) {
        // Set before FormClose, so that another close event arriving during it is simply accepted
        // and the destructor does not repeat the work.
        closed_ = true;
        FormClose();
    }
    event->accept(); // closing never asks and never refuses
}

// Overwrites whatever stands on the line and remembers nothing. Text that must outlast a later
// write has to be kept by the caller, as httpFailure_ and storeTrouble_ are.
void TMainForm::setMessageLineNow(const QString& text, const QColor& colour) {
    ui->CurrentMessageLabel->setText(text);
    QPalette p = ui->CurrentMessageLabel->palette();
    p.setColor(QPalette::WindowText, colour);
    ui->CurrentMessageLabel->setPalette(p);
}

quint16 TMainForm::httpServerPort() const {
    return service_->httpServerPort();
}

void TMainForm::readCommandLine() {
    commandLine_ = ParseCommandLine(words_, tokenMediaLocation());
    // The policies may change the port and the shared mode, so they are applied before anything
    // below reads commandLine_. Moved lower, the server would start with the unadjusted values.
    imposePolicies(commandLine_, settings_->policies().httpServerPort,
                   settings_->policies().sharedMode);
    settings_->setSharedMode(commandLine_.sharedMode);
    if (commandLine_.httpServerMode)
        activateHttpServer();
    if (commandLine_.keyLocationFromCommandLine) {
        settings_->setKeyLocationFromCommandLine(true);
        selectCommandLineLocation();
        // Without a key file among the words, this line leaves the field as it is; only the
        // location was given.
        if (commandLine_.keyFileFromCommandLine)
            ui->KeyFileNameEdit->setText(commandLine_.keyFileName);
        // A location given on the command line is fixed for the run, so the controls that would
        // change it are disabled and the group's caption tells where it came from.
        ui->TypeIndexComboBox->setEnabled(false);
        ui->ChoiseKeyFileBtn->setEnabled(false);
        ui->RefreshListButton->setEnabled(false);
        ui->GroupBox1->setTitle(commandLine_.groupCaption);
        ui->GroupBox1->setToolTip(commandLine_.groupCaption);
        QPalette p = ui->GroupBox1->palette();
        p.setColor(QPalette::WindowText, kRed);
        ui->GroupBox1->setPalette(p);
        // The group's red caption must not turn its children red.
        for (QWidget* child : ui->GroupBox1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            child->setPalette(palette());
    }
    // Called explicitly because textChanged and currentIndexChanged stay silent when the new value
    // equals the old one.
    updateKeyLocation();
}

void TMainForm::activateHttpServer() {
    // The casts give the list one element type, without which the loop would not compile.
    // Disabling ONButton also disables start/stop in the tray, whose hook asks whether this button
    // is enabled.
    for (QWidget* w :
         {static_cast<QWidget*>(ui->ONButton), static_cast<QWidget*>(ui->ActivateDataExchange),
          static_cast<QWidget*>(ui->ActivateFileExchange),
          static_cast<QWidget*>(ui->DataExchangeGroupBox),
          static_cast<QWidget*>(ui->ConfigGroupBox)})
        w->setEnabled(false);

    // Start-up goes on without the server; the banner, the message line and the journal tell
    // which port failed and why.
    const QString failure = service_->startHttpServer(
        HttpServerConfig{commandLine_.httpPort, commandLine_.httpPortOutOfRange,
                         settings_->httpServerAddress(), settings_->httpAllowedOrigins()});
    if (failure.isEmpty())
        return;
    setMessageLineNow(failure, kRed);
    // Kept for two later readers: ShowServiceState, which paints the not-listening banner while it
    // is not empty, and startUpWithKey, which restores the message.
    httpFailure_ = failure;
}
