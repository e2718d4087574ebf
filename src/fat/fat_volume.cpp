#include "fat/fat_volume.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/le_reader.h"
#include "base/progress_throttle.h"
#include "fat/directory_entry.h"

namespace engine::fat {
namespace {

// FAT16 and FAT32 entries from these values on are marks (bad cluster, end of chain), never
// cluster numbers, so the data area must stop below them.
constexpr std::uint64_t kFat16FirstMark = 0xFFF7;
constexpr std::uint64_t kFat32FirstMark = 0x0FFFFFF7;
constexpr std::uint32_t kFat16RootSectors = 32;
constexpr std::uint32_t kFat32RootCluster = 2;
// Where a formatter puts the first FAT: within the first 10 sectors on FAT16, and 30 to 60
// sectors in on FAT32 (which keeps its boot sectors and their backups before it).
constexpr std::uint64_t kFat16FatSearch[2] = {0, 10};
constexpr std::uint64_t kFat32FatSearch[2] = {30, 60};
constexpr std::uint32_t kFat16DefaultReserved = 1;
constexpr std::uint32_t kFat32DefaultReserved = 32;

bool StartsFat(std::span<const std::byte> sector) {
    return sector.size() >= 2 && sector[0] == std::byte{0xF8} && sector[1] == std::byte{0xFF};
}

// The reserved sectors before the first FAT: the last sector of the search window that begins
// as a FAT does, or the formatters' usual count.
std::uint32_t FindReservedSectors(disk::SectorReader& reader, std::uint64_t start, bool fat32) {
    const auto& window = fat32 ? kFat32FatSearch : kFat16FatSearch;
    std::uint32_t reserved = fat32 ? kFat32DefaultReserved : kFat16DefaultReserved;
    std::vector<std::byte> sectors((window[1] - window[0]) * disk::kSectorSize);
    if (start + window[0] >= reader.sectorCount()) {
        return reserved;
    }
    if (!reader.read(start + window[0], sectors)) {
        // One bad sector must not hide the FAT behind it: look at each sector alone.
        for (std::uint64_t i = window[0]; i < window[1]; ++i) {
            std::vector<std::byte> one(disk::kSectorSize);
            if (start + i < reader.sectorCount() && reader.read(start + i, one) && StartsFat(one)) {
                reserved = static_cast<std::uint32_t>(i);
            }
        }
        return reserved;
    }
    for (std::uint64_t i = window[0]; i < window[1]; ++i) {
        if (StartsFat(std::span(sectors).subspan((i - window[0]) * disk::kSectorSize))) {
            reserved = static_cast<std::uint32_t>(i);
        }
    }
    return reserved;
}

// Folder starts kept to measure later ones against: enough to pass over stale copies met
// first, few enough that a disk of unrelated folders costs little per folder.
constexpr std::size_t kMaxAnchors = 64;

class GeometrySearch {
public:
    GeometrySearch(std::uint64_t start, std::uint32_t reserved, bool fat32)
        : m_start(start), m_reserved(reserved), m_fat32(fat32) {}

    // Looks at one sector; true once two folder starts agree on a geometry.
    bool look(std::uint64_t lba, std::span<const std::byte> sector) {
        const auto cluster = FolderStartCluster(sector, m_fat32);
        if (!cluster || *cluster < 2) {
            return false;
        }
        for (const auto& [s1, c1] : m_anchors) {
            if (const auto pair = GeometryOfPair(s1, c1, lba, *cluster); pair && accept(*pair)) {
                return true;
            }
        }
        if (m_anchors.size() < kMaxAnchors) {
            m_anchors.emplace_back(lba, *cluster);
        }
        return false;
    }

    const std::optional<partition::FatParams>& found() const { return m_found; }

private:
    bool accept(const PairGeometry& pair) {
        const std::uint32_t rootSectors = m_fat32 ? 0 : kFat16RootSectors;
        const std::int64_t dataStart = pair.dataStart();
        const auto fatsFrom = static_cast<std::int64_t>(m_start + m_reserved + rootSectors);
        if (dataStart < fatsFrom + 2) {
            return false;  // no room for two FATs before the data
        }
        const auto spf = static_cast<std::uint64_t>(dataStart - fatsFrom) / 2;
        if (spf > 0xFFFFFFFFull) {
            return false;
        }
        partition::FatParams p;
        p.sectorsPerCluster = pair.sectorsPerCluster;
        p.reservedSectors = m_reserved;
        p.rootSectors = rootSectors;
        p.sectorsPerFat = static_cast<std::uint32_t>(spf);
        p.cluster0Sector = static_cast<std::uint64_t>(pair.cluster0Sector);
        p.firstFatSector = m_start + m_reserved;
        p.secondFatSector = p.firstFatSector + p.sectorsPerFat;
        p.fatCount = 2;
        p.media = 0xF8;
        p.rootStart = m_fat32 ? kFat32RootCluster : p.secondFatSector + p.sectorsPerFat;
        m_found = p;
        return true;
    }

