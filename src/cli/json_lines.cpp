#include "cli/json_lines.h"

#include <chrono>
#include <cstdio>
#include <iostream>

namespace cli {

void PrintJsonLine(const JsonObject& object) {
    // Names come from disk as bytes: a FAT name in a code page, a damaged NTFS name. Bytes that
    // are not UTF-8 are replaced by U+FFFD rather than escaped, so every line stays valid JSON
    // that any reader takes; the TAB listing keeps the exact bytes for whoever needs them.
    std::cout << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

JsonObject JsonTime(const std::optional<engine::platform::FileTime>& time) {
    if (!time) {
        return nullptr;
    }
    using namespace std::chrono;
    const sys_seconds at{seconds{time->seconds}};
    const auto day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss clock{at - day};
    if (!date.ok() || static_cast<int>(date.year()) < 0 || static_cast<int>(date.year()) > 9999) {
        return nullptr;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

}  // namespace cli
