#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "disk/physical_disks.h"
#include "drives/drive_node.h"
#include "drives/drive_selection.h"
#include "platform/block_devices.h"

namespace engine::drives {

// Where a volume lies on the disks of the drive tree.
struct VolumeMapping {
    bool hasExtent = false;  // the volume is one run of sectors on one of the disks
    std::uint32_t extentDiskNumber = 0;
    std::uint64_t extentStartSector = 0;
    std::uint64_t extentEndSector = 0;  // the sector after the volume
    // The disk holds dynamic-disk partitions, or its table cannot be read, or the volume has no
    // extent: its sectors on the disk are not to be trusted to be the volume.
    bool onDynamicDisk = false;
};

// One logical drive with the texts the drive tree, the properties and the log show of it.
struct LogicalDrive {
    platform::VolumeFacts facts;
    std::string fileSystemName;  // "NTFS", "FAT32", "FAT16", "FAT", "EXT4", ..., "Unknown"
    std::string serialText;
    std::uint64_t totalBytes = 0;
    std::uint64_t totalSectors = 0;
    std::string sizeText;
    std::string freeSpaceText;
    std::string rootPath;    // the mount point, else the device path
    std::string label;       // "/media/stick (14.92 GB - STICK - FAT32)"
    std::string descriptor;  // device path "|" total sectors
    VolumeMapping mapping;
};

// The name shown for a file system: "NTFS", "FAT32", "FAT16" and "FAT" for FAT12 from the FAT
// version, other types in upper case, "Unknown" when there is none.
std::string VolumeFileSystemName(const std::string& fsType, const std::string& fsVersion);

// "%X" of the 32-bit volume serial: the low half of an NTFS serial, a FAT serial without its
// dash; other file systems show their UUID as it is.
std::string VolumeSerialText(const std::string& fsType, const std::string& fsUuid);

// The texts of one volume, without its mapping.
LogicalDrive DescribeLogicalDrive(const platform::VolumeFacts& facts);

// Where `volume` lies among `disks`: a partition on its parent disk from its start, a whole disk
// on itself from 0. The parent's partition table (read through `open`) tells whether the disk is
// dynamic. Volumes of device-mapper, md and disks outside `disks` get no extent.
VolumeMapping MapVolumeToDisk(const platform::VolumeFacts& volume,
                              const std::vector<disk::PhysicalDisk>& disks, const DiskOpener& open);

// The machine's logical drives (the one whose device path is `leaveOut` excepted), described
// and mapped onto `disks`. `error`, when given, tells why the volume list could not be read.
std::vector<LogicalDrive> EnumerateLogicalDrives(const platform::VolumeSources& sources,
                                                 const std::string& leaveOut,
                                                 const std::vector<disk::PhysicalDisk>& disks,
                                                 const DiskOpener& open,
                                                 std::string* error = nullptr);

// The node record of a logical drive in the drive tree of the window of mode `modeName`.
DriveNode LogicalDriveNode(const LogicalDrive& drive, const std::string& modeName);

// The nine property rows of a selected logical drive: name, value.
std::vector<std::pair<std::string, std::string>> ShowLogicalProperties(const DriveNode& node);

}  // namespace engine::drives
