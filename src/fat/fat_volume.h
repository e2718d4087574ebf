#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>

#include "base/scan_observer.h"
#include "disk/sector_reader.h"
#include "partition/partition_params.h"

namespace engine::fat {

// Shown while the geometry is rebuilt by scanning, followed by the sector numbers.
inline constexpr std::string_view kCalculatingParamsText = "Calculating Partition Params: ";
inline constexpr std::string_view kGeometryFailureText =
    "Unable to calculate partition parameters.\n\nPlease select the partition from the list of "
    "Logical Drive or click on \xE2\x80\x98Search more Partitions\xE2\x80\x99 in case of "
    "deleted or missing Drives.";

// A FAT16 or FAT32 volume as the engine walks it. Sector numbers are absolute and 64-bit.
struct FatVolume {
    bool fat32 = false;
    std::uint64_t startSector = 0;
    std::uint64_t endSector = 0;  // the sector after the volume's last one on the source
    // The end the partition gives. Past endSector when the source is cut short: the clusters
    // there are lost, and every walk stops at endSector.
    std::uint64_t partitionEnd = 0;
    partition::FatParams params;
    // Data clusters: valid cluster numbers are 2 .. clusterCount + 1. Every chain walk is
    // bounded by it, so a FAT that loops cannot hang a walk.
    std::uint32_t clusterCount = 0;
    // The data clusters the partition holds, those past the end of the source included.
    std::uint32_t partitionClusterCount = 0;

    std::uint32_t sectorsPerCluster() const { return params.sectorsPerCluster; }
    std::uint64_t clusterBytes() const {
        return std::uint64_t{params.sectorsPerCluster} * disk::kSectorSize;
    }
    std::uint64_t clusterSector(std::uint64_t cluster) const {
        return params.sectorOfCluster(cluster);
    }
    bool isDataCluster(std::uint64_t cluster) const {
        return cluster >= 2 && cluster < std::uint64_t{clusterCount} + 2;
    }
};

// The volume of geometry `params` on the partition [start, end), `end` clipped to a source of
// `sourceSectors` sectors. Its cluster count is what both the partition and the FATs can hold,
// and never reaches the cluster numbers that FAT entries reserve for marks.
FatVolume MakeFatVolume(bool fat32, std::uint64_t start, std::uint64_t end,
                        const partition::FatParams& params, std::uint64_t sourceSectors);

// The geometry two folder starts agree on: folder clusters `clusterA` at `sectorA` and `clusterB`
// at `sectorB` lie on one volume of `sectorsPerCluster` whose cluster 0 begins at
// `cluster0Sector`. Signed: on a volume at the very start of a disk cluster 0 may lie before
// sector 0, and a folder met later on disk may carry the lower cluster number.
struct PairGeometry {
    std::uint32_t sectorsPerCluster = 0;
    std::int64_t cluster0Sector = 0;
    std::int64_t dataStart() const { return cluster0Sector + 2 * std::int64_t{sectorsPerCluster}; }
};
// nullopt unless both are data clusters (2 or more) of different numbers, the sector distance
// is an exact multiple of the cluster distance, that multiple is a FAT cluster size (1, 2, 4 ...
// 128), and the data area then begins after sector 0.
std::optional<PairGeometry> GeometryOfPair(std::uint64_t sectorA, std::uint32_t clusterA,
                                           std::uint64_t sectorB, std::uint32_t clusterB);

// Rebuilds the geometry of a FAT volume whose boot sector cannot be used, from the first two
// folder clusters found on [start, end) that agree: their sectors and cluster numbers give the
// sectors per cluster and where cluster 0 lies. A folder that agrees with none before it (a
// stale copy of a moved folder, which names a cluster it does not lie at) is passed over. Reports
// kCalculatingParamsText, then sectors scanned of `end`. nullopt when no two folders agree on a
// geometry, or on a stop.
std::optional<partition::FatParams> FindFatGeometry(disk::SectorReader& reader, std::uint64_t start,
                                                    std::uint64_t end, bool fat32,
                                                    ScanObserver& observer,
                                                    std::stop_token stop = {},
                                                    std::uint32_t batchSectors = 512);

}  // namespace engine::fat
