/*
 * Turns a certificate's end and the current time into a warning text and decides when the journal
 * gets it. The day limit is read from the deployment file, with a default for an unusable value.
 * The check builds the text anew on each call and compares it with what the previous call left
 * behind.
 */
#include "ExpiryWarning.h"

#include "DeploymentFile.h"

namespace quill {

namespace {
constexpr int kDefaultDays = 30;
constexpr int kMaxDays = 3650;
} // namespace

int expiryWarningDays(const DeploymentFile& deployment) {
    const QVariant value = deployment.signingValue(QStringLiteral("ExpiryWarningDays"));
    if (!value.isValid())
        return kDefaultDays;
    bool ok = false;
    const int days = value.toString().toInt(&ok);
    return ok && days >= 0 && days <= kMaxDays ? days : kDefaultDays;
}

QString expiryWarningText(const QDateTime& notAfter, const QDateTime& now, int days) {
    if (days <= 0 || !notAfter.isValid() || now >= notAfter)
        return QString();
    const QDateTime end = notAfter.toLocalTime();
    // Counts calendar dates, not 24-hour spans: from 23:00 to an end at 01:00 the next day is 1,
    // and an end later today is 0.
    const qint64 left = now.toLocalTime().date().daysTo(end.date());
    if (left > days)
        return QString();
    return QStringLiteral("Срок действия сертификата ключа истекает %1 (осталось дней: %2)")
        .arg(end.toString(QStringLiteral("dd.MM.yyyy hh:mm")))
        .arg(left);
}

ExpiryWarning::Step ExpiryWarning::check(const std::optional<QDateTime>& notAfter,
                                         const QDateTime& now) {
    Step step;
    step.text = notAfter ? expiryWarningText(*notAfter, now, days_) : QString();
    step.changed = step.text != shown_;
    shown_ = step.text;
    // Before the first warning journalled_ is a null date, which equals no real day, so that
    // warning is journalled.
    const QDate today = now.toLocalTime().date();
    // Another key's end is told at once, not only the next day.
    if (!step.text.isEmpty() && (journalled_ != today || step.changed)) {
        journalled_ = today;
        step.journal = true;
    }
    return step;
}

} // namespace quill
