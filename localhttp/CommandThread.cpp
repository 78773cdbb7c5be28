/*
 * Callers queue a task that refers to their own stack and block on its future, while one worker
 * loop takes the jobs in arrival order and runs them outside the lock.
 */
#include "CommandThread.h"

#include <future>

namespace quill {

// thread_ is declared last, so the mutex, queue and flag exist before run() uses them.
CommandThread::CommandThread(CommandExecutor executor)
    : executor_(std::move(executor)), thread_([this] { run(); }) {}

CommandThread::~CommandThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

CommandOutcome CommandThread::operator()(const CommandInput& input) {
    std::packaged_task<CommandOutcome()> task([this, &input] { return executor_(input); });
    std::future<CommandOutcome> outcome = task.get_future();
    {
        std::lock_guard lock(mutex_);
        jobs_.emplace_back([&task] { task(); });
    }
    wake_.notify_one();
    return outcome.get();
}

void CommandThread::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Tests the queue, not stopping_, so jobs queued before the stop still run and their
            // callers get a result.
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

} // namespace quill
