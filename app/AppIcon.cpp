/*
 * Turns a display state into a tray state, a tray state into a colour, and a colour into the
 * program's icon, so a caller can chain the three. With Qt Svg the drawing is recoloured as text
 * and rendered at run time; with QUILLBOX_DRAWN_ICONS defined, ready-made PNGs are chosen by the
 * colour's name. Both ways offer the icon in the sizes of kSides.
 */
#include "AppIcon.h"

#include <QFile>
#include <QPainter>
#include <QPixmap>
#ifndef QUILLBOX_DRAWN_ICONS
#include <QSvgRenderer>
#endif

namespace quill {

namespace {

constexpr int kSides[] = {16, 22, 24, 32, 48, 64, 128, 256};

#ifdef QUILLBOX_DRAWN_ICONS
// Built without Qt Svg: the drawings were made at build time, the program's icon in each of
// the colours the program shows (named by the colour's hexadecimal digits).
QIcon drawn(const QString& name) {
    QIcon icon;
    for (int side : kSides)
        icon.addFile(QStringLiteral(":/icons/%1-%2.png").arg(name).arg(side));
    return icon;
}
#else
// The colour the drawing is made in; the state colours replace it.
const QByteArray kDrawnColour = QByteArrayLiteral("#008000");

QIcon renderSvg(const QByteArray& svg) {
    QSvgRenderer renderer(svg);
    QIcon icon;
    // A drawing that could not be read arrives here as empty bytes, so the caller gets a null
    // icon.
    if (!renderer.isValid())
        return icon;
    for (int side : kSides) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        // Painting must end before the pixmap is handed over; a pixmap should not be copied while
        // a painter is active on it.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QByteArray resource(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
#endif

} // namespace

// NoConnection counts as Running here, and HttpNotListening as Stopped, so the tray is grey while
// the banner is red. The return after the switch serves only values outside the enum.
TrayState trayStateOf(DisplayState state) {
    switch (state) {
    case DisplayState::HttpKeyAvailable:
    case DisplayState::Running:
    case DisplayState::NoConnection:
        return TrayState::Running;
    case DisplayState::HttpKeyUnavailable:
    case DisplayState::KeyUnavailableStopped:
        return TrayState::KeyUnavailable;
    case DisplayState::HttpNotListening:
    case DisplayState::KeyAvailableStopped:
    case DisplayState::ReadingKey:
        return TrayState::Stopped;
    }
    return TrayState::Stopped;
}

QColor trayStateColour(TrayState state) {
    switch (state) {
    case TrayState::Running:
        return kGreen;
    case TrayState::KeyUnavailable:
        return kRed;
    case TrayState::Stopped:
        return QColor(128, 128, 128);
    }
    return kGreen;
}

QIcon applicationIcon(const QColor& colour) {
#ifdef QUILLBOX_DRAWN_ICONS
    // name() gives "#rrggbb" and mid(1) drops the "#", so kRed becomes "quillbox-ff0000". A colour
    // without a 16-pixel drawing falls back to the green set.
    const QString name = QStringLiteral("quillbox-") + colour.name().mid(1);
    return drawn(QFile::exists(QStringLiteral(":/icons/%1-16.png").arg(name))
                     ? name
                     : QStringLiteral("quillbox-008000"));
#else
    QByteArray svg = resource(QStringLiteral(":/icons/quillbox.svg"));
    // This is a plain text replacement: the SVG must spell the colour exactly as kDrawnColour
    // does, or it keeps its own.
    svg.replace(kDrawnColour, colour.name().toLatin1());
    return renderSvg(svg);
#endif
}

QIcon helpIcon() {
#ifdef QUILLBOX_DRAWN_ICONS
    return drawn(QStringLiteral("help"));
#else
    return renderSvg(resource(QStringLiteral(":/icons/help.svg")));
#endif
}

} // namespace quill
