/*
 * Measures each caption against its widget's current size and reduces the font until it fits or
 * reaches the minimum, so the widgets need their final geometry first.
 */
#include "FitCaptions.h"

#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>

namespace quill {
namespace {

bool fits(const QWidget* w) {
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        // A wrapped label can grow downwards, so its height at the present width decides.
        if (label->wordWrap())
            return label->heightForWidth(label->width()) <= label->height();
        return label->sizeHint().width() <= label->width();
    }
    return w->sizeHint().width() <= w->width();
}

void shrink(QWidget* w, int minPixelSize) {
    // QFontInfo gives a pixel size even for a font set in points, where QFont::pixelSize() returns
    // -1.
    for (int px = QFontInfo(w->font()).pixelSize(); !fits(w) && px > minPixelSize;) {
        QFont f = w->font();
        f.setPixelSize(--px);
        w->setFont(f);
    }
}

} // namespace

void shrinkCaptionsToFit(QWidget* root, int minPixelSize) {
    for (QLabel* label : root->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            shrink(label, minPixelSize);
    for (QCheckBox* box : root->findChildren<QCheckBox*>())
        shrink(box, minPixelSize);
}

} // namespace quill
