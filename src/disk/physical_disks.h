#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/block_devices.h"

namespace engine::disk {

inline constexpr const char* kImageMediaText = "Disk Image File";

// Bus names by the bus type numbers of the storage-adapter table; 13 and above have none.
std::string BusTypeName(int busType);

// The bus type number of a udev ID_BUS value; 13 (no name) for buses the table does not know.
int BusTypeFromUdev(const std::string& idBus, bool sata);

// One physical disk (or disk image): what the system tells about it. The drive tree's texts
// for it are made from these by the drives floor.
struct PhysicalDisk {
    std::uint32_t number = 0;
    std::string devicePath;
    std::uint64_t sizeBytes = 0;
    std::uint64_t totalSectors = 0;
    std::uint64_t cylinders = 0;
    std::uint32_t heads = 0;
    std::uint32_t sectorsPerTrack = 0;
    std::uint32_t bytesPerSector = 512;
    bool removable = false;
    bool isImage = false;
    std::string busName;   // from the bus table; empty for buses it does not name
    std::string model;     // "<vendor> <model> <bus> Device", or an image's file name
    std::string vendor;    // left empty once it is part of the model
    std::string revision;  // firmware
    std::string serial;
    std::string systemName;  // the machine's name
    std::string descriptor;  // model "||" size text "||" total sectors "||" disk number
};

// Disk `number` from what the system tells about it.
PhysicalDisk BuildPhysicalDisk(const platform::BlockDeviceFacts& facts, std::uint32_t number,
                               const std::string& systemName);

// Where the disks come from: the machine's own whole disks (unless `imagesOnly`), then the
// image files, numbered after them.
struct DiskSources {
    std::vector<std::string> imagePaths;
    bool imagesOnly = false;
    // Where the logical drives are listed from: the machine's own unless `imagesOnly`; tests
    // give recorded trees.
    std::optional<platform::VolumeSources> volumes;
};

// The sources of the logical drives of `sources`; nullopt when none are to be listed.
std::optional<platform::VolumeSources> LogicalVolumeSources(const DiskSources& sources);

struct DiskEnumeration {
    std::vector<PhysicalDisk> disks;
    std::vector<std::string> descriptors;  // one per disk, in disk order
    std::vector<std::string> errors;       // image files that could not be added
};

// Lists the disks. The number of disks is not capped: every image given is listed.
DiskEnumeration EnumeratePhysicalDisks(const DiskSources& sources);

// Same from facts already gathered (tests, and callers that filter the list).
DiskEnumeration EnumeratePhysicalDisks(const std::vector<platform::BlockDeviceFacts>& facts,
                                       const std::string& systemName);

}  // namespace engine::disk
