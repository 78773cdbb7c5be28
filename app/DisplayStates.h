#pragma once
// The states the window paints on its banner, button, caption, application title and hint.
#include <QColor>
#include <QString>

namespace quill {

enum class DisplayState {
    HttpKeyAvailable,
    HttpKeyUnavailable,
    HttpNotListening, // HTTP-server mode whose server could not listen on its port
    Running,
    NoConnection,
    KeyAvailableStopped,
    KeyUnavailableStopped,
    ReadingKey,
};

struct DisplayTexts {
    QString banner;
    QColor bannerColour;
    QString button;
    QString caption;
    QString title; // application title and hint
};

inline const QColor kGreen(0, 128, 0);
inline const QColor kRed(255, 0, 0);
// A warning that is not yet an error: the own key nearing its end.
inline const QColor kOrange(230, 120, 0);

// portWord: the second command-line word exactly as typed (HTTP-server states only).
DisplayTexts displayTexts(DisplayState state, const QString& portWord = {});
// The window caption of the exchange channel's states: the design caption and the state.
QString windowCaption(const QString& state);

} // namespace quill
