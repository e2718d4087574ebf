/*
 * Reads a sector range in fixed-size batches through one reusable buffer, falls back to
 * single-sector reads when a batch fails, and tallies the sectors that stay unreadable. The spans
 * a batch carries point into this object's buffers and hold only until the next call to next.
 */
#include "disk/range_batches.h"

#include <algorithm>

namespace engine::disk {

void UnreadableSectors::note(std::uint64_t sector, const std::string& why) {
    if (count == 0) {
        first = sector;
        firstError = why;
    }
    ++count;
}

RangeBatches::RangeBatches(SectorReader& reader, std::uint64_t start, std::uint64_t end,
                           std::uint32_t batchSectors)
    : m_reader(reader),
      m_next(start),
      m_end(std::min(end, reader.sectorCount())),
      m_batchSectors(std::max<std::uint32_t>(batchSectors, 1)),
      m_buffer(std::size_t{m_batchSectors} * kSectorSize) {}

bool RangeBatches::next(RangeBatch& batch) {
    if (m_next >= m_end) {
        return false;
    }
    // The whole batch, past the range's end if need be, but not past the source's.
    const auto sectors = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(m_batchSectors, m_reader.sectorCount() - m_next));
    const auto bytes = std::span<std::byte>(m_buffer).first(std::size_t{sectors} * kSectorSize);
    batch.first = m_next;
    batch.sectors = sectors;
    batch.bytes = bytes;
    batch.unreadable = {};
    if (!m_reader.read(m_next, bytes)) {
        m_flags.assign(sectors, 0);
        for (std::uint32_t i = 0; i < sectors; ++i) {
            ReadError error;
            if (!m_reader.read(m_next + i, bytes.subspan(std::size_t{i} * kSectorSize, kSectorSize),
                               &error)) {
                m_flags[i] = 1;
                m_unreadable.note(m_next + i, error.message);
            }
        }
        batch.unreadable = m_flags;
    }
    m_next += sectors;
    return true;
}

bool RangeBatches::next(RangeBatch& batch, const std::stop_token& stop, ScanEnd& end) {
    if (stop.stop_requested()) {
        end = ScanEnd::Stopped;
        return false;
    }
    return next(batch);
}

}  // namespace engine::disk
