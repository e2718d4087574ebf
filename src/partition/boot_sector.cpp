/*
 * Names and recognises file systems from boot-sector texts and partition type bytes, and reads FAT
 * and NTFS boot-sector fields into structs through a little-endian reader. The parsers read every
 * field first and test the reader's ok() once at the end, so any failed read yields nullopt
 * instead of partly filled values.
 */
#include "partition/boot_sector.h"

#include "base/le_reader.h"

namespace engine::partition {

std::string_view FileSystemName(FileSystem fs) {
    switch (fs) {
        case FileSystem::Fat16:
            return "FAT16";
        case FileSystem::Fat32:
            return "FAT32";
        case FileSystem::Ntfs:
            return "NTFS";
        case FileSystem::Unknown:
            break;
    }
    return "Unknown";
}

FileSystem FileSystemFromName(std::string_view name) {
    for (const FileSystem fs : {FileSystem::Fat16, FileSystem::Fat32, FileSystem::Ntfs}) {
        if (name == FileSystemName(fs)) {
            return fs;
        }
    }
    return FileSystem::Unknown;
}

bool HasBootSignature(std::span<const std::byte> sector) {
    base::LeReader in(sector);
    // Both bytes are read before ok() is asked, so a failed read gives false whatever the
    // comparison returned.
    const bool marked = in.u8(boot::kSignature) == 0x55 && in.u8(boot::kSignature + 1) == 0xAA;
    return in.ok() && marked;
}

FileSystem RecogniseBootSector(std::span<const std::byte> sector) {
    base::LeReader in(sector);
    // A sector carrying more than one of the texts is taken by the earliest test that matches.
    if (in.hasText(boot::kFat32TypeText, "FAT32")) {
        return FileSystem::Fat32;
    }
    if (in.hasText(boot::kFat16TypeText, "FAT16")) {
        return FileSystem::Fat16;
    }
    if (in.hasText(boot::kNtfsOemText, "NTFS")) {
        return FileSystem::Ntfs;
    }
    return FileSystem::Unknown;
}

FileSystem FileSystemFromTypeByte(std::uint8_t type) {
    switch (type) {
        case 0x01:
        case 0x04:
        case 0x06:
        case 0x0E:
            return FileSystem::Fat16;
        case 0x0B:
        case 0x0C:
            return FileSystem::Fat32;
        case 0x07:
            return FileSystem::Ntfs;
        default:
            return FileSystem::Unknown;
    }
}

std::optional<FatBootSector> ParseFatBootSector(std::span<const std::byte> sector) {
    // The size check refuses a span under 512 bytes even when it is long enough for every field
    // but the signature.
    if (sector.size() < kBootSectorSize) {
        return std::nullopt;
    }
    base::LeReader in(sector);
    FatBootSector b;
    b.sectorsPerCluster = in.u8(boot::kSectorsPerCluster);
    b.reservedSectors = in.u16(boot::kFatReservedSectors);
    b.fatCount = in.u8(boot::kFatCount);
    b.rootEntries = in.u16(boot::kFatRootEntries);
    b.totalSectors16 = in.u16(boot::kFatTotalSectors16);
    b.media = in.u8(boot::kFatMedia);
    b.sectorsPerFat16 = in.u16(boot::kFat16SectorsPerFat);
    b.totalSectors32 = in.u32(boot::kFatTotalSectors32);
    b.sectorsPerFat32 = in.u32(boot::kFat32SectorsPerFat);
    b.rootCluster = in.u32(boot::kFat32RootCluster);
    b.signature = HasBootSignature(sector);
    if (!in.ok()) {
        return std::nullopt;
    }
    return b;
}

std::optional<NtfsBootSector> ParseNtfsBootSector(std::span<const std::byte> sector) {
    if (sector.size() < kBootSectorSize) {
        return std::nullopt;
    }
    base::LeReader in(sector);
    NtfsBootSector b;
    // A byte from 0x81 to 0xEF becomes 0 here and is kept; it is left to
    // IsValidNtfsSectorsPerCluster to refuse.
    b.sectorsPerCluster = NtfsSectorsPerCluster(in.u8(boot::kSectorsPerCluster));
    b.totalSectors = in.u64(boot::kNtfsTotalSectors);
    b.mftCluster = in.u64(boot::kNtfsMftCluster);
    b.mftMirrCluster = in.u64(boot::kNtfsMftMirrCluster);
    b.clustersPerMftRecord = in.u32(boot::kNtfsClustersPerMftRecord);
    b.clustersPerIndexRecord = in.u32(boot::kNtfsClustersPerIndexRecord);
    b.signature = HasBootSignature(sector);
    b.ntfsText = in.hasText(boot::kNtfsOemText, "NTFS");
    if (!in.ok()) {
        return std::nullopt;
    }
    return b;
}

bool IsValidSectorsPerCluster(std::uint32_t value) {
    // value & (value - 1) clears the lowest set bit, so it is 0 only for powers of two: 8 & 7 is
    // 0, while 12 & 11 is 8.
    return value != 0 && value <= 128 && (value & (value - 1)) == 0;
}

std::uint32_t NtfsSectorsPerCluster(std::uint8_t byte) {
    if (byte <= 0x80) {
        return byte;
    }
    if (byte >= 0xF0) {
        // 0xF3 gives 1 << 13, 8192 sectors, which the byte can express but
        // IsValidNtfsSectorsPerCluster refuses as over the maximum.
        return std::uint32_t{1} << (256 - byte);
    }
    return 0;
}

bool IsValidNtfsSectorsPerCluster(std::uint32_t value) {
    return value != 0 && value <= kMaxNtfsSectorsPerCluster && (value & (value - 1)) == 0;
}

}  // namespace engine::partition
