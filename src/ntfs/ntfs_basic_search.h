#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "base/scan_observer.h"
#include "disk/sector_reader.h"
#include "ntfs/mft_table.h"
#include "results/file_table.h"
#include "results/results_tree.h"

namespace engine::ntfs {

// Names for folders whose $FILE_NAME holds no name: "DIR_1", "DIR_2", ... The numbering runs
// on across scans for as long as its owner lives (the program keeps one).
class UnnamedFolderCounter {
public:
    std::string next() { return "DIR_" + std::to_string(m_next++); }

private:
    int m_next = 1;
};

struct BasicSearchRequest {
    NtfsGeometry geometry;
    // Sectors read per system call while walking the $MFT.
    std::uint32_t batchSectors = 512;
    UnnamedFolderCounter* unnamedFolders = nullptr;  // a counter of this scan's own when null
    // The time shown for "QVK_Miscellaneous" as a DOS time word (the search session passes the
    // time it starts).
    std::uint16_t miscellaneousTime = 0;
    // Keep each file's name, size and time while its record is in memory, for callers that
    // list every folder anyway (the command line): one read of the $MFT instead of one more
    // read per file. Without it they are read when a folder is first listed.
    bool readFileDetails = false;
};

using engine::ScanEnd;

struct BasicSearchOutcome {
    ScanEnd end = ScanEnd::Completed;
    MftRunList runs;                      // kept for listing folders later
    std::uint32_t sectorsPerCluster = 0;  // likewise: file sizes are bounded by their clusters
    std::uint64_t partitionStart = 0;     // and attribute lists out of their records are read
    std::string runListError;  // why the $MFT could not be (fully) located; empty if it could
    std::uint64_t mftSectors = 0;
    std::uint64_t sectorsRead = 0;
    std::uint64_t unreadableRecords = 0;
    std::uint64_t firstUnreadableSector = 0;
    std::string firstReadError;
    // Record 5, the root folder, could not be read or is no sound folder record: what names it
    // as parent is listed under "Root" all the same; this says so, and where.
    std::string rootRecordProblem;
    std::uint64_t folders = 0;
    std::uint64_t files = 0;
};

// Rebuilds the folder tree of an NTFS volume from its $MFT alone. `tree` and `files` are
// emptied first. Folders (live and deleted) are placed under their parents; folders and files
// whose parent cannot be found, or whose parent record has since been reused, go under
// "QVK_Miscellaneous". Files are noted with their parent and record; their names are read when
// a folder is listed. A stop request ends the walk within one batch; what was found is then
// placed all the same, so the tree is whole.
BasicSearchOutcome RunNtfsBasicSearch(disk::SectorReader& reader, const BasicSearchRequest& request,
                                      results::ResultsTree& tree, results::FileTable& files,
                                      ScanObserver& observer, std::stop_token stop = {});

}  // namespace engine::ntfs
