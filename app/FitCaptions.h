#pragma once
// The design sizes were made for a narrow bitmap face; where the stand-in face is wider, a
// caption that would be cut is drawn a pixel or two smaller instead.
class QWidget;

namespace quill {

// Shrinks the font of every label and check box under root whose caption does not fit its
// design size, one pixel at a time, never below minPixelSize.
void shrinkCaptionsToFit(QWidget* root, int minPixelSize);

} // namespace quill
