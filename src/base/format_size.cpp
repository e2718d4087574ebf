#include "base/format_size.h"

#include <cstdio>

namespace engine::base {

std::string FormatSize(std::uint64_t value) {
    char text[32] = {};
    if (value < 1024) {
        std::snprintf(text, sizeof text, "%u Byte", static_cast<unsigned>(value));
        return text;
    }
    for (const char unit : {'K', 'M', 'G', 'T', 'P', 'E', 'Z', 'Y'}) {
        if (value < 0x100000) {
            std::snprintf(text, sizeof text, "%6.2f %cB", static_cast<double>(value) / 1024.0,
                          unit);
            return text;
        }
        // Division by 1024 rounded to nearest; (value + 512) >> 10 would wrap near 2^64.
        value = (value >> 10) + ((value >> 9) & 1);
    }
    return text;  // not reached: a 64-bit value is below 2^20 by the sixth unit
}

std::string Trim(const std::string& text) {
    const char* space = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace engine::base
