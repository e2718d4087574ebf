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
#include "results/folder_list.h"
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

// The FAT copies found before a data area.
struct FatCopies {
    std::uint64_t first = 0;
    std::uint64_t second = 0;  // the first again on a volume of one FAT
    std::uint8_t count = 0;    // 0 when no sector before the data area begins as a FAT
};
// Searches back from the data area at `dataStart` for the sectors that begin as a FAT does
// (F8 FF FF; FAT32: F8 FF FF 0F): the nearest is the second FAT, and the nearest before it that
// leaves the second FAT ending no later than the data area begins (FAT32: exactly there) the
// first. One FAT when none fits. Reads no farther back than the largest FATs reach.
FatCopies FindFatCopies(disk::SectorReader& reader, std::uint64_t dataStart, bool fat32);

// The volume of a geometry two folders gave, its FATs from FindFatCopies, ending at `end`.
FatVolume InferredVolume(disk::SectorReader& reader, const PairGeometry& pair, bool fat32,
                         std::uint64_t end);

// The row of the volume table a recovery log keeps for `volume` (12 texts), and back. Rows are
// not limited to 32 bits: sector numbers past 2^32 are kept as they are. The texts: boot sector
// (0 when inferred), sectors per FAT, sectors per cluster, root sectors, root start, reserved
// sectors, cluster-0 sector (signed), first FAT, second FAT, the volume's end (its boot
// sector's count, or the range's end), "FAT16" or "FAT32", and its end on the source searched.
// A volume starts at its boot sector, or when inferred from folders at its first FAT. A loaded
// row tells boot-sector volumes (reserved sectors known) from inferred ones (0), so a volume
// confirmed by its root folder reads back as one confirmed by its boot sector.
std::array<std::string, 12> FatVolumeTableRow(const FatDeepVolume& volume);
// nullopt when the row does not hold a sound geometry. `sourceSectors` clips the volume's end.
std::optional<FatDeepVolume> FatVolumeFromTableRow(const std::array<std::string, 12>& row,
                                                   std::uint32_t number,
                                                   std::uint64_t sourceSectors);

// The volume whose cluster-0 sector is `cluster0Sector` (a folder's further value); nullptr
// when none is.
const FatDeepVolume* VolumeOfFolder(std::span<const FatDeepVolume> volumes,
                                    std::uint64_t cluster0Sector);

// Lists a folder of a Deep Search on FAT with its own volume (the one its further value names).
// "Root" lists the folders under it and the files of every volume's root folder, each file row
// carrying its volume's cluster-0 sector in `volume`; "QVK_Miscellaneous", and a folder of no
// known volume, list their folders only.
results::FolderListing ListDeepFatFolder(results::ResultsTree& tree, results::TreeItem folder,
                                         disk::SectorReader& reader,
                                         std::span<const FatDeepVolume> volumes,
                                         std::stop_token stop = {});

}  // namespace engine::fat
