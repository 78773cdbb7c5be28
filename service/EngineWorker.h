#pragma once
// The engine's one worker: a thread of its own on which every key read and every sign or
// verify operation runs, one at a time, in the order handed over, under the engine lock.
// Work goes over as a queued call to an object living on that thread (Qt's own queue);
// its value comes back as a queued call on the window's thread, through the window's queue,
// so that it arrives after the journal lines the work wrote. While one road holds the
// engine for a network wait, the others' work waits here and the window stays free.
#include <QObject>
#include <QString>
#include <QThread>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quill {

class SigningEngine;
class WindowThreadQueue;
struct DeploymentFile;

// Who hands work to the engine: what the message line names while it waits, or while it
// holds the engine and another waits.
enum class EngineJob {
    HttpCommand,
    FolderRequest,
    KeyTest,
    KeyData,
    KeyList,
    ManualSign,
    KeyRead,
    ServerCommand
};

// How a controller of the window's roads hands work to the engine: `work` runs on the
// engine's worker, `done` on the window's thread after it.
using EngineSubmit =
    std::function<void(EngineJob job, std::function<void()> work, std::function<void()> done)>;

class EngineWorker : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;

    // Values come back through `back` (the window's queue), run on its thread. `bound`: the
    // longest one job may hold the engine for its network exchanges.
    EngineWorker(SigningEngine& engine, WindowThreadQueue& back, std::chrono::milliseconds bound,
                 QObject* parent = nullptr);
    ~EngineWorker() override; // stop()

    // Runs `work` on the engine's thread, under the engine lock, after the work handed over
    // before it; `done` gets its value on the window's thread. Work handed over after stop()
    // is dropped.
    template <typename R>
    void submit(EngineJob job, std::function<R()> work, std::function<void(R)> done) {
        post(job, [this, work = std::move(work), done = std::move(done)]() mutable {
            deliver([done = std::move(done), value = work()] { done(value); });
        });
    }
    // The same for work without a value, as the controllers of the window's roads hand it over
    // (EngineSubmit).
    void submit(EngineJob job, std::function<void()> work, std::function<void()> done) {
        post(job, [this, work = std::move(work), done = std::move(done)]() mutable {
            work();
            deliver(std::move(done));
        });
    }
    // The same for a thread that may wait (never the window's): the value is given back
    // here. After stop() the work runs on the calling thread, under the engine lock.
    template <typename R> R run(EngineJob job, std::function<R()> work) {
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
        std::future<R> value = task->get_future();
        if (!post(job, [task] { (*task)(); }))
            runHere([task] { (*task)(); });
        return value.get();
    }

    // Ends the thread once the job running is done; what still waits is dropped. The roads
    // that wait for their work (run) stop before.
    void stop();

    // For the message line, while `waiting` waits behind another job: "<who> ждёт окончания
    // <what holds the engine>: не более N с". Empty when the engine is free or `waiting`
    // itself holds it.
    QString waitText(EngineJob waiting) const;
    // True while a job runs or waits.
    bool busy() const;

    // The bound of one job from the deployment file's NetworkTimeout: a key's status
    // exchange and a signature's time-stamp exchange, each within the time-out.
    static std::chrono::milliseconds boundOf(const DeploymentFile& deployment);

private:
    // False when the worker has stopped.
    bool post(EngineJob job, std::function<void()> task);
    void runHere(const std::function<void()>& task);
    void deliver(std::function<void()> done);

    SigningEngine& engine_;
    WindowThreadQueue& back_;
    const std::chrono::milliseconds bound_;
    QThread thread_;
    QObject* executor_; // lives on thread_

    mutable std::mutex mutex_; // guards the four below
    bool stopped_ = false;
    int waiting_ = 0;
    std::optional<EngineJob> holder_;
    Clock::time_point heldSince_;
};

} // namespace quill
