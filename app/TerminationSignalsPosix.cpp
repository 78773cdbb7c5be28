/*
 * Turns SIGTERM and SIGINT into a call on the window's thread: the handler writes one byte into a
 * socket pair, and a notifier in the event loop reads it and runs onSignal_. The pair lies at file
 * level because a signal handler receives no object, so one instance at a time can use it.
 */
#include "TerminationSignals.h"

#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace quill {
namespace {

int g_fds[2] = {-1, -1};

void handler(int) {
    const char c = 1;
    // Only async-signal-safe work here: the window's thread does the rest.
    [[maybe_unused]] const ssize_t n = ::write(g_fds[0], &c, 1);
}

} // namespace

struct TerminationSignals::Listener {
    QSocketNotifier* notifier = nullptr;
};

TerminationSignals::TerminationSignals(std::function<bool()> onSignal)
    : onSignal_(std::move(onSignal)), listener_(std::make_unique<Listener>()) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_fds) != 0)
        return;
    listener_->notifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
    connect(listener_->notifier, &QSocketNotifier::activated, this, [this] {
        char c;
        [[maybe_unused]] const ssize_t n = ::read(g_fds[1], &c, 1);
        if (onSignal_)
            onSignal_();
    });
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

// The default actions come back first, so that no signal reaches the handler once its descriptor
// is closed.
TerminationSignals::~TerminationSignals() {
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    delete listener_->notifier;
    ::close(g_fds[0]);
    ::close(g_fds[1]);
    g_fds[0] = g_fds[1] = -1;
}

void endAfterClosing(int) {}

} // namespace quill
