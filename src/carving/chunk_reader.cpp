#include "carving/chunk_reader.h"

#include <algorithm>

#include "carving/carve_pass.h"

namespace engine::carving {

ChunkReader::ChunkReader(disk::SectorReader& reader, std::uint64_t first, std::uint64_t last)
    : m_reader(reader), m_first(first), m_last(last) {
    for (std::size_t i = 0; i < kDepth; ++i) {
        auto chunk = std::make_unique<Chunk>();
        chunk->bytes.resize(kCarveChunkBytes + disk::kSectorSize);
        m_free.push_back(std::move(chunk));
    }
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
}

ChunkReader::~ChunkReader() {
    m_thread.request_stop();
    m_changed.notify_all();
}

void ChunkReader::fill(disk::SectorReader& reader, std::uint64_t sector, Chunk& chunk) {
    chunk.firstSector = sector;
    chunk.badOffsets.clear();
    chunk.error = {};
    chunk.bytes.resize(kCarveChunkBytes + disk::kSectorSize);
    const std::uint64_t total = reader.sectorCount();
    const std::uint64_t sectors =
        sector < total ? std::min<std::uint64_t>(kCarveChunkSectors + 1, total - sector) : 0;
    const auto bytes = static_cast<std::size_t>(sectors * disk::kSectorSize);
    chunk.validBytes = std::min(bytes, kCarveChunkBytes);
    chunk.lookaheadBytes = bytes - chunk.validBytes;
    std::fill(chunk.bytes.begin() + static_cast<std::ptrdiff_t>(bytes), chunk.bytes.end(),
              std::byte{0});
    chunk.ok = sectors == 0 ||
               reader.read(sector, std::span(chunk.bytes).first(bytes), &chunk.error);
}

void ChunkReader::run(std::stop_token stop) {
    const std::uint64_t total = m_reader.sectorCount();
    for (std::uint64_t sector = m_first; sector <= m_last && sector < total;
         sector += kCarveChunkSectors) {
        std::unique_ptr<Chunk> chunk;
        {
            std::unique_lock lock(m_mutex);
            if (!m_changed.wait(lock, stop, [this] { return !m_free.empty(); })) {
                return;
            }
            chunk = std::move(m_free.back());
            m_free.pop_back();
        }
        fill(m_reader, sector, *chunk);
        {
            std::lock_guard lock(m_mutex);
            m_ready.push_back(std::move(chunk));
        }
        m_changed.notify_all();
        if (m_last - sector < kCarveChunkSectors) {
            break;  // the next chunk would start past the range (and the sum might overflow)
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    m_changed.notify_all();
}

std::unique_ptr<Chunk> ChunkReader::next() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_ready.empty() || m_finished; });
    if (m_ready.empty()) {
        return nullptr;
    }
    auto chunk = std::move(m_ready.front());
    m_ready.pop_front();
    lock.unlock();
    return chunk;
}

void ChunkReader::recycle(std::unique_ptr<Chunk> chunk) {
    {
        std::lock_guard lock(m_mutex);
        m_free.push_back(std::move(chunk));
    }
    m_changed.notify_all();
}

}  // namespace engine::carving
