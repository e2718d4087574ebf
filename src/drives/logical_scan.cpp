/*
 * Decides how a logical drive is scanned. A logical answer reads the volume through its own device
 * over the user's range. A physical answer moves that range onto the volume's extent on its disk.
 * When the record or the disk list shows the extent cannot stand for the volume, the plan stays
 * logical and its mapping text says why.
 */
#include "drives/logical_scan.h"

#include <algorithm>
#include <charconv>

namespace engine::drives {
namespace {

// Reads the digits up to the first non-digit; text without leading digits gives 0.
std::uint64_t ParseDecimal(const std::string& text) {
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Why a physical answer still reads the volume through its own device; empty when it need not.
std::string WhyLogical(const DriveNode& volume, const disk::PhysicalDisk* disk) {
    const std::string stays = "; scanned as a logical drive";
    // The checks run in this order, so a volume without an extent is reported as such even when
    // its disk is also gone.
    if (!volume.hasExtent) {
        return volume.volumeText +
               " is not one run of sectors on one disk of the drive tree (a mapped, "
               "encrypted, RAID or spanned volume)" +
               stays;
    }
    const std::string diskText = "disk " + std::to_string(volume.extentDiskNumber);
    if (disk == nullptr) {
        return diskText + ", which holds " + volume.volumeText + ", is no longer listed" + stays;
    }
    if (volume.onDynamicDisk) {
        return diskText + ", which holds " + volume.volumeText +
               ", has dynamic-disk partitions or a partition table that cannot be read" + stays;
    }
    // An empty extent, or one starting at or beyond the disk's end, cannot be mapped.
    if (volume.extentEndSector <= volume.extentStartSector ||
        volume.extentStartSector >= disk->totalSectors) {
        return volume.volumeText + " lies beyond the end of " + diskText + stays;
    }
    return {};
}

}  // namespace

std::string LogicalOrPhysicalQuestion(const std::string& devicePath) {
    return "You have selected a Logical Partition ( " + devicePath +
           " ) to recover data.\n\n"
           "When a disk partition is scanned for data recovery on the basis of logical drive, "
           "few additional drive parameters are also required to scan. This may take some "
           "additional time to complete the scanning. Scanning the Logical Drive of a disk or "
           "Partition is best when you need to recover data from dynamic Partition volumes "
           "(such as spanned, striped, mirrored, and RAID-5 volumes etc.). However, Dynamic "
           "Drives are Rarely used in General purpose Computers.\n\n"
           "If your disk is not partitioned for Dynamic Drives, you can save scanning time by "
           "selecting the Same Drive as Physical Partition under Physical Drives list.\n\n"
           "To continue scanning the selected Logical Drive click \u2018Perform Logical "
           "Scan\u2019 or to scan the Physical Partition area of the selected logical Drive, "
           "click on \u2018Perform Physical Scan\u2019.";
}

LogicalScanPlan PlanLogicalScan(const DriveNode& volume, LogicalScanChoice choice,
                                std::uint64_t start, std::uint64_t end, std::uint64_t min,
                                std::uint64_t max, const DriveState& state) {
    // std::clamp needs low not above high, so max is first raised to min.
    max = std::max(min, max);
    start = std::clamp(start, min, max);
    end = std::clamp(end, min, max);

    LogicalScanPlan plan;
    plan.devicePath = volume.volumeText;
    plan.startSector = start;
    plan.endSector = end;
    // For a logical scan these come from the node texts "0" and the volume's total sectors.
    plan.baseSector = ParseDecimal(volume.startSectorText);
    plan.driveEndSector = ParseDecimal(volume.endSectorText);
    plan.fileSystem = partition::FileSystemFromName(volume.fileSystemText);
    if (choice != LogicalScanChoice::Physical) {
        return plan;
    }
    const disk::PhysicalDisk* disk = state.disk(volume.extentDiskNumber);
    plan.mappingText = WhyLogical(volume, disk);
    if (!plan.mappingText.empty()) {
        return plan;
    }
    plan.throughDisk = true;
    plan.devicePath = disk->devicePath;
    plan.diskNumber = disk->number;
    plan.baseSector = volume.extentStartSector;
    plan.driveEndSector = disk->totalSectors;
    // Offsets from Min and Max carry over. Min 0, Max 1000, Start 100 and End 900 on extent
    // 2048..3048 give 2148 to 2948.
    plan.startSector = volume.extentStartSector + (start - min);
    const std::uint64_t cut = max - end;
    // A cut as large as the extent's end gives 0 instead of wrapping below zero. The result is
    // then clipped to the disk's end.
    plan.endSector = volume.extentEndSector > cut ? volume.extentEndSector - cut : 0;
    plan.endSector = std::min(plan.endSector, disk->totalSectors);
    // The disk table's entry starting exactly at the extent, with a known file system, overrides
    // the type named in the volume's properties.
    if (const partition::PartitionTable* table = state.partitionTable(disk->number)) {
        for (const partition::PartitionEntry& entry : table->entries) {
            if (entry.startSector == volume.extentStartSector &&
                entry.fileSystem != partition::FileSystem::Unknown) {
                plan.fileSystem = entry.fileSystem;
                break;
            }
        }
    }
    plan.mappingText = "disk " + std::to_string(disk->number) + ", sectors " +
                       std::to_string(plan.startSector) + " to " + std::to_string(plan.endSector);
    return plan;
}

}  // namespace engine::drives
