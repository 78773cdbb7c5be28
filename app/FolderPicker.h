#pragma once
// The exchange folder picker: Qt's folder dialog that also takes the name of a folder that does
// not exist yet (the caller asks before creating it).
#include <QFileDialog>

namespace quill {

class FolderPicker : public QFileDialog {
    Q_OBJECT
public:
    FolderPicker(QWidget* parent, const QString& startFolder);
    // The folder chosen, as an absolute path; empty before the dialog was accepted.
    QString chosenFolder() const { return chosen_; }
    void accept() override;

    // Shows the dialog modally; the chosen folder, empty when cancelled.
    static QString choose(QWidget* parent, const QString& startFolder);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString chosen_;
};

} // namespace quill
