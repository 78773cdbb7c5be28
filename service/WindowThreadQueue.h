#pragma once
// Work handed to the window's thread from any other, run there in the order it was handed
// over. Two kinds share the one order: actions that must happen (a control change, a stop),
// never dropped, and offers that may be dropped while the window's thread lags (journal
// lines), held at a bounded number and counted when dropped. One queued call drains a whole
// batch, for a bounded time, so a flood neither floods the event queue nor starves the
// window's other events.
#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace quill {

class WindowThreadQueue : public QObject {
    Q_OBJECT
public:
    // maxOffers: offers waiting at most; more are dropped and counted.
    explicit WindowThreadQueue(int maxOffers, QObject* parent = nullptr);

    // Runs the action on the queue's thread after everything handed over before it; on that
    // thread it runs at once, after what is pending, or, handed over from inside an action
    // the queue runs, at once as part of that action.
    void run(std::function<void()> action) { post(std::move(action), false); }
    // The same for what may be dropped.
    void offer(std::function<void()> action) { post(std::move(action), true); }

    // Offers dropped and not yet reported.
    int dropped();
    // Runs what was handed over so far (for a bounded time; the rest gets a later turn).
    void drain();
    // Called on the queue's thread when a drain has emptied the queue and offers were
    // dropped since the last report, with their number.
    std::function<void(int dropped)> reportDropped;

private:
    void post(std::function<void()> action, bool offer);
    std::size_t pendingCount();
    // Runs up to count actions from the front of the queue; with boundMs >= 0, stops once
    // that long has been spent.
    void runFront(std::size_t count, qint64 boundMs);

    const int maxOffers_;
    std::mutex mutex_; // guards the four below
    std::deque<std::function<void()>> pending_;
    int pendingOffers_ = 0;
    int dropped_ = 0;
    bool drainPosted_ = false;
    int running_ = 0; // actions of the queue running now (nested), on the queue's thread only
};

} // namespace quill
