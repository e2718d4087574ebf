#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "disk/drive_node.h"
#include "platform/block_devices.h"

namespace engine::disk {

inline constexpr const char* kImageMediaText = "Disk Image File";

// Bus names by the bus type numbers of the storage-adapter table; 13 and above have none.
std::string BusTypeName(int busType);

// The bus type number of a udev ID_BUS value; 13 (no name) for buses the table does not know.
int BusTypeFromUdev(const std::string& idBus, bool sata);

// One physical disk (or disk image) as the drive tree shows it.
struct PhysicalDisk {
    std::uint32_t number = 0;
    std::string devicePath;
    std::uint64_t totalSectors = 0;
    std::uint64_t cylinders = 0;
    std::uint32_t heads = 0;
    std::uint32_t sectorsPerTrack = 0;
    std::uint32_t bytesPerSector = 512;
    bool removable = false;
    DriveNode node;
    std::string descriptor;  // model "||" size text "||" total sectors "||" disk number
};

// Builds the disk node of disk `number` from what the system tells about it.
PhysicalDisk BuildPhysicalDisk(const platform::BlockDeviceFacts& facts, std::uint32_t number,
                               const std::string& modeName, const std::string& systemName);

// Where the disks come from: the machine's own whole disks (unless `imagesOnly`), then the
// image files, numbered after them.
struct DiskSources {
    std::vector<std::string> imagePaths;
    bool imagesOnly = false;
};

struct DiskEnumeration {
    std::vector<PhysicalDisk> disks;
    std::vector<std::string> descriptors;  // one per disk, in disk order
    std::vector<std::string> errors;       // image files that could not be added
};

// Lists the disks. The number of disks is not capped: every image given is listed.
DiskEnumeration EnumeratePhysicalDisks(const DiskSources& sources, const std::string& modeName);

// Same from facts already gathered (tests, and callers that filter the list).
DiskEnumeration EnumeratePhysicalDisks(const std::vector<platform::BlockDeviceFacts>& facts,
                                       const std::string& modeName,
                                       const std::string& systemName);

// The thirteen property rows of a selected disk: name, value.
std::vector<std::pair<std::string, std::string>> ShowDiskProperties(const DriveNode& node);

// The number in a disk label: the text between "(Disk" and the next "-", trimmed.
std::optional<std::uint32_t> DiskNumberFromLabel(const std::string& label);

}  // namespace engine::disk
