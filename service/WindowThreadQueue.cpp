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
        drain();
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

void WindowThreadQueue::drain() {
    // What is pending now, not what keeps arriving meanwhile: under a flood the window's
    // other events (a close, a signal, a timer) get their turn between batches.
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(pending_);
    }
    // And for a bounded time: what is left waits for the next turn, ahead of newer work.
    QElapsedTimer spent;
    spent.start();
    while (!batch.empty() && spent.elapsed() < kDrainMs) {
        auto action = std::move(batch.front());
        batch.pop_front();
        action();
    }
    int dropped = 0;
    {
        std::lock_guard lock(mutex_);
        while (!batch.empty()) {
            pending_.push_front(std::move(batch.back()));
            batch.pop_back();
        }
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
