#pragma once
// The window's side of key access, recorded: journal lines, the message line, the service's
// stop, the error reports and the users (the engine gets them as snapshot(); the user a read
// ends with comes back through userChosen). One double for every test and benchmark that drives
// the engine; a test that needs more overrides the one call it changes.
#include "Journal.h"
#include "SigningEngine.h"

#include <QList>
#include <QMutex>
#include <QPair>
#include <QStringList>

#include <atomic>

class TestJournal : public quill::Journal {
public:
    void writeJournal(const QString& text) override {
        QMutexLocker l(&mutex);
        lines << text;
    }
    void bareJournal(const QString& text) override {
        QMutexLocker l(&mutex);
        bare << text;
    }
    bool verbose() const override { return false; }

    QMutex mutex;
    QStringList lines, bare;
};

class TestHost : public quill::KeyAccessHost, public quill::KeyUsers {
public:
    TestHost() = default;
    // Journal lines go to `journal` instead of `log`.
    explicit TestHost(quill::Journal& journal) : journal_(&journal) {}

    quill::Journal& journal() override { return *journal_; }
    void setMessageLine(const QString& text, bool red) override {
        QMutexLocker l(&mutex);
        messages << QPair<QString, bool>(text, red);
    }
    void stopService() override { ++stops; }
    void returnErrorMessageToServer(const QString& text, quint32 code) override {
        QMutexLocker l(&mutex);
        serverErrors << QPair<QString, quint32>(text, code);
    }
    quill::KeyLocation keyLocation() const override { return location; }
    // As the window does: the user selected (when another) and its password shown.
    void userChosen(int index) override {
        if (index != current)
            setCurrentUser(index);
        setTypedPassword(userPassword(index));
    }
    // The users as a road hands them to the engine.
    quill::KeyUsersSnapshot snapshot() const {
        quill::KeyUsersSnapshot s;
        for (const QString& p : passwords)
            s.passwords.push_back(p);
        s.current = current;
        return s;
    }

    int userCount() const override { return touch(), int(passwords.size()); }
    QString userPassword(int index) const override {
        touch();
        return index >= 0 && index < passwords.size() ? passwords[index] : QString();
    }
    int currentUser() const override { return touch(), current; }
    void setCurrentUser(int index) override {
        touch();
        current = index;
        selected << index;
    }
    QString typedPassword() const override { return touch(), passwordEdit; }
    void setTypedPassword(const QString& text) override {
        touch();
        passwordEdit = text;
    }

    // The last message line, or an empty one with no write.
    QPair<QString, bool> lastMessage() const {
        return messages.isEmpty() ? QPair<QString, bool>() : messages.last();
    }

    TestJournal log;
    QMutex mutex;
    QList<QPair<QString, bool>> messages;
    std::atomic<int> stops{0};
    QList<QPair<QString, quint32>> serverErrors;
    quill::KeyLocation location; // item 0: the key file
    QStringList passwords;       // the users' passwords
    int current = 0;
    QString passwordEdit;
    QList<int> selected;                   // setCurrentUser calls
    mutable std::atomic<int> userCalls{0}; // any of the window-thread user methods

private:
    void touch() const { ++userCalls; }

    quill::Journal* journal_ = &log;
};
