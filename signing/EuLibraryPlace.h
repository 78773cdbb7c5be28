#pragma once
// Where the signature library stands when QUILLBOX_EUSIGN names none: the platform's file
// name and folder beside the program (EuLibraryPlace{Posix,Windows}.cpp).
#include <QString>

namespace quill {

QString euLibraryBesideProgram();

} // namespace quill
