#pragma once
// Keeps controls at their design distance from the edges of their parent as it resizes.
#include <QObject>
#include <QRect>
#include <QSize>
#include <vector>

class QWidget;

namespace quill {

class Anchors : public QObject {
public:
    enum Edge { Left = 1, Top = 2, Right = 4, Bottom = 8 };
    using QObject::QObject;
    // Records the widget's design place; call before the window is first shown.
    void add(QWidget* widget, int edges);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QWidget* widget;
        int edges;
        QRect design;
        QSize parentDesign;
    };
    void apply(const Entry& e) const;
    std::vector<Entry> entries_;
};

} // namespace quill
