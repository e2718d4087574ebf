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

}  // namespace engine::platform
