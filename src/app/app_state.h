#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "disk/node_kind.h"
#include "disk/physical_disks.h"
#include "drives/drive_selection.h"
#include "ntfs/ntfs_basic_search.h"
#include "partition/boot_sector.h"
#include "partition/partition_params.h"

namespace app {

// The recovery modes by their ModeIndex.
enum class Mode {
    None = 0,
    BasicSearch = 1,
    DeepSearch = 2,
    PhotoSearch = 3,
    VideoSearch = 4,
    SignatureSearch = 5
};

// "Basic Search" ... "Signature Search"; empty for Mode::None.
std::string ModeName(Mode mode);

// What Next on the drive page hands to the scan: one set, written before a scan starts.
struct SearchParameters {
    std::uint64_t startSector = 0;
    std::uint64_t endSector = 0;
    std::uint64_t baseSector = 0;      // first sector of the partition the range lies in
    std::uint64_t driveEndSector = 0;  // sectors of the whole drive
    // Unknown for a whole disk: the scan reads what it holds from its first sector.
    engine::partition::FileSystem fileSystem = engine::partition::FileSystem::Unknown;
    std::string modeName;
    std::string devicePath;
    std::uint32_t diskNumber = 0;
    engine::disk::NodeKind nodeKind = engine::disk::NodeKind::None;  // of the node scanned
    // A logical drive read through the disk that holds it ("Perform Physical Scan"): its log
    // is bound to that disk. A logical drive read through its own device is bound to
    // `devicePath` and `driveEndSector`, its total sectors.
    bool throughDisk = false;
    // The node kind's text of a loaded log, written back as it stood when the results are
    // saved again (even a text this program does not know); empty after a scan.
    std::string loggedNodeKind;
    // Deep Search of a disk or a partition: the disk's partitions (ends clipped to the disk),
    // where NTFS volumes find their geometry first; the log keeps them.
    std::vector<engine::partition::PartitionParams> partitions;
};

// The application-wide state, one instance owned by the application object and handed to
// every window that reads or changes it.
struct AppState {
    // A recovery log given on the command line; emptied when a mode is started from the
    // launcher, when the log is rejected, and when a mode window takes it over (that window
    // then says so with its logTakenOver() signal, which closes the splash window).
    std::string launchLogPath;
    Mode modeIndex = Mode::None;
    // The machine's disks (unless images only) and the image files added to every drive tree.
    engine::disk::DiskSources diskSources;
    // Lists the disks of `diskSources` for the drive trees; empty: EnumeratePhysicalDisks. Tests
    // list disks of their own (a removable medium, a disk that holds nothing).
    std::function<engine::disk::DiskEnumeration(const engine::disk::DiskSources&)> listDisks;
    engine::drives::DriveState drives;
    SearchParameters search;
    // Names "DIR_1", "DIR_2" ... for NTFS folders without a name, numbered on across scans for
    // as long as the program runs.
    engine::ntfs::UnnamedFolderCounter unnamedFolders;
    // The folder of the running program, where the carving modes look for their definition
    // files first.
    std::string executableFolder;
};

}  // namespace app
