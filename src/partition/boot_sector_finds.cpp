#include "partition/boot_sector_finds.h"

#include <algorithm>

#include "base/le_reader.h"
#include "partition/partition_params.h"

namespace engine::partition {
namespace {

using Sector = std::array<std::byte, disk::kSectorSize>;

// The two-byte tests the searches put first; the full texts are "FAT32" at 82 and "FAT16" at 54.
constexpr std::size_t kFat32Digits = boot::kFat32TypeText + 3;
constexpr std::size_t kFat16Digits = boot::kFat16TypeText + 3;
// Serial numbers, which tell a volume's own backup from another volume's boot sector.
constexpr std::size_t kFat32VolumeId = 0x43;
constexpr std::size_t kNtfsSerial = 0x48;
// 1 MiB: below it a range holds no volume worth guessing; 35 GiB: the largest FAT32 volume the
// common formatters make.
constexpr std::uint64_t kGuessMinSectors = 2048;
constexpr std::uint64_t kGuessFat32Sectors = 35ull << 21;

bool HasDigits(std::span<const std::byte> sector, std::size_t at, const char* digits) {
    return sector[at] == static_cast<std::byte>(digits[0]) &&
           sector[at + 1] == static_cast<std::byte>(digits[1]);
}

bool ReadOne(disk::SectorReader& reader, std::uint64_t lba, Sector& out) {
    return lba < reader.sectorCount() && reader.read(lba, out);
}

// The FAT of a volume starting at `start` with boot sector `b`: its first sector must begin with
// entry 0 as every formatter writes it, the media byte then 0xFF 0xFF. An end-of-chain entry
// further into the FAT begins with 0xFF, and a link begins so only for clusters past 16 million.
bool FatConfirms(disk::SectorReader& reader, std::uint64_t start, const FatBootSector& b) {
    Sector fat{};
    if (!ReadOne(reader, start + b.reservedSectors, fat)) {
        return false;
    }
    return std::to_integer<std::uint8_t>(fat[0]) == b.media &&
           std::to_integer<std::uint8_t>(fat[1]) == 0xFF &&
           std::to_integer<std::uint8_t>(fat[2]) == 0xFF;
}

// An NTFS volume starting at `start`: its $MFT or $MFTMirr cluster begins with "FILE".
bool MftConfirms(disk::SectorReader& reader, std::uint64_t start, const NtfsBootSector& b) {
    const std::uint64_t end = reader.sectorCount();
    for (const std::uint64_t cluster : {b.mftCluster, b.mftMirrCluster}) {
        // A damaged cluster number must not wrap around into some other sector.
        if (start >= end || cluster > (end - start - 1) / b.sectorsPerCluster) {
            continue;
        }
        Sector record{};
        if (ReadOne(reader, start + cluster * b.sectorsPerCluster, record) &&
            base::LeReader(record).hasText(0, "FILE")) {
            return true;
        }
    }
    return false;
}

// True when `lba` holds a boot sector with the same serial and the same values at the given
// offsets as `copy`: the primary of which `copy` is the backup.
bool SameBootSectorAt(disk::SectorReader& reader, std::uint64_t lba,
                      std::span<const std::byte> copy,
                      std::initializer_list<std::pair<std::size_t, std::size_t>> fields) {
    Sector other{};
    if (!ReadOne(reader, lba, other) || !HasBootSignatureFast(other)) {
        return false;
    }
    return std::all_of(fields.begin(), fields.end(), [&](const auto& field) {
        const auto [at, width] = field;
        return std::equal(copy.begin() + static_cast<std::ptrdiff_t>(at),
                          copy.begin() + static_cast<std::ptrdiff_t>(at + width),
                          other.begin() + static_cast<std::ptrdiff_t>(at));
    });
}

std::optional<FoundVolume> AsFat(disk::SectorReader& reader, std::uint64_t lba,
                                 std::span<const std::byte> sector, FileSystem fs) {
    const std::optional<FatBootSector> b = ParseFatBootSector(sector);
    // FatParamsOfBootSector refuses a cluster size that is not 1, 2, 4 ... 128 and a volume
    // without reserved sectors, FATs or FAT sectors: stray text in some file's data.
    if (!b || !FatParamsOfBootSector(*b, lba, fs) || b->totalSectors() == 0) {
        return std::nullopt;
    }
    FoundVolume v;
    v.fileSystem = fs;
    v.startSector = lba;
    v.bootSector = lba;
    v.sectors = b->totalSectors();
    v.fat = *b;
    if (fs != FileSystem::Fat32 || lba < kFat32BackupBootOffset) {
        return v;
    }
    const std::uint64_t primary = lba - kFat32BackupBootOffset;
    const bool primaryStands = SameBootSectorAt(reader, primary, sector,
                                                {{boot::kFatReservedSectors, 2},
                                                 {boot::kFatTotalSectors32, 4},
                                                 {boot::kFat32SectorsPerFat, 4},
                                                 {kFat32VolumeId, 4},
                                                 {kFat32Digits, 2}});
    if (primaryStands || (!FatConfirms(reader, lba, *b) && FatConfirms(reader, primary, *b))) {
        v.startSector = primary;
        v.fromBackup = true;
    }
    return v;
}

std::optional<FoundVolume> AsNtfs(disk::SectorReader& reader, std::uint64_t lba,
                                  std::span<const std::byte> sector) {
    const std::optional<NtfsBootSector> b = ParseNtfsBootSector(sector);
    if (!b || !b->ntfsText || !IsValidNtfsSectorsPerCluster(b->sectorsPerCluster) ||
        b->totalSectors == 0) {
        return std::nullopt;
    }
    FoundVolume v;
    v.fileSystem = FileSystem::Ntfs;
    v.startSector = lba;
    v.bootSector = lba;
    v.sectors = b->totalSectors;
    v.ntfs = *b;
    if (lba < b->totalSectors) {
        return v;
    }
    const std::uint64_t primary = lba - b->totalSectors;
    const bool primaryStands =
        SameBootSectorAt(reader, primary, sector,
                         {{boot::kNtfsOemText, 4}, {boot::kNtfsTotalSectors, 8}, {kNtfsSerial, 8}});
    if (primaryStands || (!MftConfirms(reader, lba, *b) && MftConfirms(reader, primary, *b))) {
        v.startSector = primary;
        v.fromBackup = true;
    }
    return v;
}

}  // namespace

std::optional<FoundVolume> ExamineBootSector(disk::SectorReader& reader, std::uint64_t lba,
                                             std::span<const std::byte> sector,
                                             BootTestOrder order) {
    if (!HasBootSignatureFast(sector)) {
        return std::nullopt;
    }
    const auto fat32 = [&]() -> std::optional<FoundVolume> {
        return HasDigits(sector, kFat32Digits, "32") ? AsFat(reader, lba, sector, FileSystem::Fat32)
                                                     : std::nullopt;
    };
    const auto fat16 = [&]() -> std::optional<FoundVolume> {
        return HasDigits(sector, kFat16Digits, "16") ? AsFat(reader, lba, sector, FileSystem::Fat16)
                                                     : std::nullopt;
    };
    const auto ntfs = [&]() { return AsNtfs(reader, lba, sector); };
    if (order == BootTestOrder::Disk) {
        if (auto v = fat32()) {
            return v;
        }
        if (auto v = fat16()) {
            return v;
        }
        return ntfs();
    }
    if (auto v = ntfs()) {
        return v;
    }
    if (auto v = fat16()) {
        return v;
    }
    return fat32();
}

FileSystem GuessFileSystemBySize(std::uint64_t start, std::uint64_t end) {
    const std::uint64_t length = end > start ? end - start : 0;
    if (length < kGuessMinSectors) {
        return FileSystem::Unknown;
    }
    return length < kGuessFat32Sectors ? FileSystem::Fat32 : FileSystem::Ntfs;
}

}  // namespace engine::partition
