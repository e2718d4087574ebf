#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "partition/boot_sector.h"
#include "partition/boot_sector_finds.h"

namespace engine::partition {

// The key under which a drive's finds are kept: "Log|" + device path + "|".
std::string DriveKey(const std::string& devicePath);

// The column titles of the found-partition list, in order.
inline constexpr std::array<const char*, 16> kFoundPartitionColumns = {
    "SNo",
    "Found File System",
    "File System Name",
    "Start Sector",
    "End Sector",
    "Size",
    "SPF",
    "SPC",
    "RootSec",
    "RootStartSec",
    "ReserveSecStart",
    "Cluster0Start",
    "firstFAT",
    "secondFAT",
    "Total Sectors",
    "partType",
};

// One volume found by a drive search: a row of the found-partition list. The columns after
// "Size" are titled for FAT rows; NTFS rows keep other values in the same places (see columns()).
struct FoundPartitionRow {
    std::string driveKey;      // 0
    std::uint32_t number = 0;  // 1: "Recognised" and this number; 1 for a drive's first find
    FileSystem fileSystem = FileSystem::Unknown;  // 2
    std::uint64_t startSector = 0;                // 3
    std::uint64_t endSector = 0;                  // 4: start + sector count
    std::uint64_t sectors = 0;                    // the count; "Size" is its bytes, 14 the count

    // FAT16 and FAT32: the geometry Basic Search would compute from the boot sector.
    struct Fat {
        std::uint32_t sectorsPerFat = 0;      // 6
        std::uint32_t sectorsPerCluster = 0;  // 7
        std::uint32_t rootSectors = 0;        // 8: 0 on FAT32
        std::uint64_t rootStart = 0;          // 9: FAT16 first root sector; FAT32 root cluster
        std::uint32_t reservedSectors = 0;    // 10
        std::uint64_t cluster0Sector = 0;     // 11
        std::uint64_t firstFatSector = 0;     // 12
        std::uint64_t secondFatSector = 0;    // 13
    } fat;
    // NTFS.
    struct Ntfs {
        std::uint32_t sectorsPerCluster = 0;      // 6
        std::uint64_t sectorsPerIndexRecord = 0;  // 7
        std::uint32_t sectorsPerMftRecord = 2;    // 8
        std::uint64_t sectorCount = 0;            // 9
        std::uint64_t mftCluster = 0;             // 10
        std::uint64_t mftMirrCluster = 0;         // 11
    } ntfs;

    // "Recognised" followed by the number.
    std::string recognisedName() const;
    // FormatSize of the count's bytes, without the leading spaces.
    std::string sizeText() const;
    // The tree node's label: "Recognised%d - size text - FS".
    std::string nodeLabel() const;
    // The 16 texts of the list, numbers in decimal; NTFS rows leave 12 and 13 empty, and every
    // row leaves "partType" empty.
    std::array<std::string, 16> columns() const;
};

// The row for `volume` found on the drive `driveKey` as its `number`th find. `sectors` is the
// count to list (the drive search clips an NTFS count to the drive).
FoundPartitionRow MakeFoundPartitionRow(const FoundVolume& volume, const std::string& driveKey,
                                        std::uint32_t number, std::uint64_t sectors);

// The rows of `rows` kept under `driveKey`, in list order: what the found-file-system list
// shows for a "Recognised" node of that drive, whose row N - 1 is its Nth find.
std::vector<FoundPartitionRow> RowsOfDrive(const std::vector<FoundPartitionRow>& rows,
                                           const std::string& driveKey);

// The file-system choice a row's "File System Name" sets: a name containing "FAT16", or "FAT"
// alone, gives FAT16; else one containing "FAT32" FAT32; else one containing "NTFS" NTFS.
FileSystem FileSystemOfFoundName(const std::string& name);

}  // namespace engine::partition
