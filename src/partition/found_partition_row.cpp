/*
 * Turns a volume met by a search into a row of the found-partitions table and formats its columns.
 * NTFS geometry is copied from the boot sector, while FAT geometry is recomputed through
 * FatParamsOfBootSector. Rows are tied to a drive by the key DriveKey builds, which RowsOfDrive
 * filters on. FileSystemOfFoundName maps a stored name back by substring.
 */
#include "partition/found_partition_row.h"

#include "base/format_size.h"
#include "partition/partition_params.h"

namespace engine::partition {
namespace {

constexpr std::uint32_t kNtfsIndexRecord4096 = 0xF4;

std::string Text(std::uint64_t value) {
    return std::to_string(value);
}

}  // namespace

std::string DriveKey(const std::string& devicePath) {
    // RowsOfDrive compares this text exactly, so the same device path must be passed each time.
    return "Log|" + devicePath + "|";
}

std::string FoundPartitionRow::recognisedName() const {
    return "Recognised" + std::to_string(number);
}

std::string FoundPartitionRow::sizeText() const {
    return base::Trim(base::FormatSize(sectors * disk::kSectorSize));
}

std::string FoundPartitionRow::nodeLabel() const {
    return recognisedName() + " - " + sizeText() + " - " + std::string(FileSystemName(fileSystem));
}

std::array<std::string, 16> FoundPartitionRow::columns() const {
    std::array<std::string, 16> c;
    c[0] = driveKey;
    c[1] = recognisedName();
    c[2] = std::string(FileSystemName(fileSystem));
    c[3] = Text(startSector);
    c[4] = Text(endSector);
    c[5] = sizeText();
    // NTFS and FAT rows share columns 6 to 11 with different meanings; columns 12 and 13 are
    // filled only for FAT.
    if (fileSystem == FileSystem::Ntfs) {
        c[6] = Text(ntfs.sectorsPerCluster);
        c[7] = Text(ntfs.sectorsPerIndexRecord);
        c[8] = Text(ntfs.sectorsPerMftRecord);
        c[9] = Text(ntfs.sectorCount);
        c[10] = Text(ntfs.mftCluster);
        c[11] = Text(ntfs.mftMirrCluster);
    } else {
        c[6] = Text(fat.sectorsPerFat);
        c[7] = Text(fat.sectorsPerCluster);
        c[8] = Text(fat.rootSectors);
        c[9] = Text(fat.rootStart);
        c[10] = Text(fat.reservedSectors);
        c[11] = Text(fat.cluster0Sector);
        c[12] = Text(fat.firstFatSector);
        c[13] = Text(fat.secondFatSector);
    }
    // Column 14 is the count the row was made with, which can differ from the boot sector's own
    // count.
    c[14] = Text(sectors);
    return c;
}

FoundPartitionRow MakeFoundPartitionRow(const FoundVolume& volume, const std::string& driveKey,
                                        std::uint32_t number, std::uint64_t sectors) {
    FoundPartitionRow row;
    row.driveKey = driveKey;
    row.number = number;
    row.fileSystem = volume.fileSystem;
    row.startSector = volume.startSector;
    row.sectors = sectors;
    // The size comes from the caller's `sectors`, not from volume.sectors, and the end is one past
    // the last sector: start 2048 with 4096 sectors ends at 6144.
    row.endSector = volume.startSector + sectors;
    if (volume.fileSystem == FileSystem::Ntfs) {
        const NtfsBootSector& b = volume.ntfs;
        row.ntfs.sectorsPerCluster = b.sectorsPerCluster;
        // The 0xF4 form means 4096 bytes, that is 8 sectors of 512; any other value is a cluster
        // count multiplied out, so 8 sectors per cluster times 1 cluster also gives 8.
        row.ntfs.sectorsPerIndexRecord =
            b.clustersPerIndexRecord == kNtfsIndexRecord4096
                ? 8
                : std::uint64_t{b.sectorsPerCluster} * b.clustersPerIndexRecord;
        row.ntfs.sectorCount = sectors;
        row.ntfs.mftCluster = b.mftCluster;
        row.ntfs.mftMirrCluster = b.mftMirrCluster;
        return row;
    }
    // ExamineBootSector let through only boot sectors whose geometry can be placed.
    const std::optional<FatParams> p =
        FatParamsOfBootSector(volume.fat, volume.startSector, volume.fileSystem);
    // When no parameters come back, the FAT fields stay as the row was default-constructed.
    if (p) {
        row.fat.sectorsPerFat = p->sectorsPerFat;
        row.fat.sectorsPerCluster = p->sectorsPerCluster;
        row.fat.rootSectors = p->rootSectors;
        row.fat.rootStart = p->rootStart;
        row.fat.reservedSectors = p->reservedSectors;
        row.fat.cluster0Sector = p->cluster0Sector;
        row.fat.firstFatSector = p->firstFatSector;
        row.fat.secondFatSector = p->secondFatSector;
    }
    return row;
}

std::vector<FoundPartitionRow> RowsOfDrive(const std::vector<FoundPartitionRow>& rows,
                                           const std::string& driveKey) {
    std::vector<FoundPartitionRow> out;
    for (const FoundPartitionRow& row : rows) {
        if (row.driveKey == driveKey) {
            out.push_back(row);
        }
    }
    return out;
}

FileSystem FileSystemOfFoundName(const std::string& name) {
    const auto has = [&](const char* text) { return name.find(text) != std::string::npos; };
    // A bare "FAT" counts as FAT16. FAT16 is tested before FAT32 and NTFS, so a name holding
    // several of these texts takes the first match.
    if (has("FAT16") || name == "FAT") {
        return FileSystem::Fat16;
    }
    if (has("FAT32")) {
        return FileSystem::Fat32;
    }
    return has("NTFS") ? FileSystem::Ntfs : FileSystem::Unknown;
}

}  // namespace engine::partition
