#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace engine::platform {

struct TimeOfDay {
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
};

// The wall-clock time now in the machine's own time zone.
TimeOfDay LocalTimeOfDay();

// Today's date in the machine's own time zone, formatted as strftime does.
std::string LocalDateText(const char* format);

// Seconds since 1970 (UTC) of a date and time on the machine's own clock, daylight saving as
// it was then; nullopt when the fields name no moment (month 13, 30 February ...).
std::optional<std::int64_t> LocalTimeToSeconds(int year, int month, int day, int hour, int minute,
                                               int second);

}  // namespace engine::platform
