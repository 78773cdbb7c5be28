#pragma once
// Calendar time and back, thread-safe, the same on POSIX and Windows (whose C library spells
// these gmtime_s, localtime_s and _mkgmtime).
#include <ctime>

namespace quill {

inline bool utcCalendar(std::time_t when, std::tm& out) {
#ifdef _WIN32
    return gmtime_s(&out, &when) == 0;
#else
    return gmtime_r(&when, &out) != nullptr;
#endif
}

inline bool localCalendar(std::time_t when, std::tm& out) {
#ifdef _WIN32
    return localtime_s(&out, &when) == 0;
#else
    return localtime_r(&when, &out) != nullptr;
#endif
}

// The inverse of utcCalendar; -1 when out of range.
inline std::time_t fromUtcCalendar(std::tm& calendar) {
#ifdef _WIN32
    return _mkgmtime(&calendar);
#else
    return timegm(&calendar);
#endif
}

} // namespace quill
