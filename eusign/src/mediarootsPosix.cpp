/*
 * Offers the folders under /media and /run/media that bear the user's name as devices of one type.
 * The name comes from USER, or from the password database when that is unset or empty; without a
 * name the type has no devices.
 */
#include "mediaroots.h"

#include <algorithm>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace eusign {
namespace {

std::string userName() {
    if (const char* u = std::getenv("USER"); u && *u)
        return u;
    if (passwd* pw = getpwuid(getuid()))
        return pw->pw_name;
    return std::string();
}

} // namespace

std::vector<MediaType> systemKeyMedia() {
    MediaType removable{"Съемный носитель", {}};
    std::string user = userName();
    if (!user.empty()) {
        for (const char* base : {"/media/", "/run/media/"}) {
            std::string dir = base + user;
            for (const std::string& d : subfolders(dir))
                removable.devices.push_back({d, dir + "/" + d});
        }
        // Joins two lists already sorted; for equal names, /media stays first.
        std::stable_sort(
            removable.devices.begin(), removable.devices.end(),
            [](const MediaDevice& a, const MediaDevice& b) { return a.name < b.name; });
    }
    return {std::move(removable)};
}

} // namespace eusign
