#pragma once
// The own key's certificate nearing its end: the warning's text, and when the journal gets it
// (once at start, then once a day). Past the end there is no warning: the library refuses to
// sign with an expired key and says why.
#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

namespace quill {

struct DeploymentFile;

// The deployment file's [signing] ExpiryWarningDays: how many days before the end the warning
// starts; 30 without it or with a value that is no number from 0 (0 turns it off) to 3650.
int expiryWarningDays(const DeploymentFile& deployment);

// "Срок действия сертификата ключа истекает <dd.MM.yyyy hh:mm> (осталось дней: N)" while
// `now` is within `days` before `notAfter`; empty otherwise.
QString expiryWarningText(const QDateTime& notAfter, const QDateTime& now, int days);

class ExpiryWarning {
public:
    explicit ExpiryWarning(int days) : days_(days) {}

    struct Step {
        QString text;         // the warning in force; empty for none
        bool journal = false; // the first of the day, or a new text: the journal gets it
        bool changed = false; // what the window shows changes
    };
    // The state at `now` for the held key's end; none without a key.
    Step check(const std::optional<QDateTime>& notAfter, const QDateTime& now);

private:
    int days_;
    QDate journalled_;
    QString shown_;
};

} // namespace quill
