#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "disk/sector_reader.h"
#include "fat/directory_entry.h"
#include "fat/fat_volume.h"

namespace engine::fat {

// The entries of one folder, its sectors in the order of its chain.
struct FolderEntries {
    std::vector<std::byte> bytes;
    std::vector<bool> readable;  // per sector: false where the sector could not be read
    std::uint64_t unreadableSectors = 0;
    std::string firstReadError;

    std::size_t entryCount() const { return bytes.size() / kDirEntrySize; }
};

// Key of the root folder on FAT: the parent cluster that folders directly under it name.
inline constexpr std::uint32_t kFatRootKey = 0;

// Reads the entries of the folder whose first cluster is `cluster`, along its chain through the
// first FAT; `kFatRootKey` reads the root folder (FAT16: its fixed sectors; FAT32: the chain of
// its cluster). Reading ends with the cluster that holds the end of the folder, and a folder is
// never read beyond the 65536 entries a FAT folder can hold, whatever its chain says.
FolderEntries ReadFolderEntries(disk::SectorReader& reader, const FatVolume& volume,
                                std::uint32_t cluster);

// Calls `visit(index, entry)` for every entry up to the end of the folder, skipping the
// entries of unreadable sectors.
template <typename Visit>
void ForEachEntry(const FolderEntries& folder, bool fat32, Visit visit) {
    for (std::size_t i = 0; i < folder.entryCount(); ++i) {
        if (!folder.readable[i / kEntriesPerSector]) {
            continue;
        }
        const auto entry = ParseDirEntry(std::span(folder.bytes).subspan(i * kDirEntrySize), fat32);
        if (entry->endsFolder()) {
            return;
        }
        visit(i, *entry);
    }
}

// The name a folder entry gives to the folder at its first cluster.
struct FolderName {
    std::string name;
    bool deleted = false;
};

// The names the valid folder entries of `folder` give, by first cluster ("." and ".." aside).
// A live entry wins over a deleted one for the same cluster: the cluster was reused by the live
// folder after the deleted one was removed.
std::unordered_map<std::uint32_t, FolderName> ChildFolderNames(const FolderEntries& folder,
                                                               bool fat32);

}  // namespace engine::fat
