#include "AppIcon.h"

#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace quill {

namespace {

// The colour the drawing is made in; the state colours replace it.
const QByteArray kDrawnColour = QByteArrayLiteral("#008000");

QIcon renderSvg(const QByteArray& svg) {
    QSvgRenderer renderer(svg);
    QIcon icon;
    if (!renderer.isValid())
        return icon;
    for (int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QByteArray resource(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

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
    QByteArray svg = resource(QStringLiteral(":/icons/quillbox.svg"));
    svg.replace(kDrawnColour, colour.name().toLatin1());
    return renderSvg(svg);
}

QIcon helpIcon() {
    return renderSvg(resource(QStringLiteral(":/icons/help.svg")));
}

} // namespace quill
