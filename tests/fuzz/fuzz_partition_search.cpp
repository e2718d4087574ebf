// Any image (see sparse_image.h, after one byte of choices) searched for lost partitions as a
// disk (Standard or Advanced mode, the automatic start included) and as a logical drive: every
// sector with the boot signature tested as FAT32, FAT16 and NTFS boot sector in both orders,
// backups told from primaries by reading around them, and each find's geometry computed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "partition/boot_sector_finds.h"
#include "partition/partition_params.h"
#include "partition/partition_search.h"
#include "partition/partition_table.h"
#include "sparse_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 20)) {
        return 0;
    }
    using namespace engine::partition;
    const std::uint8_t choice = data[0];
    // Advanced mode reads every sector: a smaller disk keeps the runs quick.
    fuzz::SparseReader reader(data + 1, size - 1, std::uint64_t{1} << 15);
    PartitionSearchObserver observer;

    PartitionTable table;
    if ((choice & 4) != 0) {
        table = ListDiskPartitions(reader, 0, reader.sectorCount(), 512).table;
    }
    DiskSearchRequest disk;
    disk.mode = (choice & 1) != 0 ? DiskSearchMode::Advanced : DiskSearchMode::Standard;
    disk.geometry = {choice % 7u, 16u + choice % 240u, (choice & 8) != 0 ? 63u : 32u};
    disk.totalSectors = reader.sectorCount();
    disk.automatic = (choice & 2) != 0;
    if ((choice & 16) != 0) {
        disk.selectedRange = SectorRange{choice, reader.sectorCount()};
    }
    const DiskSearchResult found = SearchDiskPartitions(reader, disk, table, observer);
    for (const PartitionEntry& entry : found.finds) {
        PartitionParams params;
        params.fileSystem = entry.fileSystem;
        params.startSector = entry.startSector;
        params.endSector = entry.endSector;
        ComputePartitionParams(reader, params);
    }

    DriveSearchRequest drive;
    drive.devicePath = "fuzz-drive";
    if ((choice & 32) != 0) {
        drive.endSector = reader.sectorCount() / 2;
    }
    std::vector<FoundPartitionRow> rows;
    SearchDrivePartitions(reader, drive, rows, observer);
    return 0;
}
