#pragma once
// The endpoint and its server over loopback with a scripted command in place of the engine.
#include "HttpEndpoint.h"
#include "LocalHttpServer.h"
#include "TestSupport.h"

#include <QDebug>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quill::test {

// The command the endpoint calls. By command name: "Fail" fails with PostData2 as the
// message, "Throw" raises, anything else succeeds with "ANSWER:" + the name. It can be held
// inside the command until released.
class ScriptedCommand {
public:
    CommandOutcome operator()(const CommandInput& input) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            calls_.push_back(input);
            entered_.notify_all();
            released_.wait(lock, [this] { return !hold_; });
        }
        if (pause_.count() > 0)
            std::this_thread::sleep_for(pause_);
        if (input.command == u"Throw")
            throw std::runtime_error("injected fault");
        if (input.command == u"Fail")
            return {input.postData2, QString()};
        // A password of "bad" is refused by the key, as a wrong one is.
        if (input.password == u"bad")
            return {QStringLiteral("KEY REFUSED"), QString(), KeyVerdict::Refused};
        return {QStringLiteral("OK"), QStringLiteral("ANSWER:") + input.command,
                KeyVerdict::Accepted};
    }
    void hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = true;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = false;
        released_.notify_all();
    }
    bool waitForCalls(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return entered_.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return calls_.size() >= n; });
    }
    std::vector<CommandInput> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // Commands that ran while the busy flag was not held.
    int unguarded() const { return unguarded_.load(); }
    void setPause(std::chrono::milliseconds p) { pause_ = p; }
    void countUnguarded() { ++unguarded_; }

private:
    std::mutex mutex_;
    std::condition_variable entered_, released_;
    std::vector<CommandInput> calls_;
    bool hold_ = false;
    std::atomic<int> unguarded_{0};
    std::chrono::milliseconds pause_{0};
};

struct Fixture {
    explicit Fixture(LocalHttpServer::Options options = {},
                     PasswordBackoff::Policy backoff = PasswordBackoff::Policy{},
                     WebRequestGuard::Config web = WebRequestGuard::Config())
        : endpoint(
              journal,
              [this](const CommandInput& in) {
                  if (!endpoint.serviceBusy().isSet())
                      command.countUnguarded();
                  return command(in);
              },
              backoff, std::move(web)),
          server(endpoint, options) {
        QString why;
        started = server.start(0, &why);
        if (!started)
            qWarning() << why;
        port = server.port();
    }
    RecordingJournal journal;
    ScriptedCommand command;
    HttpEndpoint endpoint;
    LocalHttpServer server;
    bool started = false;
    int port = 0;
};

// A request that runs on another thread and is held inside the command until finish() or
// the end of the scope (also when a check fails early).
class HeldRequest {
public:
    HeldRequest(Fixture& f, std::string raw) : f_(f) {
        const std::size_t before = f.command.calls().size();
        f.command.hold();
        thread_ = std::thread([this, raw] { reply_ = quill::test::request(f_.port, raw); });
        entered_ = f.command.waitForCalls(before + 1);
    }
    ~HeldRequest() { finish(); }
    bool entered() const { return entered_; }
    const Reply& finish() {
        f_.command.release();
        if (thread_.joinable())
            thread_.join();
        return reply_;
    }

private:
    Fixture& f_;
    std::thread thread_;
    Reply reply_;
    bool entered_ = false;
};

} // namespace quill::test
