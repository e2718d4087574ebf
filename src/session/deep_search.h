#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/scan_observer.h"
#include "disk/sector_reader.h"
#include "partition/partition_params.h"
#include "results/file_table.h"
#include "results/folder_list.h"
#include "results/results_tree.h"
#include "session/search_session.h"

namespace engine::session {

struct DeepSearchSetup {
    partition::FileSystem fileSystem = partition::FileSystem::Fat32;  // Fat16, Fat32 or Ntfs
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // the first sector after the range
    // The partitions of the disk as its partition list gives them: NTFS volumes take their
    // geometry from these first.
    std::vector<partition::PartitionParams> partitions;
    // The time of day the "QVK_Miscellaneous" folder gets (DOS form); now when not given.
    std::optional<std::uint16_t> miscellaneousTime;
};

// Deep Search over [start, end) of `reader` for the file system chosen: NTFS through every MFT
// record in the range, FAT16 and FAT32 through boot sectors and folder clusters. The session it
// returns (deep set) lists and saves folders as a Basic Search session does. `tree` and `files`
// are emptied first.
BasicSearchSession RunDeepSearch(disk::SectorReader& reader, const DeepSearchSetup& setup,
                                 results::ResultsTree& tree, results::FileTable& files,
                                 ScanObserver& observer, std::stop_token stop = {});

// One volume of a Deep Search, as listings print it.
struct DeepVolumeSummary {
    std::uint32_t number = 0;  // from 1
    partition::FileSystem fileSystem = partition::FileSystem::Unknown;
    std::uint64_t bootSector = 0;  // 0 when zeroed or inferred
    std::uint32_t sectorsPerCluster = 0;
    std::uint64_t cluster0Sector = 0;
    std::uint64_t firstFatSector = 0;   // 0 on NTFS
    std::uint64_t secondFatSector = 0;  // 0 on NTFS
    std::uint64_t endSector = 0;
    std::string how;  // boot, pair, root; table, boot, records, default
};
std::vector<DeepVolumeSummary> DeepVolumes(const BasicSearchSession& session);

// The cluster-0 sector of the volume a listed row belongs to; 0 for "Root",
// "QVK_Miscellaneous" and whatever no volume was found for.
std::uint64_t VolumeStartOfRow(const BasicSearchSession& session, const results::ResultsTree& tree,
                               const results::ListRow& row);

}  // namespace engine::session
