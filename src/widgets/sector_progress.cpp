/*
 * Maps progress through a sector range onto a QProgressBar. begin() chooses counting in sectors
 * when the range fits kWidestSectorRange, and percent otherwise. advanceTo() never moves the bar
 * backward. show() pushes the state to m_bar when there is one.
 */
#include "widgets/sector_progress.h"

#include <QProgressBar>
#include <algorithm>

namespace widgets {

void SectorProgress::begin(std::uint64_t start, std::uint64_t end, std::uint32_t step) {
    m_start = start;
    m_end = end;
    m_highest = 0;
    m_position = 0;
    // A range whose end is not above its start has width 0.
    const std::uint64_t width = end > start ? end - start : 0;
    m_fitted = width <= kWidestSectorRange;
    m_maximum = m_fitted ? static_cast<int>(width) : 100;
    // At least 1, so the division in advanceTo is never by zero.
    m_step = m_fitted ? std::max<std::uint32_t>(step, 1) : 1;
    show();
}

void SectorProgress::advanceTo(std::uint64_t current) {
    const std::uint64_t done = current > m_start ? current - m_start : 0;
    if (m_fitted) {
        const std::uint64_t whole =
            std::min<std::uint64_t>(done / m_step * m_step, static_cast<std::uint64_t>(m_maximum));
        // Only ever grows, so reporting an earlier sector does not move the bar back.
        m_position = std::max(m_position, static_cast<int>(whole));
    } else {
        // done < 2^64 / 100 holds for every disk there is (2^57 sectors is 64 EiB).
        const std::uint64_t width = m_end - m_start;
        // For example, width 1000 and 250 sectors done give 25 percent.
        const auto percent = static_cast<int>(std::min<std::uint64_t>(done * 100 / width, 100));
        if (percent > m_highest) {
            m_highest = percent;
            m_position = percent;
        }
    }
    show();
}

void SectorProgress::show() {
    // Without a bar, the state is still kept for later.
    if (m_bar == nullptr) {
        return;
    }
    // Resets the range only when it differs, instead of on every update.
    if (m_bar->maximum() != m_maximum || m_bar->minimum() != 0) {
        m_bar->setRange(0, m_maximum);
    }
    m_bar->setValue(m_position);
}

}  // namespace widgets
