/*
 * Turns platform volume facts into logical drives with display texts and a mapping onto the
 * physical disks, then into drive-tree records and property rows. The mapping finds the parent
 * disk by device path and reads its partition table through the opener to judge whether the disk
 * is dynamic. The descriptor and sector texts built here are parsed again when Recognised finds
 * and logical scans are resolved.
 */
#include "drives/logical_drives.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "base/format_size.h"
#include "partition/partition_table.h"

namespace engine::drives {
namespace {

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The value of a hexadecimal text of at most 16 digits; nullopt for anything else.
std::optional<std::uint64_t> ParseHex(const std::string& text) {
    // Requiring all hex digits and at most 16 of them means stoull below neither stops early nor
    // overflows 64 bits.
    if (text.empty() || text.size() > 16 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); })) {
        return std::nullopt;
    }
    return std::stoull(text, nullptr, 16);
}

std::string HexText(std::uint32_t value) {
    char text[16];
    // Prints in upper case with no leading zeros, so 0x0A1B becomes "A1B". At most 8 digits fit
    // easily.
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

const disk::PhysicalDisk* DiskByPath(const std::vector<disk::PhysicalDisk>& disks,
                                     const std::string& path) {
    const auto it = std::find_if(disks.begin(), disks.end(),
                                 [&](const disk::PhysicalDisk& d) { return d.devicePath == path; });
    return it == disks.end() ? nullptr : &*it;
}

}  // namespace

std::string VolumeFileSystemName(const std::string& fsType, const std::string& fsVersion) {
    if (fsType == "ntfs" || fsType == "ntfs3") {
        return "NTFS";
    }
    // Any other FAT version, FAT12 or none at all, shows as plain "FAT".
    if (fsType == "vfat" || fsType == "msdos") {
        if (fsVersion == "FAT32" || fsVersion == "FAT16") {
            return fsVersion;
        }
        return "FAT";
    }
    return fsType.empty() ? "Unknown" : Upper(fsType);
}

std::string VolumeSerialText(const std::string& fsType, const std::string& fsUuid) {
    if (fsType == "ntfs" || fsType == "ntfs3") {
        if (const auto serial = ParseHex(fsUuid)) {
            // The cast keeps the low 32 bits, so "1234567890ABCDEF" gives "90ABCDEF".
            return HexText(static_cast<std::uint32_t>(*serial));
        }
    } else if (fsType == "vfat" || fsType == "msdos") {
        std::string digits = fsUuid;
        // "ABCD-1234" becomes "ABCD1234". Text longer than 8 digits falls through to the UUID as
        // given.
        digits.erase(std::remove(digits.begin(), digits.end(), '-'), digits.end());
        if (const auto serial = ParseHex(digits); serial && digits.size() <= 8) {
            return HexText(static_cast<std::uint32_t>(*serial));
        }
    }
    // Other types, and serials that do not parse, show the UUID unchanged.
    return fsUuid;
}

LogicalDrive DescribeLogicalDrive(const platform::VolumeFacts& facts) {
    LogicalDrive drive;
    drive.facts = facts;
    drive.fileSystemName = VolumeFileSystemName(facts.fsType, facts.fsVersion);
    drive.serialText = VolumeSerialText(facts.fsType, facts.fsUuid);
    drive.totalBytes = facts.sizeBytes;
    // Counts whole 512-byte sectors and drops any remainder: 16,000,000,000 bytes gives 31,250,000
    // sectors.
    drive.totalSectors = facts.sizeBytes / 512;
    drive.sizeText =
        drive.totalBytes != 0 ? base::Trim(base::FormatSize(drive.totalBytes)) : "Unknown Size ";
    // No free-space figure gives "Unknown Size ", while a reported 0 leaves the text empty.
    if (!facts.freeBytes) {
        drive.freeSpaceText = "Unknown Size ";
    } else if (*facts.freeBytes != 0) {
        drive.freeSpaceText = base::Trim(base::FormatSize(*facts.freeBytes));
    }
    drive.rootPath = facts.mountPoint.empty() ? facts.devicePath : facts.mountPoint;
    drive.label = drive.rootPath + " (" + drive.sizeText + " - " + facts.fsLabel + " - " +
                  drive.fileSystemName + ")";
    // FindOfRecognisedNode matches this "path|sectors" text to learn the drive's total sectors.
    drive.descriptor = facts.devicePath + "|" + std::to_string(drive.totalSectors);
    return drive;
}

