#pragma once
// Runs the endpoint's commands on one long-lived thread. The engine's per-thread state (the
// crypto library's random generator, code-page converters) is set up once there instead of
// on every connection's new thread; commands never overlap anyway.
#include "HttpEndpoint.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quill {

class CommandThread {
public:
    explicit CommandThread(CommandExecutor executor);
    ~CommandThread(); // finishes the queued commands, then joins
    CommandThread(const CommandThread&) = delete;
    CommandThread& operator=(const CommandThread&) = delete;

    // Runs the command on the thread and waits for it; an exception it throws is thrown here.
    CommandOutcome operator()(const CommandInput& input);

private:
    void run();

    CommandExecutor executor_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace quill
