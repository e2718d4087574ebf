// A disk image told by a fuzz input: a sector count, then sectors placed at given numbers, the
// rest zeros. Whole-volume walks need volumes of many megabytes (a FAT32 volume has at least
// 65525 clusters), of which a few dozen sectors hold the structures; the input carries only
// those, so it stays small and the mutations land on what the walks parse.
//
// Input: u32 LE sector count (clipped to 1 .. kMaxSectors), then blocks of a u32 LE word and,
// unless its top bit is set, 512 bytes: the low bits name the sector (modulo the count); a set
// top bit makes that sector fail every read instead. A short last block is zero-filled.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "disk/sector_reader.h"

namespace fuzz {

inline constexpr std::uint64_t kMaxSectors = 1u << 17;  // 64 MiB

inline std::uint32_t LoadLe32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

class SparseReader final : public engine::disk::SectorReader {
public:
    SparseReader(const std::uint8_t* data, std::size_t size,
                 std::uint64_t maxSectors = kMaxSectors) {
        if (size < 4) {
            return;
        }
        m_count = std::clamp<std::uint64_t>(LoadLe32(data), 1, maxSectors);
        std::size_t at = 4;
        while (at + 4 <= size) {
            const std::uint32_t word = LoadLe32(data + at);
            at += 4;
            const std::uint64_t sector = (word & 0x7FFFFFFFu) % m_count;
            if ((word & 0x80000000u) != 0) {
                m_unreadable.insert(sector);
                continue;
            }
            auto& bytes = m_sectors[sector];
            bytes.assign(engine::disk::kSectorSize, std::byte{0});
            const std::size_t take = std::min<std::size_t>(engine::disk::kSectorSize, size - at);
            std::memcpy(bytes.data(), data + at, take);
            at += take;
        }
    }

    bool read(std::uint64_t lba, std::span<std::byte> buffer,
              engine::disk::ReadError* error = nullptr) override {
        std::fill(buffer.begin(), buffer.end(), std::byte{0});
        const std::uint64_t sectors = buffer.size() / engine::disk::kSectorSize;
        if (lba >= m_count || buffer.size() % engine::disk::kSectorSize != 0) {
            return fail(lba, error);
        }
        const auto bad = m_unreadable.lower_bound(lba);
        if (bad != m_unreadable.end() && *bad < lba + sectors) {
            return fail(*bad, error);
        }
        for (auto it = m_sectors.lower_bound(lba);
             it != m_sectors.end() && it->first < lba + sectors; ++it) {
            std::memcpy(buffer.data() + (it->first - lba) * engine::disk::kSectorSize,
                        it->second.data(), engine::disk::kSectorSize);
        }
        return true;
    }
    std::uint64_t sectorCount() const override { return m_count; }
    const std::string& path() const override { return m_path; }

private:
    bool fail(std::uint64_t sector, engine::disk::ReadError* error) {
        if (error != nullptr) {
            error->errnum = 5;
            error->sector = sector;
            error->message = "fuzz image: sector " + std::to_string(sector) + " unreadable";
        }
        return false;
    }

    std::uint64_t m_count = 1;
    std::map<std::uint64_t, std::vector<std::byte>> m_sectors;
    std::set<std::uint64_t> m_unreadable;
    std::string m_path = "fuzz-image";
};

}  // namespace fuzz
