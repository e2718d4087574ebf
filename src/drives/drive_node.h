#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "disk/physical_disks.h"

namespace engine::drives {

// The record attached to each disk node and logical-drive node of a drive tree. Numbers that
// the original design carries as decimal texts stay texts here where they are shown as such.
struct DriveNode {
    std::string nodeLabel;
    std::string mediaText;
    std::string modeName;
    // Logical drives.
    std::string startSectorText;
    std::string endSectorText;
    std::string fileSystemText;
    std::string volumeText;
    std::string volumeLabel;
    std::string sizeText;
    std::string freeSpaceText;
    std::string serialText;
    std::uint64_t volumeSizeMB = 0;
    std::uint64_t totalBytes = 0;
    bool hasExtent = false;  // one run of sectors on one disk of the tree
    std::uint32_t extentDiskNumber = 0;
    bool onDynamicDisk = false;
    std::uint64_t extentStartSector = 0;
    std::uint64_t extentEndSector = 0;
    // Disks.
    std::string diskNumberText;
    std::string diskName;
    std::string diskModel;
    std::string sizeAndMedia;
    std::string propModel;
    std::string propMediaType;
    std::string propInterface;
    std::string propCapacity;
    std::string propCylinders;
    std::string propHeads;
    std::string propSectors;
    std::string propBytesPerSector;
    std::string propSectorsPerTrack;
    std::string propFirmware;
    std::string propVendor;
    std::string propSerial;
    std::string propSystemName;
    std::string propDeviceId;
    std::uint64_t diskSizeMB = 0;
};

// The node record of disk `disk` in the drive tree of the window of mode `modeName`.
DriveNode DiskNode(const disk::PhysicalDisk& disk, const std::string& modeName);

// The label of a disk's node: "<media> (Disk<N> - <size>)".
std::string DiskLabel(const disk::PhysicalDisk& disk);

// The thirteen property rows of a selected disk: name, value.
std::vector<std::pair<std::string, std::string>> ShowDiskProperties(const DriveNode& node);

// The number in a disk label: the text between "(Disk" and the next "-", trimmed.
std::optional<std::uint32_t> DiskNumberFromLabel(const std::string& label);

}  // namespace engine::drives
