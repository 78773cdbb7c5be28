#pragma once
// The system's request to end the program reaches the window's thread as a call, so that it
// closes the window the way the user does: settings saved, service stopped, exit code 0.
// SIGTERM and SIGINT here; on Windows the end of the user's session (WM_ENDSESSION), where
// the call is made before the window procedure returns, for the system ends the process soon
// after.
#include <QObject>
#include <functional>
#include <memory>

namespace quill {

class TerminationSignals : public QObject {
public:
    // onSignal closes the window; true when it closed (the closing ran).
    explicit TerminationSignals(std::function<bool()> onSignal);
    ~TerminationSignals() override;

private:
    struct Listener; // the platform's
    std::function<bool()> onSignal_;
    std::unique_ptr<Listener> listener_;
};

// After the window has closed (settings saved, service stopped, library shut down): on
// Windows the process ends here with `exitCode`, as it does at the end of a session, for its
// teardown after an engine thread has run was seen to hang under Wine; elsewhere it returns.
void endAfterClosing(int exitCode);

} // namespace quill
