#pragma once
// What the settings form tests share: a journal that keeps its lines, a form holding the
// controls the controllers work on, and a store on a file of the test's own.
#include "ListJournal.h"
#include "SettingsController.h"
#include "StoreTools.h"
#include "UsersController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>

namespace quilltest {

// The controls of the window that the settings and users work on, with the window's
// defaults, and the two controllers over them and a store file in a folder of its own.
struct Form {
    explicit Form(const QString& storePath);

    QWidget window;
    QComboBox* UserComboBox;
    QLineEdit* PasswordEdit;
    QPushButton* AddUserButton;
    QPushButton* RemoveUserButton;
    QLineEdit* ExchangeCatalogEdit1;
    QPushButton* BitBtn1;
    QComboBox* TypeIndexComboBox;
    QLineEdit* CheckIntervalEdit;
    QLineEdit* KeyFileNameEdit;
    QCheckBox* ActivateFileExchange;
    QCheckBox* ActivateDataExchange;
    QCheckBox* UseProxyServer;
    QLineEdit* ProxyServerNameEdit;
    QLineEdit* ProxyServerPortEdit;

    quill::test::ListJournal journal;
    QString storePath;
    std::unique_ptr<quill::UsersController> users;
    std::unique_ptr<quill::SettingsController> settings;
    // Every interval handed to the polling timer.
    QList<int> pollingIntervals;
    int saves = 0;
};

// A folder of the test's own and the store file's path in it; made afresh in each init(),
// dropped after the form in cleanup().
struct StoreFolder {
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("settings.db"));
};

} // namespace quilltest
