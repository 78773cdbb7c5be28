/*
 * Counts refused passwords per client address in one mutex-guarded map and turns the count into a
 * moment before which the address has to wait. A refusal pushes that moment out, an accepted
 * password erases the entry, and waitFor() only reads it. Callers pass the current time in.
 */
#include "PasswordBackoff.h"

#include <algorithm>
#include <iterator>

namespace quill {

PasswordBackoff::Clock::duration PasswordBackoff::waitFor(const std::string& address,
                                                          Clock::time_point now) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = entries_.find(address);
    if (it == entries_.end() || it->second.notBefore <= now)
        return Clock::duration::zero();
    return it->second.notBefore - now;
}

std::chrono::milliseconds PasswordBackoff::refused(const std::string& address,
                                                   Clock::time_point now, int* failures) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.size() >= policy_.addressesKept && !entries_.count(address))
        makeRoom(now);
    Entry& entry = entries_[address];
    ++entry.failures;
    if (failures)
        *failures = entry.failures;
    const int over = entry.failures - policy_.freeFailures;
    if (over < 0)
        return std::chrono::milliseconds::zero();
    // With the default policy failure 5 gives 1 s, failure 6 gives 2 s, and failure 11 reaches 64
    // s, cut to 60 s. Doubling stops at the longest wait, so a high count cannot overflow step.
    std::chrono::milliseconds step = policy_.first;
    for (int i = 0; i < over && step < policy_.longest; ++i)
        step *= 2;
    step = std::min(step, policy_.longest);
    entry.notBefore = now + step;
    // Once the longest wait is reached it is still renewed, but zero is returned.
    if (step == entry.step)
        return std::chrono::milliseconds::zero();
    entry.step = step;
    return step;
}

void PasswordBackoff::accepted(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(address);
}

// An entry that has not yet earned a wait still has the default notBefore, so its count is dropped
// here too.
void PasswordBackoff::makeRoom(Clock::time_point now) {
    for (auto it = entries_.begin(); it != entries_.end();)
        it = it->second.notBefore <= now ? entries_.erase(it) : std::next(it);
    // Every kept address still waits: the one whose wait ends first goes.
    if (entries_.size() >= policy_.addressesKept)
        entries_.erase(std::min_element(entries_.begin(), entries_.end(), [](auto& a, auto& b) {
            return a.second.notBefore < b.second.notBefore;
        }));
}

} // namespace quill
