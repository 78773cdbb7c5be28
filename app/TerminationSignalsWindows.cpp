#include "TerminationSignals.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <windows.h>

namespace quill {

// WM_QUERYENDSESSION is left to Qt, which agrees to the end. WM_ENDSESSION with the session
// really ending runs the closing at once: once the window procedure has answered it, Windows
// may end the process at any moment.
struct TerminationSignals::Listener : QAbstractNativeEventFilter {
    std::function<void()> onEnd;
    bool ended = false;

    void end() {
        if (ended || !onEnd)
            return;
        ended = true;
        onEnd();
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override {
        if (type != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message != WM_ENDSESSION || msg->wParam == FALSE)
            return false;
        end();
        *result = 0;
        return true;
    }
};

TerminationSignals::TerminationSignals(std::function<void()> onSignal)
    : onSignal_(std::move(onSignal)), listener_(std::make_unique<Listener>()) {
    listener_->onEnd = onSignal_;
    QCoreApplication::instance()->installNativeEventFilter(listener_.get());
}

TerminationSignals::~TerminationSignals() {
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(listener_.get());
}

} // namespace quill
