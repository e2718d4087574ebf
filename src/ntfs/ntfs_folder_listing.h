#pragma once

#include <cstdint>
#include <span>
#include <stop_token>

#include "disk/sector_reader.h"
#include "ntfs/data_runs.h"
#include "ntfs/ntfs_deep_search.h"
#include "results/file_table.h"
#include "results/folder_list.h"
#include "results/results_tree.h"

namespace engine::ntfs {

// What listing the files of an NTFS folder needs: the source, opened once for the listing, and
// the $MFT's runs (to find names held in extension records).
struct NtfsListingSource {
    disk::SectorReader* reader = nullptr;
    std::span<const DataRun> mftRuns;
    std::uint32_t sectorsPerCluster = 0;  // bounds sizes by the clusters of the runs; 0: not
    // Where the volume's cluster 0 lies: attribute lists held in clusters are read from there.
    std::uint64_t partitionStart = 0;
    // Deep Search: the volumes found; each file is read with the runs and cluster size of the
    // volume in front of its record, and `mftRuns` and `sectorsPerCluster` are not used.
    std::span<const DeepNtfsVolume> volumes = {};
};

// Lists folder `folder` of `tree`: its subfolders, then its NTFS files from `files`. A file's
// record is read the first time its folder is listed; its name, size and time are kept in the
// table and used from then on. Listing a folder marked deleted marks its subfolders deleted.
results::FolderListing ListNtfsFolder(results::ResultsTree& tree, results::FileTable& files,
                                      results::TreeItem folder, const NtfsListingSource& source,
                                      std::stop_token stop = {});

}  // namespace engine::ntfs
