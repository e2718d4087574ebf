/*
 * Walks a sector range in 512-sector steps, refilling one Chunk buffer on each call. fill reads a
 * chunk plus the sector after it, zero-pads whatever lies past the device, and records a failed
 * read in ok and error. next reads and then advances, skip only advances, and both return nothing
 * once advance has flagged the range done.
 */
#include "carving/chunk_reader.h"

#include <algorithm>

#include "carving/carve_pass.h"

namespace engine::carving {

ChunkReader::ChunkReader(disk::SectorReader& reader, std::uint64_t first, std::uint64_t last)
    : m_reader(reader), m_next(first), m_last(last) {
    // Sized once for the chunk plus its look-ahead sector, so the resize in fill keeps this size.
    m_chunk.bytes.resize(kCarveChunkBytes + disk::kSectorSize);
}

void ChunkReader::fill(disk::SectorReader& reader, std::uint64_t sector, Chunk& chunk) {
    chunk.firstSector = sector;
    chunk.badOffsets.clear();
    chunk.badReasons.clear();
    chunk.error = {};
    chunk.bytes.resize(kCarveChunkBytes + disk::kSectorSize);
    const std::uint64_t total = reader.sectorCount();
    // At sector 0 of a large device this reads 513 sectors. At sector 512 of a 1000-sector device
    // it reads 488 sectors: validBytes 249856, lookaheadBytes 0.
    const std::uint64_t sectors =
        sector < total ? std::min<std::uint64_t>(kCarveChunkSectors + 1, total - sector) : 0;
    const auto bytes = static_cast<std::size_t>(sectors * disk::kSectorSize);
    chunk.validBytes = std::min(bytes, kCarveChunkBytes);
    chunk.lookaheadBytes = bytes - chunk.validBytes;
    // Clears the bytes the read does not cover, so they hold zeros and not the previous chunk's
    // data.
    std::fill(chunk.bytes.begin() + static_cast<std::ptrdiff_t>(bytes), chunk.bytes.end(),
              std::byte{0});
    // With no sectors left nothing is read, and the chunk counts as ok.
    chunk.ok =
        sectors == 0 || reader.read(sector, std::span(chunk.bytes).first(bytes), &chunk.error);
}

Chunk* ChunkReader::next() {
    if (m_done || m_next > m_last || m_next >= m_reader.sectorCount()) {
        return nullptr;
    }
    fill(m_reader, m_next, m_chunk);
    advance();
    return &m_chunk;
}

bool ChunkReader::skip() {
    if (m_done || m_next > m_last || m_next >= m_reader.sectorCount()) {
        return false;
    }
    advance();
    return true;
}

void ChunkReader::advance() {
    // The next chunk would start past the range (and the sum might overflow).
    m_done = m_last - m_next < kCarveChunkSectors;
    m_next += kCarveChunkSectors;
}

}  // namespace engine::carving
