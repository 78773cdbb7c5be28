/*
 * Runs jobs one after another on a separate thread and keeps the record that tells the window what
 * is running. post counts a job and queues it to executor_; on the worker's thread the job becomes
 * the holder, runHere executes it under the engine lock, and the holder is cleared. mutex_ guards
 * only that record, and the worker does not keep it locked while a job runs.
 */
#include "EngineWorker.h"

#include "DeploymentFile.h"
#include "SigningEngine.h"
#include "WindowThreadQueue.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>

namespace quill {

namespace {

struct JobNames {
    const char* waiting; // "<who> ждёт ..."
    const char* holding; // "... окончания <what>"
};

// In EngineJob's order.
constexpr std::array<JobNames, 8> kJobNames{{
    {"Команда HTTP-сервера", "команды HTTP-сервера"},
    {"Запрос из каталога обмена", "запроса из каталога обмена"},
    {"Проверка ключа", "проверки ключа"},
    {"Вывод данных ключа", "вывода данных ключа"},
    {"Обновление списка ключей", "обновления списка ключей"},
    {"Формирование ЭЦП вручную", "формирования ЭЦП вручную"},
    {"Считывание ключа", "считывания ключа"},
    {"Команда сервера обмена", "команды сервера обмена"},
}};
// Holds the table to the enum's size while ServerCommand stays last (index 7, 8 entries). It
// cannot see the order: two swapped rows would name the wrong job.
static_assert(kJobNames.size() == size_t(EngineJob::ServerCommand) + 1);

const JobNames& namesOf(EngineJob job) {
    return kJobNames[size_t(job)];
}

constexpr int kDefaultNetworkTimeoutMs = 5000; // the library's own default

} // namespace

EngineWorker::EngineWorker(SigningEngine& engine, WindowThreadQueue& back,
                           std::chrono::milliseconds bound, QObject* parent)
    : QObject(parent), engine_(engine), back_(back), bound_(bound), executor_(new QObject) {
    thread_.setObjectName(QStringLiteral("engine"));
    // Qt does not move an object that has a parent, so executor_ has none and the destructor
    // deletes it.
    executor_->moveToThread(&thread_);
    thread_.start();
}

EngineWorker::~EngineWorker() {
    stop();
    delete executor_; // its thread has ended
}

void EngineWorker::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        stopped_ = true;
    }
    // mutex_ is free again here: a running job needs it to clear holder_, and waiting with it
    // locked would deadlock.
    thread_.quit();
    thread_.wait();
}

bool EngineWorker::post(EngineJob job, std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return false;
        ++waiting_;
    }
    QMetaObject::invokeMethod(
        executor_,
        [this, job, task = std::move(task)] {
            {
                // Both change under one lock, so busy() sees no gap between waiting and running.
                std::lock_guard lock(mutex_);
                --waiting_;
                holder_ = job;
                heldSince_ = Clock::now();
            }
            runHere(task);
            std::lock_guard lock(mutex_);
            holder_.reset();
        },
        Qt::QueuedConnection);
    return true;
}

// An exception from submitted work skips the deliver after it, so `done` is not called. Work from
// run sits in a packaged_task, which passes the exception to the waiting caller instead.
void EngineWorker::runHere(const std::function<void()>& task) {
    std::lock_guard engineLock(engine_.lock());
    try {
        task();
    } catch (const std::exception& e) {
        // Nothing of an operation escapes on purpose; the worker goes on with the next one.
        qWarning("quillbox: engine work ended by an exception: %s", e.what());
    }
}

void EngineWorker::deliver(std::function<void()> done) {
    back_.run(std::move(done));
}

bool EngineWorker::busy() const {
    std::lock_guard lock(mutex_);
    return holder_.has_value() || waiting_ > 0;
}

QString EngineWorker::waitText(EngineJob waiting) const {
    std::lock_guard lock(mutex_);
    if (!holder_ || *holder_ == waiting)
        return QString();
    // With a bound of 10000 ms and 2500 ms held, 7500 ms are left and the text says 8; past the
    // bound it stays at 1.
    const auto left =
        bound_ - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - heldSince_);
    // Whole seconds, rounded up; never less than one while it waits.
    const qint64 seconds = std::max<qint64>(1, (left.count() + 999) / 1000);
    return QString::fromUtf8(namesOf(waiting).waiting) + QStringLiteral(" ждёт окончания ") +
           QString::fromUtf8(namesOf(*holder_).holding) +
           QStringLiteral(": не более %1 с").arg(seconds);
}

std::chrono::milliseconds EngineWorker::boundOf(const DeploymentFile& deployment) {
    bool ok = false;
    const int ms = deployment.signingValue(QStringLiteral("NetworkTimeout")).toString().toInt(&ok);
    // A missing, unreadable, zero or negative value falls back to 5000, giving a bound of 10000
    // ms; 50 is raised to 100, giving 200 ms.
    const int timeoutMs = ok && ms > 0 ? std::clamp(ms, 100, 600000) : kDefaultNetworkTimeoutMs;
    return std::chrono::milliseconds(2 * timeoutMs);
}

} // namespace quill
