#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "disk/sector_reader.h"

namespace engine::carving {

// One chunk of a carving pass as read from the device, with the sector after it (so that a
// header in the chunk's last sector that runs into the next chunk can be compared whole).
struct Chunk {
    std::uint64_t firstSector = 0;
    std::vector<std::byte> bytes;    // chunk bytes followed by the look-ahead sector
    std::size_t validBytes = 0;      // bytes of the chunk proper that lie inside the device
    std::size_t lookaheadBytes = 0;  // bytes of the following sector inside the device
    bool ok = true;                  // false: the read failed and `bytes` holds no data
    disk::ReadError error;
    std::vector<std::size_t> badOffsets;  // byte offsets of sectors that read as zeros
};

// Reads the chunks of a range ahead of the scan on a thread of its own, through the one
// reader it is given, so that reading and matching overlap. Memory is a few chunks whatever
// the size of the range.
class ChunkReader {
public:
    static constexpr std::size_t kDepth = 4;

    // Chunks start at `first` and follow every 512 sectors while they start at or before
    // `last` and inside the device.
    ChunkReader(disk::SectorReader& reader, std::uint64_t first, std::uint64_t last);
    ~ChunkReader();
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    // The next chunk in order, waiting for it; null after the last one.
    std::unique_ptr<Chunk> next();
    // Gives a chunk's buffer back for reuse.
    void recycle(std::unique_ptr<Chunk> chunk);

    // Fills `chunk` for the chunk at `sector` with one read of `reader`.
    static void fill(disk::SectorReader& reader, std::uint64_t sector, Chunk& chunk);

private:
    void run(std::stop_token stop);

    disk::SectorReader& m_reader;
    std::uint64_t m_first;
    std::uint64_t m_last;
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::deque<std::unique_ptr<Chunk>> m_ready;
    std::vector<std::unique_ptr<Chunk>> m_free;
    bool m_finished = false;
    std::jthread m_thread;  // last: it starts after everything above exists
};

}  // namespace engine::carving
