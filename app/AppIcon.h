#pragma once
// The program's icon, drawn from the SVG in the resources: the window's and the desktop
// entry's in green, the tray's in the colour of the service state, and the help button's mark.
#include "DisplayStates.h"

#include <QColor>
#include <QIcon>

namespace quill {

// What the tray tells at a glance.
enum class TrayState { Running, Stopped, KeyUnavailable };

TrayState trayStateOf(DisplayState state);
QColor trayStateColour(TrayState state);

// The icon with its box painted in `colour`.
QIcon applicationIcon(const QColor& colour = kGreen);
QIcon helpIcon();

} // namespace quill
