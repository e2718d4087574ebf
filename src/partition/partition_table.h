#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disk/sector_reader.h"
#include "partition/boot_sector.h"

namespace engine::partition {

// No more partitions than this are recorded per disk; further finds are ignored.
inline constexpr std::size_t kMaxPartitionsPerDisk = 26;

// A table entry must start at least this many sectors before the end of the disk; the listing
// stops at the first primary entry that does not.
inline constexpr std::uint64_t kMinSectorsBeforeDiskEnd = 0x6000;

// One recognised partition of a disk. Sectors count 512 bytes from the start of the disk.
struct PartitionEntry {
    std::string label;  // "Partition - N ( FS )", the key by which its tree node finds it
    FileSystem fileSystem = FileSystem::Unknown;
    std::uint64_t startSector = 0;
    // MBR and extended entries: start + count, the sector after the partition. GPT entries: the
    // last LBA, the partition's last sector. A volume without a table: the end its boot sector
    // gives, clipped to the disk.
    std::uint64_t endSector = 0;
    std::uint32_t index = 0;  // 0-based; counts recognised partitions only
};

// The recognised partitions of one disk, in the order they were found.
struct PartitionTable {
    std::vector<PartitionEntry> entries;

    std::size_t count() const { return entries.size(); }
    // The entry whose label is `label`; nullptr when there is none.
    const PartitionEntry* findByLabel(const std::string& label) const;
};

// "Partition - " index + 1 " ( " file system " )".
std::string PartitionLabel(std::uint32_t index, FileSystem fs);

// What a listing found, and the reads that failed on the way (each names its sector).
struct PartitionListing {
    PartitionTable table;
    std::vector<std::string> errors;
    // An MBR or extended entry of type 0x42 or a GPT entry of the dynamic-disk data type was
    // seen: the disk's volumes are not where its table puts them.
    bool dynamicDisk = false;
    // The table sector itself could not be read.
    bool tableUnreadable = false;
};

// Lists the FAT16, FAT32 and NTFS partitions of a disk from its MBR (sector `tableSector`), its
// chain of extended boot records or its GUID partition table, numbered in the order found.
// `diskEnd` is the disk's size in 512-byte sectors. `bytesPerSector` is the device's logical
// sector size: on a device with 4096-byte sectors the positions in the tables count 4096-byte
// units and are converted to 512-byte sectors. A disk whose sector 0 is itself a FAT or NTFS
// boot sector (a partition image, an unpartitioned stick) lists that one volume.
PartitionListing ListDiskPartitions(disk::SectorReader& reader, std::uint64_t tableSector,
                                    std::uint64_t diskEnd, std::uint32_t bytesPerSector = 512);

}  // namespace engine::partition
