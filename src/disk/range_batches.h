#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "base/scan_observer.h"
#include "disk/sector_reader.h"

namespace engine::disk {

// Sectors a scan could not read, counted, with the first of them and why it failed.
struct UnreadableSectors {
    std::uint64_t count = 0;
    std::uint64_t first = 0;
    std::string firstError;

    void note(std::uint64_t sector, const std::string& why);
};

// One batch of a range scan: `sectors` sectors from `first`, as read.
struct RangeBatch {
    std::uint64_t first = 0;
    std::uint32_t sectors = 0;
    std::span<const std::byte> bytes;  // sectors * 512 bytes
    // One flag per sector when some sector of the batch could not be read (its bytes are zeros
    // and must not be taken for data); empty when all were read.
    std::span<const std::uint8_t> unreadable;

    bool readable(std::uint32_t index) const { return unreadable.empty() || !unreadable[index]; }
    std::span<const std::byte> sector(std::uint32_t index) const {
        return bytes.subspan(std::size_t{index} * kSectorSize, kSectorSize);
    }
};

// Reads the sectors of [start, end) in batches of `batchSectors` through one reader, the last
// batch whole even where it reaches past `end` (scans test those sectors too) but never past
// the end of the source. A batch that fails is read again sector by sector, so that one bad
// sector costs only itself; the sectors that still fail are counted in `unreadable()`.
class RangeBatches {
public:
    RangeBatches(SectorReader& reader, std::uint64_t start, std::uint64_t end,
                 std::uint32_t batchSectors);

    // The next batch; false when the range is done.
    bool next(RangeBatch& batch);
    // The same, unless a stop is asked for first: false then too, with `end` set to Stopped.
    bool next(RangeBatch& batch, const std::stop_token& stop, ScanEnd& end);
    // The first sector not yet read.
    std::uint64_t position() const { return m_next; }
    // The range's end, clipped to the source.
    std::uint64_t end() const { return m_end; }
    const UnreadableSectors& unreadable() const { return m_unreadable; }

private:
    SectorReader& m_reader;
    std::uint64_t m_next;
    std::uint64_t m_end;
    std::uint32_t m_batchSectors;
    std::vector<std::byte> m_buffer;
    std::vector<std::uint8_t> m_flags;
    UnreadableSectors m_unreadable;
};

}  // namespace engine::disk
