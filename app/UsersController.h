#pragma once
// The list of key users with one cached password each: loading and saving them in the
// settings key, and the handlers of the user controls. Works on the window's widgets through
// pointers; knows nothing of the window itself.
#include "KeyAccess.h"
#include "UserCache.h"

#include <QObject>
#include <QString>

#include <array>
#include <functional>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace quill {

class Journal;
class SettingsStore;

struct UserWidgets {
    QComboBox* UserComboBox = nullptr; // editable
    QLineEdit* PasswordEdit = nullptr;
    QPushButton* AddUserButton = nullptr;
    QPushButton* RemoveUserButton = nullptr;
};

// It is also what the key reads ask of the users and the password field (KeyUsers).
class UsersController : public QObject, public KeyUsers {
    Q_OBJECT
public:
    // Connects the controls' user events to the handlers below: typing in UserComboBox and
    // picking an entry (UserComboBoxChange; programmatic changes do not count), focus
    // leaving PasswordEdit (PasswordEditExit), the two buttons' clicks.
    UsersController(const UserWidgets& widgets, Journal& journal, QObject* parent = nullptr);

    // SaveSettings of the settings part; the handlers call it.
    std::function<void()> saveSettings;
    // The confirmation box before a user is removed: true for Yes. The default asks with a
    // Yes/No message box; tests answer it themselves.
    std::function<bool(const QString& question)> confirm;
    // Shows an error on the message line (optional; the journal gets the text anyway).
    std::function<void(const QString& text)> showError;

    // Program-wide user state, read and changed by the key access as well.
    std::array<QString, kUserSlots> UserPasswords;
    int UserCount = 0;
    int CurrentUser = 0;
    // Set from the command line before the load; nothing about users is stored then.
    bool SharedMode = false;

    // --- KeyUsers ---
    int userCount() const override { return UserCount; }
    // The cached password of user i; empty outside 0..50.
    QString userPassword(int i) const override;
    int currentUser() const override { return CurrentUser; }
    void setCurrentUser(int index) override;
    QString typedPassword() const override;
    void setTypedPassword(const QString& text) override;

    // The user part of LoadSettings (with the store's key open) and of shared mode.
    void loadUsers(SettingsStore& store);
    void loadSharedUsers();
    // The user part of SaveSettings, outside shared mode.
    void saveUsers(SettingsStore& store);
    // SaveSettings step 1 in shared mode: the typed password is forgotten.
    void forgetSharedPassword();

    // Handlers. selectedIndex: the entry the user picked, or -1 while the user types.
    void UserComboBoxChange(int selectedIndex);
    void PasswordEditExit();
    void AddUserButtonClick();
    void RemoveUserButtonClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void callSave();
    void showCurrentUser();

    UserWidgets w_;
    Journal& journal_;
};

} // namespace quill
