/*
 * Builds the controls of a settings window in memory and puts a users controller and a settings
 * controller to work on them, with callbacks that count or answer in place of a timer and dialogs.
 * The controls come first, because the controllers are given pointers to them, and the users
 * controller precedes the settings controller, which takes it by reference.
 */
#include "SettingsForm.h"

#include <QVBoxLayout>

namespace quilltest {

Form::Form(const QString& path) : storePath(path) {
    auto* layout = new QVBoxLayout(&window);
    // Adding a widget to the window's layout makes the window its parent, so the raw pointers in
    // Form need no delete. The window is declared before the controllers and therefore outlives
    // them.
    auto add = [&](auto* widget) {
        layout->addWidget(widget);
        return widget;
    };
    UserComboBox = add(new QComboBox);
    UserComboBox->setEditable(true);
    UserComboBox->setEditText(QStringLiteral("Пользователь 1"));
    PasswordEdit = add(new QLineEdit);
    PasswordEdit->setEchoMode(QLineEdit::Password);
    AddUserButton = add(new QPushButton(QStringLiteral("Добавить пользователя")));
    RemoveUserButton = add(new QPushButton(QStringLiteral("Удалить пользователя")));
    ExchangeCatalogEdit1 = add(new QLineEdit);
    BitBtn1 = add(new QPushButton);
    TypeIndexComboBox = add(new QComboBox);
    TypeIndexComboBox->addItems({QStringLiteral("Файл"), QStringLiteral("USB-флеш накопитель"),
                                 QStringLiteral("Жесткий диск")});
    TypeIndexComboBox->setCurrentIndex(0);
    CheckIntervalEdit = add(new QLineEdit(QStringLiteral("5000")));
    KeyFileNameEdit = add(new QLineEdit);
    ActivateFileExchange = add(new QCheckBox);
    ActivateDataExchange = add(new QCheckBox);
    UseProxyServer = add(new QCheckBox);
    ProxyServerNameEdit = add(new QLineEdit);
    ProxyServerPortEdit = add(new QLineEdit);

    quill::UserWidgets uw;
    uw.UserComboBox = UserComboBox;
    uw.PasswordEdit = PasswordEdit;
    uw.AddUserButton = AddUserButton;
    uw.RemoveUserButton = RemoveUserButton;
    users = std::make_unique<quill::UsersController>(uw, journal);

    quill::SettingsWidgets sw;
    sw.ExchangeCatalogEdit1 = ExchangeCatalogEdit1;
    sw.BitBtn1 = BitBtn1;
    sw.TypeIndexComboBox = TypeIndexComboBox;
    sw.CheckIntervalEdit = CheckIntervalEdit;
    sw.KeyFileNameEdit = KeyFileNameEdit;
    sw.ActivateFileExchange = ActivateFileExchange;
    sw.ActivateDataExchange = ActivateDataExchange;
    sw.UseProxyServer = UseProxyServer;
    sw.ProxyServerNameEdit = ProxyServerNameEdit;
    sw.ProxyServerPortEdit = ProxyServerPortEdit;
    // Each call of this factory opens a new store on the same file and adds one to saves. It
    // captures this, so the form has to stay at its address.
    settings = std::make_unique<quill::SettingsController>(sw, *users, journal, [this] {
        ++saves;
        return std::make_unique<quill::SqliteSettingsStore>(storePath);
    });
    settings->setPollingInterval = [this](int ms) { pollingIntervals.append(ms); };
    // No dialog ever opens in a test: each one answers for itself.
    users->confirm = [](const QString&) { return false; };
    settings->chooseFolder = [](const QString&) { return QString(); };
    settings->confirmCreateFolder = [](const QString&) { return false; };
}

} // namespace quilltest
