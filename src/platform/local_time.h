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

// Seconds since 1970 (UTC) of a wall-clock time of the machine's own time zone, given as seconds
// since 1970 read as if it were UTC. A time a clock change skips or repeats gets the zone's
// choice.
std::int64_t UtcOfLocalWall(std::int64_t wall);

// The wall clock of the machine's own time zone at `utc`, as seconds since 1970 read as if UTC.
std::int64_t LocalWallOfUtc(std::int64_t utc);

// Seconds since 1970 (UTC) of a date and time on the machine's own clock, daylight saving as
// it was then; nullopt when the fields name no moment (month 13, 30 February ...).
std::optional<std::int64_t> LocalTimeToSeconds(int year, int month, int day, int hour, int minute,
                                               int second);

}  // namespace engine::platform
