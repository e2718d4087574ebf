#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/scan_observer.h"
#include "disk/range_batches.h"
#include "disk/sector_reader.h"
#include "fat/fat_volume.h"
#include "results/results_tree.h"

namespace engine::fat {

// How a volume found by Deep Search on FAT was confirmed: a boot sector whose geometry puts a
// folder at its cluster, two folders that agree on a geometry, or (no folder found at all) a
// boot sector whose root folder names files.
enum class DeepVolumeSource : std::uint8_t { Boot, Pair, Root };
std::string_view DeepVolumeSourceText(DeepVolumeSource source);  // "boot", "pair", "root"

struct FatDeepVolume {
    std::uint32_t number = 0;      // from 1, in the order confirmed
    std::uint64_t bootSector = 0;  // 0 when inferred from folders
    DeepVolumeSource source = DeepVolumeSource::Boot;
    FatVolume volume;  // params.cluster0Sector is the volume's key in the results tree
};

struct FatDeepRequest {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // the first sector after the range
    bool fat32 = true;      // the file system chosen for volumes known from folders only
    std::uint16_t miscellaneousTime = 0;
    std::uint32_t batchSectors = 1024;
};

struct FatDeepOutcome {
    ScanEnd end = ScanEnd::Completed;
    std::uint64_t sectorsScanned = 0;
    disk::UnreadableSectors unreadable;
    std::uint64_t bootCandidates = 0;
    std::uint64_t directoryClusters = 0;
    std::uint64_t folders = 0;
    std::vector<FatDeepVolume> volumes;
};

// Deep Search on FAT16/FAT32 over [start, end): collects boot sectors and folder clusters,
// confirms the volumes that hold them and builds one folder tree from all volumes; every
// folder's further value is the cluster-0 sector of its volume. `tree` is emptied first. A stop
// ends the collection within one batch; what was collected is confirmed and built all the same.
FatDeepOutcome RunFatDeepSearch(disk::SectorReader& reader, const FatDeepRequest& request,
                                results::ResultsTree& tree, ScanObserver& observer,
                                std::stop_token stop = {});

// The row of the volume table a recovery log keeps for `volume` (12 texts), and back. Rows are
// not limited to 32 bits: sector numbers past 2^32 are kept as they are.
std::array<std::string, 12> FatVolumeTableRow(const FatDeepVolume& volume);
// nullopt when the row does not hold a sound geometry. `sourceSectors` clips the volume's end.
std::optional<FatDeepVolume> FatVolumeFromTableRow(const std::array<std::string, 12>& row,
                                                   std::uint32_t number,
                                                   std::uint64_t sourceSectors);

// The volume whose cluster-0 sector is `cluster0Sector` (a folder's further value); nullptr
// when none is.
const FatDeepVolume* VolumeOfFolder(std::span<const FatDeepVolume> volumes,
                                    std::uint64_t cluster0Sector);

}  // namespace engine::fat
