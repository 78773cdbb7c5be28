#pragma once
// The service's mark in the system tray: its colour follows the service state, its tooltip is
// the application hint, and its menu shows the window, starts or stops, and shows the help.
// It is an indicator only: closing the window still ends the program.
#include "AppIcon.h"

#include <QObject>
#include <functional>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace quill {

class TrayIndicator : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void()> showWindow;
        std::function<void()> startStop; // the start/stop button's own handler
        std::function<void()> help;
        // The start/stop entry as the button stands when the menu opens.
        std::function<bool()> running;
        std::function<bool()> startStopEnabled;
    };

    explicit TrayIndicator(Hooks hooks, QObject* parent = nullptr);
    ~TrayIndicator() override;

    void setState(TrayState state);
    void setHint(const QString& hint);

    TrayState state() const { return state_; }
    QSystemTrayIcon* icon() const { return icon_; }
    QMenu* menu() const { return menu_; }
    // Brings the start/stop entry up to date; runs whenever the menu opens.
    void refreshMenu();

private:
    Hooks hooks_;
    TrayState state_ = TrayState::Stopped;
    QMenu* menu_;
    QSystemTrayIcon* icon_;
    QAction* startStop_;
};

} // namespace quill
