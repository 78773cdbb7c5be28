#include "WindowThreadQueue.h"

#include <QElapsedTimer>
#include <QThread>

#include <utility>

namespace quill {

namespace {
// The longest the window's thread spends on handed-over work before its other events.
constexpr qint64 kDrainMs = 50;
} // namespace

WindowThreadQueue::WindowThreadQueue(int maxOffers, QObject* parent)
    : QObject(parent), maxOffers_(maxOffers) {}

void WindowThreadQueue::post(std::function<void()> action, bool offer) {
    if (QThread::currentThread() == thread()) {
        // From inside an action it is part of that action and runs at once: what the action
        // does keeps its place (a journal line of a stop stays before the lines of the work
        // after it). Otherwise everything handed over before it runs first, however long that
        // takes: a bounded turn would let this action overtake the rest.
        if (running_ == 0)
            runFront(pendingCount(), -1);
        action();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (offer && pendingOffers_ >= maxOffers_) {
            ++dropped_;
            return;
        }
        pendingOffers_ += offer ? 1 : 0;
        pending_.push_back([this, offer, action = std::move(action)] {
            if (offer) {
                std::lock_guard lock(mutex_);
                --pendingOffers_;
            }
            action();
        });
        if (drainPosted_)
            return;
        drainPosted_ = true;
    }
    QMetaObject::invokeMethod(this, &WindowThreadQueue::drain, Qt::QueuedConnection);
}

int WindowThreadQueue::dropped() {
    std::lock_guard lock(mutex_);
    return dropped_;
}

std::size_t WindowThreadQueue::pendingCount() {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

void WindowThreadQueue::runFront(std::size_t count, qint64 boundMs) {
    // One at a time from the front of the one queue: an action that hands over more work
    // on this thread runs what is still pending before it, so nothing overtakes what was
    // handed over earlier, and what is left when the time is up stays ahead of newer work.
    QElapsedTimer spent;
    spent.start();
    for (; count > 0; --count) {
        std::function<void()> action;
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty())
                return;
            action = std::move(pending_.front());
            pending_.pop_front();
        }
        ++running_;
        action();
        --running_;
        if (boundMs >= 0 && spent.elapsed() >= boundMs)
            return;
    }
}

void WindowThreadQueue::drain() {
    // What is pending now, not what keeps arriving meanwhile, and for a bounded time: under a
    // flood the window's other events (a close, a signal, a timer) get their turn between
    // batches.
    runFront(pendingCount(), kDrainMs);
    int dropped = 0;
    {
        std::lock_guard lock(mutex_);
        if (!pending_.empty()) {
            drainPosted_ = true;
            QMetaObject::invokeMethod(this, &WindowThreadQueue::drain, Qt::QueuedConnection);
            return;
        }
        drainPosted_ = false;
        dropped = std::exchange(dropped_, 0);
    }
    if (dropped > 0 && reportDropped)
        reportDropped(dropped);
}

} // namespace quill
