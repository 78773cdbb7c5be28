#pragma once
// The password back-off of the local HTTP endpoint: a client that keeps sending wrong
// passwords waits longer and longer before its next command runs.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace quill {

// Consecutive refused passwords per client address make that address wait before its next
// command: nothing for the first `freeFailures`, then `first`, doubling per failure up to
// `longest`. An accepted password forgets the address. Thread-safe.
class PasswordBackoff {
public:
    using Clock = std::chrono::steady_clock;
    struct Policy {
        int freeFailures = 5;
        std::chrono::milliseconds first{1000};
        std::chrono::milliseconds longest{60000};
        std::size_t addressesKept = 4096; // beyond, addresses with no wait left are forgotten
    };
    explicit PasswordBackoff(Policy policy) : policy_(policy) {}

    // How long the address still waits before a command of its may run.
    Clock::duration waitFor(const std::string& address, Clock::time_point now) const;
    // A refused password: the wait it starts, or zero when it starts none or the same as
    // before (the longest one reached); `failures` gets the count.
    std::chrono::milliseconds refused(const std::string& address, Clock::time_point now,
                                      int* failures);
    void accepted(const std::string& address);

private:
    struct Entry {
        int failures = 0;
        std::chrono::milliseconds step{0};
        Clock::time_point notBefore;
    };
    void makeRoom(Clock::time_point now);

    Policy policy_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

} // namespace quill
