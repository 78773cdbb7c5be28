#include "TrayIndicator.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace quill {

TrayIndicator::TrayIndicator(Hooks hooks, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)), menu_(new QMenu),
      icon_(new QSystemTrayIcon(this)) {
    menu_->setObjectName(QStringLiteral("TrayMenu"));
    QAction* show = menu_->addAction(QStringLiteral("Показать окно"));
    show->setObjectName(QStringLiteral("TrayShowWindow"));
    startStop_ = menu_->addAction(QStringLiteral("Запустить"));
    startStop_->setObjectName(QStringLiteral("TrayStartStop"));
    menu_->addSeparator();
    QAction* help = menu_->addAction(QStringLiteral("Помощь"));
    help->setObjectName(QStringLiteral("TrayHelp"));
    connect(show, &QAction::triggered, this, [this] { hooks_.showWindow(); });
    connect(startStop_, &QAction::triggered, this, [this] { hooks_.startStop(); });
    connect(help, &QAction::triggered, this, [this] { hooks_.help(); });
    connect(menu_, &QMenu::aboutToShow, this, &TrayIndicator::refreshMenu);
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick)
            hooks_.showWindow();
    });
    icon_->setContextMenu(menu_);
    setState(state_);
    // On X11 Qt watches for a tray that appears after the program (a session starting up);
    // elsewhere only a tray that is there now can show the icon.
    if (QSystemTrayIcon::isSystemTrayAvailable() ||
        QGuiApplication::platformName() == QLatin1String("xcb"))
        icon_->show();
}

TrayIndicator::~TrayIndicator() {
    delete icon_;
    delete menu_; // the icon does not own its menu
}

void TrayIndicator::setState(TrayState state) {
    if (state == state_ && !icon_->icon().isNull())
        return; // the exchange repaints after every reply; the icon is drawn on a change only
    state_ = state;
    icon_->setIcon(applicationIcon(trayStateColour(state)));
}

void TrayIndicator::setHint(const QString& hint) {
    icon_->setToolTip(hint);
}

void TrayIndicator::refreshMenu() {
    startStop_->setText(hooks_.running() ? QStringLiteral("Остановить")
                                         : QStringLiteral("Запустить"));
    startStop_->setEnabled(hooks_.startStopEnabled());
}

} // namespace quill