    std::uint64_t m_start;
    std::uint32_t m_reserved;
    bool m_fat32;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> m_anchors;
    std::optional<partition::FatParams> m_found;
};

}  // namespace

std::optional<PairGeometry> GeometryOfPair(std::uint64_t sectorA, std::uint32_t clusterA,
                                           std::uint64_t sectorB, std::uint32_t clusterB) {
    if (clusterA < 2 || clusterB < 2 || clusterA == clusterB || sectorA == sectorB ||
        sectorA > static_cast<std::uint64_t>(INT64_MAX) ||
        sectorB > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    const std::int64_t ds = static_cast<std::int64_t>(sectorB) - static_cast<std::int64_t>(sectorA);
    const std::int64_t dc = std::int64_t{clusterB} - std::int64_t{clusterA};
    if (ds % dc != 0) {
        return std::nullopt;
    }
    const std::int64_t spc = ds / dc;
    if (spc <= 0 || !partition::IsValidSectorsPerCluster(static_cast<std::uint32_t>(spc))) {
        return std::nullopt;
    }
    PairGeometry pair;
    pair.sectorsPerCluster = static_cast<std::uint32_t>(spc);
    pair.cluster0Sector = static_cast<std::int64_t>(sectorA) - std::int64_t{clusterA} * spc;
    if (pair.dataStart() <= 0) {
        return std::nullopt;  // the data area would begin before the disk
    }
    return pair;
}

FatVolume MakeFatVolume(bool fat32, std::uint64_t start, std::uint64_t end,
                        const partition::FatParams& params, std::uint64_t sourceSectors) {
    FatVolume v;
    v.fat32 = fat32;
    v.startSector = start;
    v.endSector = std::min(end, sourceSectors);
    v.partitionEnd = end;
    v.params = params;
    if (params.sectorsPerCluster == 0) {
        return v;
    }
    const std::uint64_t dataStart = params.sectorOfCluster(2);
    const std::uint64_t fatEntries =
        std::uint64_t{params.sectorsPerFat} * (disk::kSectorSize / (fat32 ? 4 : 2));
    const auto clustersUpTo = [&](std::uint64_t endSector) {
        std::uint64_t clusters = endSector > dataStart && dataStart >= start
                                     ? (endSector - dataStart) / params.sectorsPerCluster
                                     : 0;
        clusters = std::min(clusters, fatEntries > 2 ? fatEntries - 2 : 0);
        clusters = std::min(clusters, (fat32 ? kFat32FirstMark : kFat16FirstMark) - 2);
        return static_cast<std::uint32_t>(clusters);
    };
    v.clusterCount = clustersUpTo(v.endSector);
    v.partitionClusterCount = clustersUpTo(end);
    return v;
}

std::optional<partition::FatParams> FindFatGeometry(disk::SectorReader& reader, std::uint64_t start,
                                                    std::uint64_t end, bool fat32,
                                                    ScanObserver& observer, std::stop_token stop,
                                                    std::uint32_t batchSectors) {
    end = std::min(end, reader.sectorCount());
    GeometrySearch search(start, FindReservedSectors(reader, start, fat32), fat32);
    observer.stage(std::string(kCalculatingParamsText) + std::to_string(start) + " / " +
                   std::to_string(end));
    batchSectors = std::max<std::uint32_t>(batchSectors, 1);
    std::vector<std::byte> buffer(std::size_t{batchSectors} * disk::kSectorSize);
    base::ProgressThrottle throttle;
    throttle.due();  // the stage line stands for the first report
    for (std::uint64_t lba = start; lba < end;) {
        if (stop.stop_requested()) {
            return std::nullopt;
        }
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(batchSectors, end - lba));
        const auto batch = std::span(buffer).first(count * disk::kSectorSize);
        const bool whole = reader.read(lba, batch);
        for (std::size_t i = 0; i < count; ++i) {
            auto sector = batch.subspan(i * disk::kSectorSize, disk::kSectorSize);
            // A failed batch is read again sector by sector; only unreadable sectors are skipped.
            if (!whole && !reader.read(lba + i, sector)) {
                continue;
            }
            if (search.look(lba + i, sector)) {
                observer.progress(lba + i, end);
                return search.found();
            }
        }
        lba += count;
        if (throttle.due()) {
            observer.progress(lba, end);
        }
    }
    observer.progress(end, end);
    return std::nullopt;
}

}  // namespace engine::fat
