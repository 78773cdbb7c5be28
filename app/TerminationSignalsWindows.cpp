#include "TerminationSignals.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <windows.h>

namespace quill {

// WM_QUERYENDSESSION is left to Qt, which agrees to the end. WM_ENDSESSION with the session
// really ending runs the closing at once: once the window procedure has answered it, Windows
// may end the process at any moment.
struct TerminationSignals::Listener : QAbstractNativeEventFilter {
    std::function<bool()> onEnd;
    bool ended = false;

    // True when the closing ran now.
    bool end() {
        if (ended || !onEnd)
            return false;
        ended = onEnd();
        return ended;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override {
        if (type != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message != WM_ENDSESSION || msg->wParam == FALSE)
            return false;
        // Once the closing has saved the settings and stopped the service, nothing is left to
        // do: Windows ends the process as soon as this message is answered, with an exit code
        // of its choosing, so it ends here with 0. A closing held back (a post under way) lets
        // the system decide.
        if (end())
            TerminateProcess(GetCurrentProcess(), 0);
        *result = 0;
        return true;
    }
};

TerminationSignals::TerminationSignals(std::function<bool()> onSignal)
    : onSignal_(std::move(onSignal)), listener_(std::make_unique<Listener>()) {
    listener_->onEnd = onSignal_;
    QCoreApplication::instance()->installNativeEventFilter(listener_.get());
}

TerminationSignals::~TerminationSignals() {
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(listener_.get());
}

void endAfterClosing(int exitCode) {
    TerminateProcess(GetCurrentProcess(), UINT(exitCode));
}

} // namespace quill
