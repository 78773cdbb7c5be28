/*
 * Holds the users in two parallel places: the names as entries of the combo box, the passwords in
 * UserPasswords, with CurrentUser as the index into both. Loading fills both from the store and
 * moves old clear-text passwords into the scrambled form; typing, picking, adding and removing
 * then change them in place, and the saveSettings hook is called to store the result. Position
 * alone ties a name to its password, so whatever removes or shifts an entry has to do the same in
 * the array. In shared mode one fixed entry takes the place of the list.
 */
#include "UsersController.h"

#include "Journal.h"
#include "ServiceSettings.h"

#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

namespace quill {

namespace {

// Value names count from 1 and slots from 0: the user in slot 0 is stored under "User Name 1".
QString userNameValue(int n) {
    return QStringLiteral("User Name ") + QString::number(n);
}
QString userCacheValue(int n) {
    return QStringLiteral("User Cache Data ") + QString::number(n);
}
QString userDeviceValue(int n) {
    return QStringLiteral("User Device ") + QString::number(n);
}
QString defaultUserName(int n) {
    return QStringLiteral("Пользователь ") + QString::number(n);
}

// CurrentUser can be set from outside with no range check, so it is tested here before it indexes
// UserPasswords.
bool inSlots(int i) {
    return i >= 0 && i < kUserSlots;
}

} // namespace

UsersController::UsersController(const UserWidgets& widgets, Journal& journal, QObject* parent)
    : QObject(parent), w_(widgets), journal_(journal) {
    confirm = [this](const QString& question) {
        QWidget* parentWidget = w_.RemoveUserButton ? w_.RemoveUserButton->window() : nullptr;
        return QMessageBox::question(parentWidget, QStringLiteral("Подтверждение"), question,
                                     QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    if (QComboBox* box = w_.UserComboBox) {
        // Typed names replace the current entry; they never become entries of their own.
        box->setInsertPolicy(QComboBox::NoInsert);
        // The default completer of an editable box would finish a typed name from another entry,
        // and the completed text would then become the current user's name.
        box->setCompleter(nullptr);
        // activated and textEdited come from the user's actions alone, so filling the box during a
        // load does not call the save.
        connect(box, &QComboBox::activated, this, [this](int index) { UserComboBoxChange(index); });
        if (QLineEdit* edit = box->lineEdit())
            connect(edit, &QLineEdit::textEdited, this, [this] { UserComboBoxChange(-1); });
    }
    if (w_.PasswordEdit)
        w_.PasswordEdit->installEventFilter(this);
    if (w_.AddUserButton)
        connect(w_.AddUserButton, &QPushButton::clicked, this, [this] { AddUserButtonClick(); });
    if (w_.RemoveUserButton)
        connect(w_.RemoveUserButton, &QPushButton::clicked, this,
                [this] { RemoveUserButtonClick(); });
}

// The filter only observes: the event goes on to the field, which still handles its own loss of
// focus.
bool UsersController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == w_.PasswordEdit && event->type() == QEvent::FocusOut) {
        // Focus leaving for another control of the window, not the window losing activation.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            PasswordEditExit();
    }
    return QObject::eventFilter(watched, event);
}

QString UsersController::userPassword(int i) const {
    return inSlots(i) ? UserPasswords[size_t(i)] : QString();
}

// An index outside the list is still kept in CurrentUser, while the box stays as it was; in shared
// mode the box goes on showing its fixed label. The password field is not touched here.
void UsersController::setCurrentUser(int index) {
    CurrentUser = index;
    QComboBox* box = w_.UserComboBox;
    if (!SharedMode && box && index >= 0 && index < box->count()) {
        const QSignalBlocker block(box); // not a change made by the user
        box->setCurrentIndex(index);
        box->setEditText(box->itemText(index));
    }
}

QString UsersController::typedPassword() const {
    return w_.PasswordEdit ? w_.PasswordEdit->text() : QString();
}

void UsersController::setTypedPassword(const QString& text) {
    if (w_.PasswordEdit)
        w_.PasswordEdit->setText(text);
}

void UsersController::callSave() {
    if (saveSettings)
        saveSettings();
}

void UsersController::showCurrentUser() {
    QComboBox* box = w_.UserComboBox;
    if (box && CurrentUser >= 0 && CurrentUser < box->count()) {
        box->setCurrentIndex(CurrentUser);
        box->setEditText(box->itemText(CurrentUser));
    }
    if (w_.PasswordEdit)
        w_.PasswordEdit->setText(userPassword(CurrentUser));
}

void UsersController::loadUsers(SettingsStore& store) {
    QComboBox* box = w_.UserComboBox;
    // Done before the box is cleared, because the text it shows becomes the first user's name in
    // an empty store. The loop below then finds at least that one user.
    if (!store.valueExists(userNameValue(1)))
        store.writeString(userNameValue(1), box ? box->currentText() : defaultUserName(1));
    if (!store.valueExists(setting::CurrentDevice))
        store.writeDword(setting::CurrentDevice, 0);
    // "Current Device" of another type is skipped: the first user.
    CurrentUser = qint32(store.readDword(setting::CurrentDevice).value_or(0));

    UserCount = 0;
    for (QString& p : UserPasswords)
        p.clear();
    if (box)
        box->clear();
    UserCacheBuffer buffer{};
    // The first missing name ends the list: with names 1, 2 and 4 stored, only users 1 and 2 are
    // loaded.
    for (int n = 1; n <= kUserSlots; ++n) {
        if (!store.valueExists(userNameValue(n)))
            break;
        // The older clear-text value becomes a scrambled one and disappears.
        if (!store.valueExists(userCacheValue(n)) && store.valueExists(userDeviceValue(n))) {
            // A value of another type yields no text and stays where it is. A readable one is
            // deleted even when it is too long to carry over; the user then gets an empty cache
            // value further down.
            if (const auto clear = store.readString(userDeviceValue(n))) {
                if (EncodeUserCache(buffer, *clear))
                    store.writeBinary(userCacheValue(n), UserCacheToBytes(buffer));
                else
                    journal_.writeJournal(
                        QStringLiteral("Сохранённый пароль пользователя %1 длиннее %2 "
                                       "символов и не перенесён")
                            .arg(n)
                            .arg(kUserCacheMaxChars));
                store.deleteValue(userDeviceValue(n));
            }
        }
        QString password;
        if (store.valueExists(userCacheValue(n))) {
            const auto bytes = store.readBinary(userCacheValue(n));
            if (bytes && UserCacheFromBytes(buffer, *bytes))
                password = DecodeUserCache(buffer);
            else
                journal_.verboseJournal(QStringLiteral("LoadUsers() %1 is not %2 bytes of "
                                                       "binary data; the password is empty")
                                            .arg(userCacheValue(n))
                                            .arg(kUserCacheBytes));
        } else {
            EncodeUserCache(buffer, QString());
            store.writeBinary(userCacheValue(n), UserCacheToBytes(buffer));
        }
        const QString name = store.readString(userNameValue(n)).value_or(defaultUserName(n));
        if (box)
            box->addItem(name);
        UserPasswords[size_t(UserCount)] = password;
        ++UserCount;
    }
    buffer.fill(0);

    // A stored position outside the list selects the first user.
    if (CurrentUser < 0 || CurrentUser >= UserCount)
        CurrentUser = 0;
    if (UserCount > 0)
        showCurrentUser();
    if (UserCount == kMaxAddedUsers && w_.AddUserButton)
        w_.AddUserButton->setEnabled(false);
}

// Takes no store, for nothing is read or written. One user in slot 0 is enough for the password
// handler and the key reads to work as they do with a list.
void UsersController::loadSharedUsers() {
    CurrentUser = 0;
    UserCount = 1;
    for (QString& p : UserPasswords)
        p.clear();
    const QString shared = QStringLiteral("Общественный режим работы");
    if (QComboBox* box = w_.UserComboBox) {
        box->clear();
        box->setEditText(shared);
        box->addItem(shared);
        box->setCurrentIndex(0);
        box->setEnabled(false);
    }
    if (w_.AddUserButton)
        w_.AddUserButton->setEnabled(false);
    if (w_.RemoveUserButton)
        w_.RemoveUserButton->setEnabled(false);
}

// Names come from the box and passwords from the slot of the same index. "Current Device" is not
// written here.
void UsersController::saveUsers(SettingsStore& store) {
    const int entries = w_.UserComboBox ? w_.UserComboBox->count() : 0;
    UserCacheBuffer buffer{};
    for (int i = 0; i < entries && i < kUserSlots; ++i) {
        store.writeString(userNameValue(i + 1), w_.UserComboBox->itemText(i));
        EncodeUserCache(buffer, UserPasswords[size_t(i)]);
        store.writeBinary(userCacheValue(i + 1), UserCacheToBytes(buffer));
    }
    buffer.fill(0);
    if (entries <= kMaxAddedUsers) {
        // Removes what a longer list left behind. After going from 3 users to 2, "User Name 3"
        // would otherwise bring the removed user back at the next load.
        for (int n = entries + 1; n <= kUserSlots; ++n) {
            store.deleteValue(userNameValue(n));
            store.deleteValue(userCacheValue(n));
        }
    }
}

void UsersController::forgetSharedPassword() {
    if (w_.PasswordEdit)
        w_.PasswordEdit->clear();
    if (inSlots(CurrentUser))
        UserPasswords[size_t(CurrentUser)].clear();
}

void UsersController::UserComboBoxChange(int selectedIndex) {
    QComboBox* box = w_.UserComboBox;
    if (!box)
        return;
    if (selectedIndex < 0) {
        // Typing: the current user's name follows every keystroke.
        if (CurrentUser >= 0 && CurrentUser < box->count()) {
            QLineEdit* edit = box->lineEdit();
            // Setting the item's text rewrites the line edit and sends the cursor to the end,
            // which would disturb typing in the middle of a name; the position is put back
            // afterwards.
            const int cursor = edit ? edit->cursorPosition() : 0;
            box->setItemText(CurrentUser, box->currentText());
            if (edit)
                edit->setCursorPosition(cursor);
        }
    } else {
        CurrentUser = selectedIndex;
        if (w_.PasswordEdit)
            w_.PasswordEdit->setText(userPassword(CurrentUser));
    }
    callSave();
}

void UsersController::PasswordEditExit() {
    if (!w_.PasswordEdit)
        return;
    const QString text = w_.PasswordEdit->text();
    if (text.size() > kUserCacheMaxChars) {
        // The cache holds 100 characters; a longer password is refused, never stored cut.
        const QString message = QStringLiteral("Пароль длиннее %1 символов не может быть сохранён")
                                    .arg(kUserCacheMaxChars);
        journal_.writeJournal(message);
        if (showError)
            showError(message);
        // The field returns to the password last accepted for this user, and the slot is left
        // unchanged.
        w_.PasswordEdit->setText(userPassword(CurrentUser));
        return;
    }
    if (inSlots(CurrentUser))
        UserPasswords[size_t(CurrentUser)] = text;
    // In shared mode a save starts with forgetSharedPassword, which would wipe the password just
    // typed.
    if (!SharedMode)
        callSave();
}

void UsersController::AddUserButtonClick() {
    if (UserCount >= kMaxAddedUsers)
        return;
    // With 2 users, UserCount becomes 3, CurrentUser 2 and the name ends in 3. The number is the
    // new count, so a name may repeat after removals; users are told apart by position.
    ++UserCount;
    CurrentUser = UserCount - 1;
    const QString name = defaultUserName(UserCount);
    if (QComboBox* box = w_.UserComboBox) {
        box->addItem(name);
        box->setEditText(name);
        box->setCurrentIndex(box->count() - 1);
    }
    if (w_.PasswordEdit)
        w_.PasswordEdit->clear();
    UserPasswords[size_t(CurrentUser)].clear();
    callSave();
    if (w_.UserComboBox)
        w_.UserComboBox->setFocus();
    if (UserCount == kMaxAddedUsers && w_.AddUserButton)
        w_.AddUserButton->setEnabled(false);
}

// The last remaining user cannot be removed, and an unset confirm hook counts as No.
void UsersController::RemoveUserButtonClick() {
    QComboBox* box = w_.UserComboBox;
    if (UserCount <= 1 || !box || CurrentUser < 0 || CurrentUser >= box->count())
        return;
    const QString question = QStringLiteral("Удалить информацию о ") + box->itemText(CurrentUser) +
                             QStringLiteral(" и его пароль?");
    if (!confirm || !confirm(question))
        return;
    // With 4 users and CurrentUser 1, last is 3: the passwords in slots 2 and 3 move down to 1 and
    // 2, and slot 3 is cleared. This matches the shift that removeItem makes in the names.
    const int last = std::min(UserCount, kUserSlots) - 1;
    for (int i = CurrentUser; i < last; ++i)
        UserPasswords[size_t(i)] = UserPasswords[size_t(i + 1)];
    if (inSlots(last))
        UserPasswords[size_t(last)].clear();
    box->removeItem(CurrentUser);
    --UserCount;
    // CurrentUser now points at the user who followed the removed one. If the last entry went, say
    // index 3 of 4, the box holds 3 and the index steps back to 2.
    if (CurrentUser == box->count())
        --CurrentUser;
    showCurrentUser();
    callSave();
}

} // namespace quill
