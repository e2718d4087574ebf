#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "disk/sector_reader.h"
#include "partition/boot_sector.h"

namespace engine::partition {

// FAT16 and FAT32 geometry, as the FAT engine scans with it. Sector numbers count 512-byte
// sectors from the start of the disk and are 64-bit, so a volume beyond 2 TiB is placed right.
struct FatParams {
    std::uint32_t sectorsPerFat = 0;
    std::uint32_t sectorsPerCluster = 0;  // 1, 2, 4 ... 128
    std::uint32_t rootSectors = 0;        // sectors of the FAT16 root directory; 0 on FAT32
    // FAT16: the first sector of the root directory. FAT32: the root directory's cluster.
    std::uint64_t rootStart = 0;
    std::uint32_t reservedSectors = 0;  // reserved sectors before the first FAT
    // Where cluster 0 would begin, so that cluster n starts at cluster0Sector + n *
    // sectorsPerCluster. It may lie before the partition (even "below zero" in modular
    // arithmetic on a volume that starts at sector 0); use sectorOfCluster, whose unsigned
    // arithmetic comes out right for n >= 2.
    std::uint64_t cluster0Sector = 0;
    std::uint64_t firstFatSector = 0;   // first sector of the first FAT
    std::uint64_t secondFatSector = 0;  // of the second FAT; the first on a one-FAT volume
    std::uint8_t fatCount = 0;          // FATs on the volume (1 or 2 in practice)
    std::uint8_t media = 0;             // the media byte, which is also the first byte of each FAT

    std::uint64_t sectorOfCluster(std::uint64_t cluster) const {
        return cluster0Sector + cluster * sectorsPerCluster;
    }
};

// NTFS geometry, as the NTFS engine scans with it.
struct NtfsParams {
    std::uint32_t sectorsPerCluster = 0;
    std::uint64_t cluster0Sector =
        0;  // the partition's start: cluster n is at this + n * sectorsPerCluster
    std::uint64_t mftSector = 0;              // first $MFT record; 0 when it did not check out
    std::uint64_t mftMirrSector = 0;          // first $MFTMirr record; 0 when it did not check out
    std::uint32_t sectorsPerMftRecord = 0;    // 2, 4, 6 or 8
    std::uint64_t sectorsPerIndexRecord = 0;  // 8 for the usual 4096-byte index records
};

// The partition chosen for the next scan. Selection fills the file system, start and end;
// ComputePartitionParams fills the geometry of that file system from its boot sector.
struct PartitionParams {
    FileSystem fileSystem = FileSystem::Unknown;
    std::uint64_t startSector = 0;
    // As the partition's entry gives it: the sector after the partition for MBR and extended
    // entries, its last sector for GPT entries.
    std::uint64_t endSector = 0;
    FatParams fat;    // FAT16 and FAT32
    NtfsParams ntfs;  // NTFS
};

// The geometry the FAT16 or FAT32 boot sector `boot` gives a volume starting at `start`: the FATs
// after the reserved sectors, as many as the boot sector counts, then (FAT16) the root folder
// and the clusters. nullopt when the values cannot place them: no signature, a cluster size that
// is not 1, 2, 4 ... 128, or no reserved sectors, sectors per FAT or FATs.
std::optional<FatParams> FatParamsOfBootSector(const FatBootSector& boot, std::uint64_t start,
                                               FileSystem fs);

// Reads the boot sector at `params.startSector` (and its backup copies where the boot sector or
// the values it gives do not check out) and fills the geometry of `params.fileSystem`. False
// when the geometry cannot be trusted; `why` (when given) then says what failed and where.
bool ComputePartitionParams(disk::SectorReader& reader, PartitionParams& params,
                            std::string* why = nullptr);

}  // namespace engine::partition
