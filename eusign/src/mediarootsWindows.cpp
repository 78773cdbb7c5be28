#include "mediaroots.h"

#include <windows.h>

namespace eusign {

// Four types in the order of the command line's words FLOPPY, USB, DVD, HDD, so that their
// device numbers select the same drives; each type is listed even with no drive in it. The
// key file lies at the drive's root. A: and B: are floppies whatever the system calls them
// (the users make them with "subst"); network drives are no key media.
std::vector<MediaType> systemKeyMedia() {
    std::vector<MediaType> types{
        {"Дискета 3,5\"", {}}, {"USB-флешка", {}}, {"CD/DVD-диск", {}}, {"HDD-жесткий диск", {}}};
    const DWORD drives = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if (!(drives & (1u << i)))
            continue;
        const char letter = static_cast<char>('A' + i);
        const wchar_t root[] = {static_cast<wchar_t>(L'A' + i), L':', L'\\', 0};
        int type = -1;
        if (letter == 'A' || letter == 'B') {
            type = 0;
        } else {
            switch (GetDriveTypeW(root)) {
            case DRIVE_REMOVABLE:
                type = 1;
                break;
            case DRIVE_CDROM:
                type = 2;
                break;
            case DRIVE_FIXED:
            case DRIVE_RAMDISK:
                type = 3;
                break;
            default:
                break;
            }
        }
        if (type >= 0)
            types[std::size_t(type)].devices.push_back(
                {std::string(1, letter) + ":", std::string(1, letter) + ":/"});
    }
    return types;
}

} // namespace eusign
