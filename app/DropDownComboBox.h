#pragma once
// A combo box that says when its list is about to open, so that the items can be rebuilt
// before the user sees them (Qt has no signal for it).
#include <QComboBox>

class DropDownComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;

    void showPopup() override {
        emit dropDown();
        QComboBox::showPopup();
    }

signals:
    void dropDown();
};
