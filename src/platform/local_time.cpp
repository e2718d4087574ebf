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
    parts.tm_isdst = -1;
    const std::time_t utc = std::mktime(&parts);
    return utc == static_cast<std::time_t>(-1) ? wall : static_cast<std::int64_t>(utc);
}

std::int64_t LocalWallOfUtc(std::int64_t utc) {
    const auto t = static_cast<std::time_t>(utc);
    std::tm parts{};
    if (localtime_r(&t, &parts) == nullptr) {
        return utc;
    }
    return static_cast<std::int64_t>(timegm(&parts));
}

}  // namespace engine::platform
