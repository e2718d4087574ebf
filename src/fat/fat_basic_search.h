#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "base/prompter.h"
#include "base/scan_observer.h"
#include "disk/sector_reader.h"
#include "fat/fat_volume.h"
#include "partition/partition_params.h"
#include "results/results_tree.h"

namespace engine::fat {

struct FatSearchRequest {
    // The partition: its file system (FAT16 or FAT32), start and end, and its geometry when
    // `geometryComputed` says the boot sector gave one. Without it the geometry is rebuilt by
    // scanning (FindFatGeometry).
    partition::PartitionParams partition;
    bool geometryComputed = true;
    // Sectors read per system call by the directory-cluster scan.
    std::uint32_t batchSectors = 512;
    // The time shown for "QVK_Miscellaneous" as a DOS time word (the search session passes the
    // time it starts).
    std::uint16_t miscellaneousTime = 0;
    // Shows the failure to rebuild the geometry as a message box when given.
    Prompter* prompter = nullptr;
};

struct FatSearchOutcome {
    ScanEnd end = ScanEnd::Completed;
    bool geometryFound = false;
    bool geometryRebuilt = false;  // by scanning, the boot sector being unusable
    FatVolume volume;              // what folder listings and saving read with
    std::uint64_t totalSectors = 0;
    std::uint64_t sectorsScanned = 0;
    // Clusters whose first sector could not be read, or that lie past the end of the source,
    // other than those of the kept folders below: folders there are missing.
    std::uint64_t unreadableClusters = 0;
    std::uint64_t firstUnreadableSector = 0;
    std::string firstReadError;
    // Folders whose first cluster could not be read, kept all the same because a folder entry
    // names them: the name is that entry's, and their other clusters are listed.
    std::uint64_t keptFolders = 0;
    std::string firstKeptFolder;  // its name
    std::uint64_t firstKeptSector = 0;
    std::string firstKeptError;
    std::uint64_t folders = 0;
};

// Rebuilds the folder tree of a FAT16 or FAT32 volume without trusting its directory tree: every
// cluster of the data area that begins with a "." entry naming that very cluster and a ".."
// entry is a folder, live or deleted, and hangs below the folder its ".." entry names. Folders
// under the root are named from the root folder's entries; deeper ones when their parent is
// listed. Folders whose parent is not found, or whose parent links form a cycle, end under
// "QVK_Miscellaneous". A folder whose first cluster cannot be read is still found through the
// entry that names it in a folder that was found. The clusters the partition has past the end
// of the source count as unreadable. `tree` is emptied first; a stop request ends the scan
// within one batch and what was found is placed all the same.
FatSearchOutcome RunFatBasicSearch(disk::SectorReader& reader, const FatSearchRequest& request,
                                   results::ResultsTree& tree, ScanObserver& observer,
                                   std::stop_token stop = {});

}  // namespace engine::fat
