#pragma once

#include <cstdint>

class QProgressBar;

namespace widgets {

// The progress of a scan over a 64-bit sector range on a bar whose positions are ints. A range
// that fits the bar is shown sector by sector in whole steps; a wider one in percent, which
// never moves back.
class SectorProgress {
public:
    // Widest range shown in sectors; anything wider is shown in percent.
    static constexpr std::uint64_t kWidestSectorRange = 2'147'483'646;

    explicit SectorProgress(QProgressBar* bar = nullptr) : m_bar(bar) {}

    // Sets the bar to 0 over start..end, in sectors with `step` or in percent with step 1.
    void begin(std::uint64_t start, std::uint64_t end, std::uint32_t step);
    // Moves the bar for the sector the scan has reached. Engines report a few times a second
    // rather than per batch, so one call advances by every whole step covered since the last.
    void advanceTo(std::uint64_t current);

private:
    void show();

    QProgressBar* m_bar;
    std::uint64_t m_start = 0;
    std::uint64_t m_end = 0;
    std::uint32_t m_step = 1;
    bool m_fitted = true;
    int m_maximum = 0;
    int m_position = 0;
    int m_highest = 0;
};

}  // namespace widgets
