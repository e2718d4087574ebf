#pragma once

#include <stop_token>
#include <vector>

#include "disk/sector_reader.h"
#include "fat/fat_volume.h"
#include "fat/folder_entries.h"
#include "results/folder_list.h"
#include "results/pending_folders.h"
#include "results/results_tree.h"

namespace engine::fat {

// Renames the child folders of `folder` from the folder entries `entries` read from it: each
// valid folder entry names the child whose key is the entry's first cluster, and a deleted
// entry marks that child deleted.
void NameChildFolders(results::ResultsTree& tree, results::TreeItem folder,
                      const FolderEntries& entries, bool fat32);

// Names the rows of folders directly under the root (but "QVK_Miscellaneous") from the entries
// of `volume`'s root folder, marking those whose entry is deleted.
void NameRootFolderRows(disk::SectorReader& reader, const FatVolume& volume,
                        std::vector<results::PendingFolder>& rows);

// Appends a row for each file of the folder entries `entries` (of the folder whose key is
// `key`), as ListFatFolder lists them; each row's volume is `volumeKey`.
void AppendFatFileRows(const FolderEntries& entries, std::uint32_t key, disk::SectorReader& reader,
                       const FatVolume& volume, std::uint64_t volumeKey,
                       results::FolderListing& listing, std::stop_token stop = {});

// Lists folder `folder` of a FAT volume: its child folders (renamed from its entries first),
// then its files as its entries give them: long name preferred, size, DOS date and time, first
// cluster (`self`) and short name. "QVK_Miscellaneous" lists no files. Entries that are not
// files (".", "..", long-name pieces, folders, the volume label) and invalid short names are
// left out.
results::FolderListing ListFatFolder(results::ResultsTree& tree, results::TreeItem folder,
                                     disk::SectorReader& reader, const FatVolume& volume,
                                     std::stop_token stop = {});

}  // namespace engine::fat
