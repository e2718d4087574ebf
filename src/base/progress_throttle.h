#pragma once

#include <chrono>

namespace engine::base {

// Lets an engine's progress through a few times a second rather than once per batch: a front
// end that draws every report would spend more time drawing than the scan spends reading.
class ProgressThrottle {
public:
    explicit ProgressThrottle(std::chrono::milliseconds interval = std::chrono::milliseconds(100))
        : m_interval(interval) {}

    // True when `interval` has passed since the report let through last (always with `force`,
    // for the first and the last report); the report then counts as made.
    bool due(bool force = false) {
        const auto now = std::chrono::steady_clock::now();
        if (!force && m_started && now - m_last < m_interval) {
            return false;
        }
        m_started = true;
        m_last = now;
        return true;
    }

private:
    std::chrono::milliseconds m_interval;
    std::chrono::steady_clock::time_point m_last{};
    bool m_started = false;
};

}  // namespace engine::base
