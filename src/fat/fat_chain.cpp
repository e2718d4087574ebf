#include "fat/fat_chain.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/le_reader.h"

namespace engine::fat {
namespace {

constexpr std::uint32_t kFat16EndMark = 0xFFF8;
constexpr std::uint32_t kFat32EndMark = 0x0FFFFFF8;
constexpr std::uint32_t kFat32EntryMask = 0x0FFFFFFF;
constexpr std::uint64_t kZeroSizeBytes = 4096;

// Reads FAT entries one sector at a time, keeping the sector read last: chains mostly run
// through neighbouring entries.
class FatReader {
public:
    FatReader(disk::SectorReader& reader, const FatVolume& volume, FatCopy copy)
        : m_reader(reader),
          m_volume(volume),
          m_base(copy == FatCopy::First ? volume.params.firstFatSector
                                        : volume.params.secondFatSector) {}

    // The entry of `cluster`; nullopt when its FAT sector cannot be read.
    std::optional<std::uint32_t> entry(std::uint32_t cluster, std::string& error) {
        const std::uint32_t perSector = m_volume.fat32 ? 128 : 256;
        const std::uint64_t index = cluster / perSector;
        if (index >= m_volume.params.sectorsPerFat) {
            error = "cluster " + std::to_string(cluster) + " lies past the FAT";
            return std::nullopt;
        }
        if (index != m_loaded) {
            disk::ReadError readError;
            if (!m_reader.read(m_base + index, m_sector, &readError)) {
                error = readError.message;
                m_loaded = kNone;
                return std::nullopt;
            }
            m_loaded = index;
        }
        base::LeReader r(m_sector);
        const std::size_t slot = cluster % perSector;
        return m_volume.fat32 ? r.u32(slot * 4) & kFat32EntryMask : r.u16(slot * 2);
    }

private:
    static constexpr std::uint64_t kNone = ~0ull;
    disk::SectorReader& m_reader;
    const FatVolume& m_volume;
    std::uint64_t m_base;
    std::uint64_t m_loaded = kNone;
    std::array<std::byte, disk::kSectorSize> m_sector{};
};

void AppendCluster(std::vector<SectorExtent>& extents, const FatVolume& volume,
                   std::uint64_t cluster) {
    const std::uint64_t sector = volume.clusterSector(cluster);
    const std::uint32_t spc = volume.sectorsPerCluster();
    if (!extents.empty() && extents.back().firstSector + extents.back().sectorCount == sector) {
        extents.back().sectorCount += spc;
    } else {
        extents.push_back({sector, spc});
    }
}

}  // namespace

ClusterChain FatChain(disk::SectorReader& reader, const FatVolume& volume, std::uint32_t first,
                      FatCopy copy, std::uint64_t maxClusters) {
    ClusterChain chain;
    if (!volume.isDataCluster(first)) {
        chain.end = ChainEnd::OutOfRange;
        return chain;
    }
    FatReader fat(reader, volume, copy);
    const std::uint32_t endMark = volume.fat32 ? kFat32EndMark : kFat16EndMark;
    std::uint32_t current = first;
    chain.clusters.push_back(current);
    std::unordered_set<std::uint32_t> visited{current};
    while (true) {
        if (chain.clusters.size() >= maxClusters) {
            chain.end = ChainEnd::Limit;
            return chain;
        }
        // A chain with more links than the volume has clusters visits one twice.
        if (chain.clusters.size() >= volume.clusterCount) {
            chain.end = ChainEnd::Loop;
            return chain;
        }
        const auto next = fat.entry(current, chain.readError);
        if (!next) {
            chain.end = ChainEnd::ReadFailed;
            return chain;
        }
        chain.endLink = *next;
        if (*next >= endMark) {
            chain.end = ChainEnd::EndMark;
            return chain;
        }
        if (*next < 2) {
            chain.end = ChainEnd::Free;
            return chain;
        }
        // Also a bad-cluster mark: a link to it is damage, and no read may leave the volume.
        if (!volume.isDataCluster(*next)) {
            chain.end = ChainEnd::OutOfRange;
            return chain;
        }
        // A link back into the chain: following it would only repeat the clusters read.
        if (!visited.insert(*next).second) {
            chain.end = ChainEnd::Loop;
            return chain;
        }
        current = *next;
        chain.clusters.push_back(current);
    }
}

FileDataLayout LocateFileData(disk::SectorReader& reader, const FatVolume& volume,
                              std::uint32_t firstCluster, std::uint64_t size, bool deleted) {
    FileDataLayout layout;
    layout.recordedSize = size;
    layout.size = size;
    const std::uint64_t clusterBytes = volume.clusterBytes();
    const std::uint64_t partitionEnd = std::uint64_t{volume.partitionClusterCount} + 2;
    if (clusterBytes > 0 && !volume.isDataCluster(firstCluster) && firstCluster >= 2 &&
        firstCluster < partitionEnd) {
        // The file lies past the end of a source that is cut short: all of it is lost.
        layout.size = std::min(size, (partitionEnd - firstCluster) * clusterBytes);
        layout.pastSourceEndAfter = 0;
        return layout;
    }
    if (clusterBytes == 0 || !volume.isDataCluster(firstCluster)) {
        // No cluster to read from: writing the recorded size would be zeros only, and a damaged
        // entry may record gigabytes.
        layout.truncated = size > 0;
        layout.size = 0;
        return layout;
    }
    const std::uint64_t bytes = size == 0 ? kZeroSizeBytes : size;
    const std::uint64_t needed = (bytes + clusterBytes - 1) / clusterBytes;
    // One more than needed, so that a chain longer than the file tells itself apart.
    ClusterChain best;
    FatCopy bestCopy = FatCopy::First;
    for (const FatCopy copy : {FatCopy::First, FatCopy::Second}) {
        ClusterChain chain = FatChain(reader, volume, firstCluster, copy, needed + 1);
        if (chain.end == ChainEnd::ReadFailed && layout.fatReadError.empty()) {
            layout.fatReadError = chain.readError;
        }
        if (chain.clusters.size() == needed) {
            best = std::move(chain);
            bestCopy = copy;
            break;
        }
        if (chain.clusters.size() > best.clusters.size()) {
            best = std::move(chain);
            bestCopy = copy;
        }
    }
    const auto fromChain = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            AppendCluster(layout.extents, volume, best.clusters[i]);
        }
        layout.source = bestCopy == FatCopy::First ? DataSource::FirstFat : DataSource::SecondFat;
    };
    // A chain at least as long as the file: a longer one runs on into clusters that are not
    // the file's (a cross-link, or a size field that is too small), which are left out.
    if (best.clusters.size() >= needed) {
        fromChain(static_cast<std::size_t>(needed));
        return layout;
    }
    const std::uint64_t sound = best.clusters.size() * clusterBytes;
    if (size == 0) {
        fromChain(best.clusters.size());  // nothing of it is written: nothing is missing
        return layout;
    }
    // The FAT entries of a deleted file are cleared, its clusters mostly consecutive: what the
    // chain still gives, then the clusters after its last one up to the volume's end. A FAT
    // that cannot be read says nothing of the chain, so a live file is taken so too.
    if (deleted || best.end == ChainEnd::ReadFailed) {
        fromChain(best.clusters.size());
        const std::uint64_t have = best.clusters.size();
        const std::uint64_t next = best.clusters.back() + std::uint64_t{1};
        const auto upTo = [&](std::uint64_t clusters) {
            const std::uint64_t end = clusters + 2;
            return std::min(needed - have, end > next ? end - next : 0);
        };
        const std::uint64_t more = upTo(volume.clusterCount);
        const std::uint64_t sector = volume.clusterSector(next);
        if (more > 0 &&
            layout.extents.back().firstSector + layout.extents.back().sectorCount == sector) {
            layout.extents.back().sectorCount += more * volume.sectorsPerCluster();
        } else if (more > 0) {
            layout.extents.push_back({sector, more * volume.sectorsPerCluster()});
        }
        layout.source = DataSource::Consecutive;
        // Clusters past the end of a source that is cut short are lost, not missing from the
        // volume: they count for the size, as zeros.
        const std::uint64_t onVolume = upTo(volume.partitionClusterCount);
        layout.size = std::min(size, (have + onVolume) * clusterBytes);
        if (onVolume > more && layout.size > (have + more) * clusterBytes) {
            layout.pastSourceEndAfter = (have + more) * clusterBytes;
        }
        return layout;
    }
    fromChain(best.clusters.size());
    // A size past all the volume's clusters cannot be the file's: the size field is damaged
    // and the chain tells how long the file is.
    const std::uint64_t volumeBytes = std::uint64_t{volume.partitionClusterCount} * clusterBytes;
    if (size > volumeBytes) {
        layout.size = sound;
    }
    // A link into the part of the volume that a source cut short lacks is no damage of the
    // chain.
    if (best.end == ChainEnd::OutOfRange &&
        best.endLink < std::uint64_t{volume.partitionClusterCount} + 2 &&
        volume.clusterCount < volume.partitionClusterCount) {
        layout.pastSourceEndAfter = sound;
    } else if (size <= volumeBytes || best.end != ChainEnd::EndMark) {
        layout.chainBrokenAfter = sound;
    }
    return layout;
}

std::uint64_t ListedFileSize(disk::SectorReader& reader, const FatVolume& volume,
                             std::uint32_t firstCluster, std::uint64_t size, bool deleted) {
    const std::uint64_t clusterBytes = volume.clusterBytes();
    if (clusterBytes == 0 || firstCluster < 2 ||
        firstCluster >= std::uint64_t{volume.partitionClusterCount} + 2) {
        return size;  // nothing to measure against; saving says why nothing can be read
    }
    // Clusters past the end of a source that is cut short still belong to the volume.
    const std::uint64_t clusters =
        deleted ? std::uint64_t{volume.partitionClusterCount} + 2 - firstCluster
                : volume.partitionClusterCount;
    if (size <= clusters * clusterBytes) {
        return size;
    }
    return LocateFileData(reader, volume, firstCluster, size, deleted).size;
}

}  // namespace engine::fat
