#pragma once
// SIGTERM and SIGINT reach the window's thread as a call, so that they close the window the
// way the user does: settings saved, service stopped, exit code 0.
#include <QObject>
#include <functional>

class QSocketNotifier;

namespace quill {

class TerminationSignals : public QObject {
public:
    explicit TerminationSignals(std::function<void()> onSignal);
    ~TerminationSignals() override;

private:
    std::function<void()> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace quill