VolumeMapping MapVolumeToDisk(const platform::VolumeFacts& volume,
                              const std::vector<disk::PhysicalDisk>& disks,
                              const DiskOpener& open) {
    VolumeMapping mapping;
    // Starting true makes every early return mark the sectors as not to be trusted. Only a whole
    // disk without a table clears it.
    mapping.onDynamicDisk = true;
    const disk::PhysicalDisk* parent = DiskByPath(disks, volume.diskPath);
    if (parent == nullptr) {
        return mapping;  // device-mapper, md, or a disk the tree does not hold
    }
    mapping.hasExtent = true;
    mapping.extentDiskNumber = parent->number;
    mapping.extentStartSector = volume.isPartition ? volume.startSector : 0;
    // The end is the sector after the volume: a partition at 2048 of 1,048,576 bytes ends at 4096.
    mapping.extentEndSector = mapping.extentStartSector + volume.sizeBytes / 512;
    if (!volume.isPartition) {
        mapping.onDynamicDisk = false;  // a whole disk without a table is the volume itself
        return mapping;
    }
    disk::ReadError error;
    const auto reader = open(*parent, &error);
    if (!reader) {
        return mapping;  // the table cannot be read
    }
    // Lists the parent's whole table from sector 0. The opener runs once per partition volume, so
    // a disk with three volumes is opened three times.
    const partition::PartitionListing listing =
        partition::ListDiskPartitions(*reader, 0, parent->totalSectors, parent->bytesPerSector);
    // A table that cannot be read counts the same as a dynamic disk.
    mapping.onDynamicDisk = listing.dynamicDisk || listing.tableUnreadable;
    return mapping;
}

std::vector<LogicalDrive> EnumerateLogicalDrives(const platform::VolumeSources& sources,
                                                 const std::string& leaveOut,
                                                 const std::vector<disk::PhysicalDisk>& disks,
                                                 const DiskOpener& open, std::string* error) {
    std::vector<LogicalDrive> drives;
    for (const platform::VolumeFacts& facts :
         platform::ListLogicalVolumes(sources, leaveOut, error)) {
        LogicalDrive drive = DescribeLogicalDrive(facts);
        drive.mapping = MapVolumeToDisk(facts, disks, open);
        drives.push_back(std::move(drive));
    }
    return drives;
}

DriveNode LogicalDriveNode(const LogicalDrive& drive, const std::string& modeName) {
    DriveNode node;
    node.nodeLabel = drive.label;
    node.mediaText = "Logical Drives";
    node.modeName = modeName;
    node.startSectorText = "0";
    // PlanLogicalScan parses these as the base and end sectors of a logical scan, which therefore
    // runs from 0 to the volume's total.
    node.endSectorText = std::to_string(drive.totalSectors);
    node.fileSystemText = drive.fileSystemName;
    // The device path becomes the volume text, which keys found-partition rows, descriptors and
    // scan plans.
    node.volumeText = drive.facts.devicePath;
    node.volumeLabel = drive.facts.fsLabel;
    node.sizeText = drive.sizeText;
    node.freeSpaceText = drive.freeSpaceText;
    node.serialText = drive.serialText;
    node.totalBytes = drive.totalBytes;
    node.hasExtent = drive.mapping.hasExtent;
    node.extentDiskNumber = drive.mapping.extentDiskNumber;
    node.onDynamicDisk = drive.mapping.onDynamicDisk;
    node.extentStartSector = drive.mapping.extentStartSector;
    node.extentEndSector = drive.mapping.extentEndSector;
    return node;
}

std::vector<std::pair<std::string, std::string>> ShowLogicalProperties(const DriveNode& node) {
    return {
        {"1. Start Sector :", node.startSectorText},
        {"2. End Sector : ", node.endSectorText},
        {"3. Partition Type : ", node.fileSystemText},
        {"4. Volume : ", node.volumeText},
        {"5. Label : ", node.volumeLabel},
        {"6. Size : ", node.sizeText},
        {"7. Free Space : ", node.freeSpaceText},
        {"8. Search Mode : ", node.modeName},
        {"9. Serial Number : ", node.serialText},
    };
}

}  // namespace engine::drives
