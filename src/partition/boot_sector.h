#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace engine::partition {

// The file systems whose partitions the program lists and scans.
enum class FileSystem : std::uint8_t { Unknown, Fat16, Fat32, Ntfs };

// "FAT16", "FAT32", "NTFS"; "Unknown" for anything else.
std::string_view FileSystemName(FileSystem fs);
// The inverse of FileSystemName; Unknown for any other text.
FileSystem FileSystemFromName(std::string_view name);

inline constexpr std::size_t kBootSectorSize = 512;

// Byte offsets in boot sectors and table sectors (little-endian fields).
namespace boot {
inline constexpr std::size_t kSignature = 510;  // 0x55, 0xAA
inline constexpr std::size_t kSectorsPerCluster = 13;
// FAT BIOS parameter block.
inline constexpr std::size_t kFatReservedSectors = 14;
inline constexpr std::size_t kFatCount = 16;
inline constexpr std::size_t kFatRootEntries = 17;
inline constexpr std::size_t kFatTotalSectors16 = 19;
inline constexpr std::size_t kFatMedia = 21;
inline constexpr std::size_t kFat16SectorsPerFat = 22;
inline constexpr std::size_t kFatTotalSectors32 = 32;
inline constexpr std::size_t kFat32SectorsPerFat = 36;
inline constexpr std::size_t kFat32RootCluster = 44;
inline constexpr std::size_t kFat16TypeText = 54;  // "FAT16"
inline constexpr std::size_t kFat32TypeText = 82;  // "FAT32"
// NTFS.
inline constexpr std::size_t kNtfsOemText = 3;  // "NTFS"
inline constexpr std::size_t kNtfsTotalSectors = 40;
inline constexpr std::size_t kNtfsMftCluster = 48;
inline constexpr std::size_t kNtfsMftMirrCluster = 56;
inline constexpr std::size_t kNtfsClustersPerMftRecord = 64;    // read as 32 bits
inline constexpr std::size_t kNtfsClustersPerIndexRecord = 68;  // read as 32 bits
}  // namespace boot

// True when bytes 510 and 511 are 0x55, 0xAA.
bool HasBootSignature(std::span<const std::byte> sector);

// The file system a boot sector names by its texts, tested in this order: "FAT32" at 82,
// "FAT16" at 54, "NTFS" at 3. Unknown when none of them stands there (or the span is short).
FileSystem RecogniseBootSector(std::span<const std::byte> sector);

// The file system an MBR or extended-record type byte stands for: 0x01, 0x04, 0x06, 0x0E FAT16;
// 0x0B, 0x0C FAT32; 0x07 NTFS; Unknown for every other type (0x05 and 0x0F included).
FileSystem FileSystemFromTypeByte(std::uint8_t type);

// The fields of a FAT16 or FAT32 boot sector that the program uses, as they stand on disk.
struct FatBootSector {
    std::uint8_t sectorsPerCluster = 0;
    std::uint16_t reservedSectors = 0;
    std::uint8_t fatCount = 0;
    std::uint16_t rootEntries = 0;      // FAT16 only; 0 on FAT32
    std::uint16_t totalSectors16 = 0;   // small volumes keep their size here
    std::uint8_t media = 0;             // also the first byte of every FAT
    std::uint16_t sectorsPerFat16 = 0;  // 0 on FAT32
    std::uint32_t totalSectors32 = 0;
    std::uint32_t sectorsPerFat32 = 0;  // FAT32 only
    std::uint32_t rootCluster = 0;      // FAT32 only
    bool signature = false;             // 0x55, 0xAA at 510

    // The volume's size in sectors: the 16-bit field when it is nonzero, else the 32-bit one.
    std::uint32_t totalSectors() const {
        return totalSectors16 != 0 ? totalSectors16 : totalSectors32;
    }
};

// The fields of an NTFS boot sector that the program uses, as they stand on disk but for the
// cluster size, which is decoded (see NtfsSectorsPerCluster).
struct NtfsBootSector {
    std::uint32_t sectorsPerCluster = 0;
    std::uint64_t totalSectors = 0;  // the volume's sectors less the backup boot sector
    std::uint64_t mftCluster = 0;
    std::uint64_t mftMirrCluster = 0;
    std::uint32_t clustersPerMftRecord = 0;    // 0xF6 means 1024 bytes
    std::uint32_t clustersPerIndexRecord = 0;  // 0xF4 means 4096 bytes
    bool signature = false;
    bool ntfsText = false;  // "NTFS" at 3
};

// Field readers; nullopt when the span is shorter than a sector. They do not judge the values.
std::optional<FatBootSector> ParseFatBootSector(std::span<const std::byte> sector);
std::optional<NtfsBootSector> ParseNtfsBootSector(std::span<const std::byte> sector);

// True for 1, 2, 4, ... 128: the only cluster sizes a sane FAT boot sector gives.
bool IsValidSectorsPerCluster(std::uint32_t value);

// NTFS clusters above 64 KiB do not fit the byte as a count: from 0xF0 on the byte n stands
// for 2^(256 - n) sectors (0xF4: 4096 sectors, 2 MiB). Returns the sectors per cluster the
// byte gives, 0 for the bytes that stand for nothing (0x81 to 0xEF).
std::uint32_t NtfsSectorsPerCluster(std::uint8_t byte);

// The largest NTFS cluster: 2 MiB.
inline constexpr std::uint32_t kMaxNtfsSectorsPerCluster = 4096;

// True for 1, 2, 4, ... 4096: the cluster sizes NTFS can be formatted with.
bool IsValidNtfsSectorsPerCluster(std::uint32_t value);

}  // namespace engine::partition
