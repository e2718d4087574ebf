#pragma once

#include <cstdint>
#include <string>

#include "drives/drive_node.h"
#include "drives/drive_selection.h"
#include "partition/boot_sector.h"

namespace engine::drives {

inline constexpr const char* kPerformLogicalScan = "Perform Logical Scan";
inline constexpr const char* kPerformPhysicalScan = "Perform Physical Scan";
inline constexpr const char* kCancelScan = "Cancel";

// The logical-or-physical question for the logical drive at `devicePath`: the first line, an
// empty line, then the explanation. Its buttons are the three above, in that order; Escape
// and the close box answer "Perform Physical Scan".
std::string LogicalOrPhysicalQuestion(const std::string& devicePath);

// What Next scans for a logical drive.
struct LogicalScanPlan {
    // True when the volume is read through its disk (a physical scan of a volume that is one
    // run of sectors on a disk without dynamic partitions); false: through its own device.
    bool throughDisk = false;
    std::string devicePath;        // the volume's device, or its disk's
    std::uint32_t diskNumber = 0;  // the extent's disk; 0 for a logical scan
    std::uint64_t startSector = 0;
    std::uint64_t endSector = 0;  // the sector after the range
    // The volume's first sector on `devicePath`: 0 for a logical scan, the extent's start for a
    // physical one.
    std::uint64_t baseSector = 0;
    std::uint64_t driveEndSector = 0;  // the volume's sectors, or its disk's
    // The file system to scan: the partition of the disk's table that starts where the volume
    // does for a physical scan, else the volume's "3. Partition Type" (Unknown when it names
    // none of FAT16, FAT32 and NTFS).
    partition::FileSystem fileSystem = partition::FileSystem::Unknown;
    // "disk N, sectors S to E" for a physical scan; for a physical answer that stayed logical,
    // why; empty for a logical answer.
    std::string mappingText;
};

// Plans the scan of logical drive `volume` (its node record, as listed) for `choice` (Logical
// or Physical), over the range Start..End that the user left within Min..Max (the volume's
// sectors, 0 to its total). Start and End are first kept within Min..Max. A physical scan
// moves the range onto the extent's disk: start = extent start + (Start - Min), end = extent
// end - (Max - End), clipped to the disk's end. A volume without an extent, on a dynamic disk,
// or whose disk `state` no longer lists is scanned logically whatever the choice.
LogicalScanPlan PlanLogicalScan(const DriveNode& volume, LogicalScanChoice choice,
                                std::uint64_t start, std::uint64_t end, std::uint64_t min,
                                std::uint64_t max, const DriveState& state);

}  // namespace engine::drives
