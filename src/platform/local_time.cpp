/*
 * Converts between the machine's local wall clock and UTC seconds through the C time library,
 * using the reentrant localtime_r and gmtime_r so no shared static tm is touched. A wall time is
 * carried as seconds since 1970 read as if it were UTC: gmtime_r splits it into fields and mktime
 * reads those fields as local time, while timegm does the reverse. Each function falls back to
 * zeros, an empty string, nullopt or its own input when the library fails.
 */
#include "platform/local_time.h"

#include <ctime>

namespace engine::platform {

TimeOfDay LocalTimeOfDay() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    if (localtime_r(&now, &parts) == nullptr) {
        return {};
    }
    return {static_cast<unsigned>(parts.tm_hour), static_cast<unsigned>(parts.tm_min),
            static_cast<unsigned>(parts.tm_sec)};
}

std::string LocalDateText(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    // strftime returns 0 when the text does not fit in 64 bytes or comes out empty, and both cases
    // give an empty string.
    char text[64] = {};
    if (localtime_r(&now, &parts) == nullptr ||
        std::strftime(text, sizeof text, format, &parts) == 0) {
        return {};
    }
    return text;
}

std::int64_t UtcOfLocalWall(std::int64_t wall) {
    const auto t = static_cast<std::time_t>(wall);
    std::tm parts{};
    if (gmtime_r(&t, &parts) == nullptr) {
        return wall;
    }
    // gmtime_r sets tm_isdst to 0; -1 lets mktime decide from the zone whether daylight saving
    // applied, otherwise summer times would be off by an hour.
    parts.tm_isdst = -1;
    const std::time_t utc = std::mktime(&parts);
    // mktime reports failure as -1, which is also a real instant one second before 1970; either
    // way the unconverted wall comes back.
    return utc == static_cast<std::time_t>(-1) ? wall : static_cast<std::int64_t>(utc);
}

std::int64_t LocalWallOfUtc(std::int64_t utc) {
    const auto t = static_cast<std::time_t>(utc);
    std::tm parts{};
    if (localtime_r(&t, &parts) == nullptr) {
        return utc;
    }
    // timegm reads the local fields as UTC: for utc 0 in a zone one hour ahead, the local fields
    // are 01:00, giving 3600.
    return static_cast<std::int64_t>(timegm(&parts));
}

std::optional<std::int64_t> LocalTimeToSeconds(int year, int month, int day, int hour, int minute,
                                               int second) {
    // Out-of-range fields are refused here because mktime would otherwise normalise them, turning
    // minute 75 into the next hour.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59) {
        return std::nullopt;
    }
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&parts);
    // mktime moves 30 February on to 2 March: such a date names no day.
    if (seconds == static_cast<std::time_t>(-1) || parts.tm_mday != day ||
        parts.tm_mon != month - 1) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(seconds);
}

}  // namespace engine::platform
