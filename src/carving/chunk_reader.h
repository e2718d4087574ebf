#pragma once

#include <cstdint>
#include <memory>
#include <string>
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
    std::vector<std::string> badReasons;  // why each of them could not be read
};

// Reads the chunks of a range in order through one reader, into one buffer reused for every
// chunk, so memory stays the same whatever the size of the range.
//
// Reading ahead is left to the kernel: the reader is opened for sequential access, so the
// device is read asynchronously ahead of the scan while the scan matches. A reading thread of
// our own was measured slower: matching a chunk costs a few microseconds, less than handing
// the chunk from one thread to the other, and on a busy machine the two threads compete for
// one core.
class ChunkReader {
public:
    // Chunks start at `first` and follow every 512 sectors while they start at or before
    // `last` and inside the device.
    ChunkReader(disk::SectorReader& reader, std::uint64_t first, std::uint64_t last);

    // The next chunk in order; null after the last one. It stays valid until the next call.
    Chunk* next();
    // Passes over the next chunk without reading it; false when there is none.
    bool skip();

    // Fills `chunk` for the chunk at `sector` with one read of `reader`.
    static void fill(disk::SectorReader& reader, std::uint64_t sector, Chunk& chunk);

private:
    void advance();

    disk::SectorReader& m_reader;
    std::uint64_t m_next;
    std::uint64_t m_last;
    bool m_done = false;
    Chunk m_chunk;
};

}  // namespace engine::carving
