// Where the system keeps key media: the part of the media listing that differs by platform.
#pragma once

#include "keystore.h"

#include <string>
#include <vector>

namespace eusign {

// The key media the system offers now, without QUILLBOX_KEY_MEDIA: the user's mounted
// removable volumes on Linux, the drive letters by kind on Windows.
std::vector<MediaType> systemKeyMedia();

// The folders in `dir` (links to folders count), dot-folders left out, sorted by name.
std::vector<std::string> subfolders(const std::string& dir);

} // namespace eusign
