#pragma once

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

}  // namespace engine::platform
