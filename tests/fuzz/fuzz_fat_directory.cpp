// Any bytes as the sectors of a small FAT volume: every 32-byte entry parsed, its short name
// tested and shown, its long name gathered from the entries before it (across sector ends), a
// folder's child names and file rows, the chain of a cluster through both FATs, where a file's
// data lies, and the geometry rebuilt from folder clusters. Nothing may read outside the
// entries or the volume, and no chain may run on.
//
// Input: 8 bytes of choices, then the volume's sectors (at most 128).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/scan_observer.h"
#include "disk/sector_reader.h"
#include "fat/directory_entry.h"
#include "fat/fat_chain.h"
#include "fat/fat_folder_listing.h"
#include "fat/fat_volume.h"
#include "fat/folder_entries.h"
#include "partition/partition_params.h"
#include "results/folder_list.h"

namespace {

using namespace engine;

// A geometry from the choice bytes when the boot sector gives none: sound values only, as
// every caller of the volume functions has them from a checked boot sector or folder pair.
partition::FatParams ChosenParams(const std::uint8_t* choice, bool fat32) {
    partition::FatParams params;
    params.sectorsPerCluster = 1u << (choice[0] % 4);
    params.reservedSectors = 1 + choice[1] % 4;
    params.sectorsPerFat = 1 + choice[2] % 4;
    params.fatCount = static_cast<std::uint8_t>(1 + choice[3] % 2);
    params.firstFatSector = params.reservedSectors;
    params.secondFatSector =
        params.fatCount == 2 ? params.firstFatSector + params.sectorsPerFat : params.firstFatSector;
    const std::uint64_t afterFats =
        params.firstFatSector + std::uint64_t{params.fatCount} * params.sectorsPerFat;
    params.rootSectors = fat32 ? 0 : 1 + choice[4] % 4;
    params.rootStart = fat32 ? 2 : afterFats;
    const std::uint64_t dataStart = afterFats + params.rootSectors;
    params.cluster0Sector = dataStart - 2 * std::uint64_t{params.sectorsPerCluster};
    params.media = 0xF8;
    return params;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kChoices = 8;
    if (size < kChoices || size - kChoices > 128 * disk::kSectorSize) {
        return 0;
    }
    const std::uint8_t* choice = data;
    const bool fat32 = (choice[5] & 1) != 0;
    const bool deleted = (choice[5] & 2) != 0;
    std::vector<std::byte> bytes(reinterpret_cast<const std::byte*>(data + kChoices),
                                 reinterpret_cast<const std::byte*>(data + size));

    // The bytes as one folder's entries, in chain order.
    const std::span<const std::byte> entries(bytes);
    const std::size_t entryCount = entries.size() / fat::kDirEntrySize;
    for (std::size_t i = 0; i < entryCount; ++i) {
        const auto entry = fat::ParseDirEntry(entries.subspan(i * fat::kDirEntrySize), fat32);
        if (!entry) {
            abort();
        }
        const std::string shortName = fat::ShortNameBytes(*entry);
        fat::IsValidShortName(shortName);
        fat::Cp437ToUtf8(shortName);
        fat::ReadLongName(entries, i, fat32);
        fat::DisplayName(entries, i, *entry, fat32);
        entry->isDot();
        entry->isDotDot();
    }
    fat::FolderStartCluster(entries.first(std::min<std::size_t>(entries.size(), 512)), fat32);

    std::vector<std::byte> image(bytes);
    image.resize((image.size() + disk::kSectorSize - 1) / disk::kSectorSize * disk::kSectorSize +
                 disk::kSectorSize);
    disk::MemoryReader reader(image);
    const std::uint64_t sectors = reader.sectorCount();

    fat::FolderEntries folder;
    folder.bytes = image;
    folder.readable.assign(sectors, true);
    if (sectors > 1) {
        folder.readable[choice[6] % sectors] = false;
    }
    fat::ChildFolderNames(folder, fat32);

    partition::PartitionParams whole;
    whole.fileSystem = fat32 ? partition::FileSystem::Fat32 : partition::FileSystem::Fat16;
    whole.startSector = 0;
    whole.endSector = sectors;
    const partition::FatParams params =
        partition::ComputePartitionParams(reader, whole) ? whole.fat : ChosenParams(choice, fat32);
    // The partition may claim more than the source holds.
    const std::uint64_t partitionEnd = sectors + (choice[7] & 0x0F) * 64;
    const fat::FatVolume volume = fat::MakeFatVolume(fat32, 0, partitionEnd, params, sectors);

    const std::uint32_t first = choice[6] % (volume.clusterCount + 4);
    const std::uint64_t fileSize = std::uint64_t{choice[7]} * 300;
    fat::FatChain(reader, volume, first, fat::FatCopy::First, 1u << 16);
    fat::FatChain(reader, volume, first, fat::FatCopy::Second, 1u << 16);
    fat::LocateFileData(reader, volume, first, fileSize, deleted);
    fat::LocateFileData(reader, volume, first, std::uint64_t{1} << 40, deleted);
    fat::ListedFileSize(reader, volume, first, std::uint64_t{1} << 40, deleted);

    const fat::FolderEntries read = fat::ReadFolderEntries(reader, volume, first);
    fat::ChildFolderNames(read, fat32);
    results::FolderListing listing;
    fat::AppendFatFileRows(read, first, reader, volume, 0, listing);
    const fat::FolderEntries root = fat::ReadFolderEntries(reader, volume, fat::kFatRootKey);
    fat::AppendFatFileRows(root, fat::kFatRootKey, reader, volume, 0, listing);

    ScanObserver observer;
    fat::FindFatGeometry(reader, 0, sectors, fat32, observer, {}, 8);
    return 0;
}
