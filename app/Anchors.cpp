#include "Anchors.h"

#include <QResizeEvent>
#include <QWidget>

namespace quill {

void Anchors::add(QWidget* widget, int edges) {
    // The parent's design size is taken at its first resize: tab pages get their real size
    // only when the tab widget first lays them out.
    entries_.push_back({widget, edges, widget->geometry(), QSize()});
    widget->parentWidget()->installEventFilter(this);
}

void Anchors::apply(const Entry& e) const {
    const QSize now = e.widget->parentWidget()->size();
    const int dx = now.width() - e.parentDesign.width();
    const int dy = now.height() - e.parentDesign.height();
    QRect r = e.design;
    if (e.edges & Right) {
        if (e.edges & Left)
            r.setWidth(std::max(0, r.width() + dx));
        else
            r.moveLeft(r.left() + dx);
    }
    if (e.edges & Bottom) {
        if (e.edges & Top)
            r.setHeight(std::max(0, r.height() + dy));
        else
            r.moveTop(r.top() + dy);
    }
    e.widget->setGeometry(r);
}

bool Anchors::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        for (Entry& e : entries_) {
            if (e.widget->parentWidget() != watched)
                continue;
            if (!e.parentDesign.isValid())
                e.parentDesign = resize->size();
            apply(e);
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quill
