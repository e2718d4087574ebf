/*
 * Computes the geometry that the FAT and NTFS engines scan with from a partition's boot sector;
 * ComputePartitionParams picks the path by file system. FAT16 and FAT32 go through ComputeFat,
 * which tries the boot sector at the partition start and, on FAT32, its backup, and keeps the
 * first whose values place the FATs and whose FAT begins with the media byte. NTFS goes through
 * ComputeNtfs, which parses every boot sector copy it can find and checks that the $MFT or
 * $MFTMirr cluster holds a file record. Only then does it fill the geometry from the first copy.
 * Failures are reported as text through a Failure that also yields false.
 */
#include "partition/partition_params.h"

#include <array>
#include <optional>
#include <vector>

#include "base/le_reader.h"

namespace engine::partition {
namespace {

using Sector = std::array<std::byte, disk::kSectorSize>;

// FAT32 keeps a copy of its boot sector this many sectors into the volume.
constexpr std::uint64_t kFat32BackupBootOffset = 6;
// Bytes per directory entry; the size of a FAT16 root directory is its entry count times this.
constexpr std::uint32_t kFatDirEntrySize = 32;
constexpr std::uint32_t kNtfsMftRecord1024 = 0xF6;
constexpr std::uint32_t kNtfsIndexRecord4096 = 0xF4;

// Writes a failure text into the caller's string, when one was given, and yields false, so `return
// fail(text);` both explains and fails; copies write to the same target string.
class Failure {
public:
    explicit Failure(std::string* why) : m_why(why) {}
    bool operator()(const std::string& text) {
        if (m_why != nullptr) {
            *m_why = text;
        }
        return false;
    }

private:
    std::string* m_why;
};

// Suffix for problem texts: At(63) gives " at sector 63".
std::string At(std::uint64_t sector) {
    return " at sector " + std::to_string(sector);
}

// Reads one sector; a sector past the end of the source reads as absent without an error text.
bool ReadSector(disk::SectorReader& reader, std::uint64_t lba, Sector& sector, std::string& error) {
    // Past the end the error text stays empty, and callers use that empty text to tell an absent
    // sector from a failed read.
    if (lba >= reader.sectorCount()) {
        return false;
    }
    disk::ReadError readError;
    if (!reader.read(lba, sector, &readError)) {
        error = readError.message;
        return false;
    }
    return true;
}

// Tries the FAT boot sector at `bootSector` for the volume starting at `start`: its values must
// be sound and the FAT must begin with the boot sector's media byte.
std::optional<FatParams> TryFatBootSector(disk::SectorReader& reader, std::uint64_t start,
                                          std::uint64_t bootSector, FileSystem fs,
                                          std::string& problem) {
    Sector sector{};
    std::string readError;
    if (!ReadSector(reader, bootSector, sector, readError)) {
        problem = readError.empty() ? "no sector" + At(bootSector) : readError;
        return std::nullopt;
    }
    const std::optional<FatBootSector> b = ParseFatBootSector(sector);
    // A boot sector that does not parse and one whose values cannot place the FATs both lead to
    // the same problem text below.
    const std::optional<FatParams> params = b ? FatParamsOfBootSector(*b, start, fs) : std::nullopt;
    if (!params) {
        problem = "no sound " + std::string(FileSystemName(fs)) + " boot sector" + At(bootSector);
        return std::nullopt;
    }
    const FatParams& p = *params;
    Sector fat{};
    // On a two-FAT volume this sector lies after the reserved sectors and one whole FAT, so a bad
    // sectors-per-FAT value tends to land off the FAT or past the end; on a one-FAT volume it is
    // the first FAT.
    if (!ReadSector(reader, p.secondFatSector, fat, readError)) {
        problem = readError.empty() ? "the FAT" + At(p.secondFatSector) + " lies past the end"
                                    : readError;
        return std::nullopt;
    }
    // Values that parse but point somewhere other than a FAT are rejected here, because that
    // sector would not start with the boot sector's media byte.
    if (std::to_integer<std::uint8_t>(fat[0]) != b->media) {
        problem = "the FAT" + At(p.secondFatSector) +
                  " does not begin with the media byte of the " + "boot sector" + At(bootSector);
        return std::nullopt;
    }
    return p;
}

}  // namespace

std::optional<FatParams> FatParamsOfBootSector(const FatBootSector& b, std::uint64_t start,
                                               FileSystem fs) {
    const std::uint32_t spf = fs == FileSystem::Fat32 ? b.sectorsPerFat32 : b.sectorsPerFat16;
    if (!b.signature || !IsValidSectorsPerCluster(b.sectorsPerCluster) || b.reservedSectors == 0 ||
        b.fatCount == 0 || spf == 0) {
        return std::nullopt;
    }
    FatParams p;
    p.sectorsPerFat = spf;
    p.sectorsPerCluster = b.sectorsPerCluster;
    p.reservedSectors = b.reservedSectors;
    p.fatCount = b.fatCount;
    p.media = b.media;
    p.firstFatSector = start + b.reservedSectors;
    // A volume with one FAT has no second copy to compare; the first stands for it.
    p.secondFatSector = b.fatCount >= 2 ? p.firstFatSector + p.sectorsPerFat : p.firstFatSector;
    // Every FAT the boot sector counts lies before the FAT16 root directory and the data area, not
    // only two of them.
    const std::uint64_t afterFats = p.firstFatSector + std::uint64_t{b.fatCount} * p.sectorsPerFat;
    if (fs == FileSystem::Fat32) {
        p.rootSectors = 0;
        p.rootStart = b.rootCluster;
    } else {
        // Rounded up: a root directory that ends inside a sector still takes the whole sector.
        p.rootSectors = (std::uint32_t{b.rootEntries} * kFatDirEntrySize + disk::kSectorSize - 1) /
                        disk::kSectorSize;
        p.rootStart = afterFats;
    }
    // Example: start 2048, 4 reserved sectors, 2 FATs of 256 sectors, 512 root entries, 4 sectors
    // per cluster gives FATs at 2052 and 2308, afterFats 2564, 32 root sectors from 2564, and
    // cluster0Sector 2564 + 32 - 8 = 2588, so cluster 2 starts at 2596.
    p.cluster0Sector = afterFats + p.rootSectors - 2ull * p.sectorsPerCluster;
    return p;
}

namespace {

bool ComputeFat(disk::SectorReader& reader, PartitionParams& params, Failure fail) {
    const std::uint64_t start = params.startSector;
    // The primary boot sector is tried before the backup, and the first copy that checks out wins.
    std::vector<std::uint64_t> copies = {start};
    // FAT32 keeps a backup boot sector; FAT16 has none.
    if (params.fileSystem == FileSystem::Fat32) {
        copies.push_back(start + kFat32BackupBootOffset);
    }
    std::string problem;
    for (const std::uint64_t bootSector : copies) {
        if (auto fat = TryFatBootSector(reader, start, bootSector, params.fileSystem, problem)) {
            params.fat = *fat;
            return true;
        }
    }
    // Every copy failed. `problem` is overwritten on each try, so it reports the last copy tried,
    // which is the backup on FAT32.
    return fail(problem);
}

// One NTFS boot sector that parsed and passed the checks, with the sector it was read from and its
// MFT record size in sectors.
struct NtfsCopy {
    std::uint64_t sector = 0;
    NtfsBootSector boot;
    std::uint32_t sectorsPerMftRecord = 0;
};

std::uint64_t SectorsPerMftRecord(const NtfsBootSector& b) {
    if (b.clustersPerMftRecord == kNtfsMftRecord1024) {
        return 2;
    }
    // Example: 8 sectors per cluster and 1 cluster per record give 8. ReadNtfsCopy rejects any
    // result other than 2, 4, 6 or 8.
    return std::uint64_t{b.sectorsPerCluster} * b.clustersPerMftRecord;
}

std::optional<NtfsCopy> ReadNtfsCopy(disk::SectorReader& reader, std::uint64_t lba,
                                     std::string& problem) {
    Sector sector{};
    std::string readError;
    // A sector past the end leaves `problem` untouched, so a read error from an earlier place is
    // kept.
    if (!ReadSector(reader, lba, sector, readError)) {
        if (!readError.empty()) {
            problem = readError;
        }
        return std::nullopt;
    }
    const std::optional<NtfsBootSector> b = ParseNtfsBootSector(sector);
    if (!b || !b->signature || !b->ntfsText ||
        !IsValidNtfsSectorsPerCluster(b->sectorsPerCluster)) {
        return std::nullopt;
    }
    const std::uint64_t recordSectors = SectorsPerMftRecord(*b);
    // A record size outside these four values makes the copy unusable, as though the boot sector
    // had not parsed.
    if (recordSectors != 2 && recordSectors != 4 && recordSectors != 6 && recordSectors != 8) {
        return std::nullopt;
    }
    return NtfsCopy{lba, *b, static_cast<std::uint32_t>(recordSectors)};
}

// The sector of cluster `cluster` when it begins with "FILE"; 0 otherwise.
std::uint64_t CheckedRecordSector(disk::SectorReader& reader, std::uint64_t start,
                                  std::uint64_t cluster, std::uint32_t sectorsPerCluster,
                                  std::string& problem) {
    const std::uint64_t end = reader.sectorCount();
    // A damaged cluster number must not wrap around into some other sector.
    if (start >= end || cluster > (end - start) / sectorsPerCluster) {
        return 0;
    }
    const std::uint64_t lba = start + cluster * sectorsPerCluster;
    Sector sector{};
    std::string readError;
    if (!ReadSector(reader, lba, sector, readError)) {
        if (!readError.empty()) {
            problem = readError;
        }
        return 0;
    }
    // A sector that reads but does not begin with "FILE" also yields 0, so 0 means "no record
    // here" to the caller.
    return base::LeReader(sector).hasText(0, "FILE") ? lba : 0;
}

bool ComputeNtfs(disk::SectorReader& reader, PartitionParams& params, Failure fail) {
    const std::uint64_t start = params.startSector;
    const std::uint64_t end = params.endSector;
    // The backup boot sector is the partition's last sector. An MBR entry's end is the sector
    // after the partition and a GPT entry's end its last sector, so both are tried.
    std::vector<std::uint64_t> places = {start};
    // Example: start 2048 and end 4096 give places 2048, 4095 and 4096. With end 2049 only 2048
    // and 2049 are tried, and with end 0 only the start is tried.
    if (end >= 1 && end - 1 > start) {
        places.push_back(end - 1);
    }
    if (end > start) {
        places.push_back(end);
    }
    std::string problem;
    std::vector<NtfsCopy> copies;
    for (const std::uint64_t lba : places) {
        if (auto copy = ReadNtfsCopy(reader, lba, problem)) {
            copies.push_back(*copy);
        }
    }
    if (copies.empty()) {
        return fail("no sound NTFS boot sector" + At(start) + " nor a backup" +
                    (end > start
                         ? " at sector " + std::to_string(end - 1) + " or " + std::to_string(end)
                         : std::string()) +
                    (problem.empty() ? "" : " (" + problem + ")"));
    }
    std::uint64_t mft = 0;
    std::uint64_t mirr = 0;
    for (const NtfsCopy& copy : copies) {
        // Each record sector comes from the first copy whose cluster number holds a file record; a
        // later copy only fills in a sector an earlier one could not.
        if (mft == 0) {
            mft = CheckedRecordSector(reader, start, copy.boot.mftCluster,
                                      copy.boot.sectorsPerCluster, problem);
        }
        if (mirr == 0) {
            mirr = CheckedRecordSector(reader, start, copy.boot.mftMirrCluster,
                                       copy.boot.sectorsPerCluster, problem);
        }
    }
    if (mft == 0 && mirr == 0) {
        return fail("neither the $MFT nor the $MFTMirr cluster of the boot sector" + At(start) +
                    " holds a file record" + (problem.empty() ? "" : " (" + problem + ")"));
    }
    // The geometry comes from the first copy in `places` order (the primary whenever it parsed),
    // even when a record sector came from a backup.
    const NtfsCopy& used = copies.front();
    NtfsParams& n = params.ntfs;
    n.sectorsPerCluster = used.boot.sectorsPerCluster;
    n.cluster0Sector = start;
    n.mftSector = mft;
    n.mftMirrSector = mirr;
    n.sectorsPerMftRecord = used.sectorsPerMftRecord;
    // This size is not range-checked the way the MFT record size is.
    n.sectorsPerIndexRecord =
        used.boot.clustersPerIndexRecord == kNtfsIndexRecord4096
            ? 8
            : std::uint64_t{used.boot.sectorsPerCluster} * used.boot.clustersPerIndexRecord;
    return true;
}

}  // namespace

bool ComputePartitionParams(disk::SectorReader& reader, PartitionParams& params, std::string* why) {
    Failure fail(why);
    // Cleared first, so geometry from an earlier partition or from the other file system kind is
    // never left behind when this call fails or fills only one of the two.
    params.fat = {};
    params.ntfs = {};
    switch (params.fileSystem) {
        case FileSystem::Fat16:
        case FileSystem::Fat32:
            return ComputeFat(reader, params, fail);
        case FileSystem::Ntfs:
            return ComputeNtfs(reader, params, fail);
        // Unknown leaves the switch and falls through to the failure below.
        case FileSystem::Unknown:
            break;
    }
    return fail("the partition has no FAT16, FAT32 or NTFS file system to compute");
}

}  // namespace engine::partition
