#include "FolderPicker.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

namespace quill {

namespace {

QPushButton* chooseButton(const QFileDialog* dialog) {
    const auto* box = dialog->findChild<QDialogButtonBox*>();
    return box ? box->button(QDialogButtonBox::Open) : nullptr;
}

} // namespace

FolderPicker::FolderPicker(QWidget* parent, const QString& startFolder)
    : QFileDialog(parent, QStringLiteral("Выбрать каталог"), startFolder) {
    // Qt's own dialog everywhere: a native one could not be taught to take a new name.
    setOption(QFileDialog::DontUseNativeDialog);
    setOption(QFileDialog::ShowDirsOnly);
    setFileMode(QFileDialog::Directory);
    // Qt disables the button while the typed name is not an existing folder; here a new
    // name is a valid answer.
    if (QPushButton* button = chooseButton(this))
        button->installEventFilter(this);
}

bool FolderPicker::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::EnabledChange && watched == chooseButton(this)) {
        auto* button = static_cast<QPushButton*>(watched);
        if (!button->isEnabled())
            button->setEnabled(true);
    }
    return QFileDialog::eventFilter(watched, event);
}

void FolderPicker::accept() {
    const QStringList selected = selectedFiles();
    if (selected.isEmpty())
        return;
    const QFileInfo info(selected.first());
    if (info.exists() && !info.isDir())
        return; // a file is no folder; the dialog stays open
    chosen_ = QDir::cleanPath(info.absoluteFilePath());
    if (info.exists())
        QFileDialog::accept();
    else
        QDialog::accept(); // Qt's own accept refuses a folder it cannot find
}

QString FolderPicker::choose(QWidget* parent, const QString& startFolder) {
    FolderPicker picker(parent, startFolder);
    return picker.exec() == QDialog::Accepted ? picker.chosenFolder() : QString();
}

} // namespace quill
