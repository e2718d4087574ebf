#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "disk/sector_reader.h"
#include "partition/boot_sector.h"

namespace engine::partition {

// FAT32 keeps a copy of its boot sector this many sectors into the volume; NTFS keeps one in
// the volume's last sector, the sector its count points at.
inline constexpr std::uint64_t kFat32BackupBootOffset = 6;

// The order in which a search tries the file systems on a sector with the boot signature. The
// disk search tries FAT32 ("32" at 85), FAT16 ("16" at 57), then NTFS ("NTFS" at 3); the drive
// search tries NTFS, FAT16, then FAT32. A test whose text matches but whose values cannot be a
// volume lets the next one try.
enum class BootTestOrder : std::uint8_t { Disk, Drive };

// The volume that a boot sector met by a search stands for.
struct FoundVolume {
    FileSystem fileSystem = FileSystem::Unknown;
    // Where the volume begins: the boot sector's own sector, or, for a backup copy, the start
    // it implies (6 sectors before a FAT32 copy, the count before an NTFS one).
    std::uint64_t startSector = 0;
    // The boot sector's count: FAT, the 16-bit field unless it is 0, else the 32-bit one; NTFS,
    // all 64 bits (one less than the volume, whose last sector holds the backup).
    std::uint64_t sectors = 0;
    std::uint64_t bootSector = 0;  // where the boot sector was met
    bool fromBackup = false;       // it is a backup copy; its primary may be gone
    FatBootSector fat;             // FAT16 and FAT32
    NtfsBootSector ntfs;           // NTFS
};

// Examines the sector `lba` (its bytes in `sector`) as a search does. nullopt unless it carries
// the boot signature and a FAT32, FAT16 or NTFS boot sector whose count and cluster size can
// belong to a volume. A backup boot sector is told from a primary by reading around it: a copy
// is a backup when its primary stands where it points, identical in count and serial number, or
// when the primary is gone and only the place the copy implies holds the FAT (the media byte,
// then 0xFF 0xFF) or an NTFS "FILE" record. A boot sector that neither confirms is taken
// as the primary it claims to be.
std::optional<FoundVolume> ExamineBootSector(disk::SectorReader& reader, std::uint64_t lba,
                                             std::span<const std::byte> sector,
                                             BootTestOrder order);

// True when the two bytes at 510 are 0x55, 0xAA; the only test every sector of a search takes.
inline bool HasBootSignatureFast(std::span<const std::byte> sector) {
    return sector.size() >= kBootSectorSize && sector[boot::kSignature] == std::byte{0x55} &&
           sector[boot::kSignature + 1] == std::byte{0xAA};
}

// The file system a range of sectors [start, end) most likely held, by its length alone:
// "Unknown" below 2048 sectors (1 MiB), FAT32 below 35 GiB, NTFS from there on.
FileSystem GuessFileSystemBySize(std::uint64_t start, std::uint64_t end);

}  // namespace engine::partition
