/*
 * Lists one FAT folder into a FolderListing. ListFatFolder reads the folder's entries by its key,
 * renames the tree's child folders from those entries, adds the child folder rows, then adds one
 * row per file entry. NameRootFolderRows does the same naming for pending rows directly under the
 * root. AppendFatFileRows tags each file row with a volume key the caller gives (ListFatFolder
 * passes 0). A stop request ends the file rows early and sets listing.stopped.
 */
#include "fat/fat_folder_listing.h"

#include "fat/fat_chain.h"
#include "results/date_time_text.h"
#include "results/file_type_text.h"

namespace engine::fat {

void NameChildFolders(results::ResultsTree& tree, results::TreeItem folder,
                      const FolderEntries& entries, bool fat32) {
    const auto names = ChildFolderNames(entries, fat32);
    // Children are matched by key against the entries' first clusters; a child with no matching
    // entry keeps its current name and flags.
    for (auto child = tree.firstChild(folder); child != 0; child = tree.nextSibling(child)) {
        results::RecoveredItem* sub = tree.folder(child);
        // Items that tree.folder does not return as folders are skipped.
        if (sub == nullptr) {
            continue;
        }
        if (const auto found = names.find(sub->key); found != names.end()) {
            sub->name = found->second.name;
            if (found->second.deleted) {
                sub->flags |= results::kFolderDeleted;
            }
        }
    }
}

void NameRootFolderRows(disk::SectorReader& reader, const FatVolume& volume,
                        std::vector<results::PendingFolder>& rows) {
    const FolderEntries root = ReadFolderEntries(reader, volume, kFatRootKey);
    const auto names = ChildFolderNames(root, volume.fat32);
    for (results::PendingFolder& row : rows) {
        // Rows not under the root stay as they are, and the Miscellaneous row is never renamed,
        // even when a root entry's cluster equals its key.
        if (row.parent != kFatRootKey || row.key == results::MiscellaneousKey) {
            continue;
        }
        if (const auto found = names.find(row.key); found != names.end()) {
            row.name = found->second.name;
            row.deleted = found->second.deleted;
        }
    }
}

void AppendFatFileRows(const FolderEntries& entries, std::uint32_t key, disk::SectorReader& reader,
                       const FatVolume& volume, std::uint64_t volumeKey,
                       results::FolderListing& listing, std::stop_token stop) {
    ForEachEntry(entries, volume.fat32, [&](std::size_t index, const FatDirEntry& entry) {
        // Once stopped, every later entry returns here at once, so a listing already marked
        // stopped gains no file rows.
        if (listing.stopped || stop.stop_requested()) {
            listing.stopped = true;
            return;
        }
        // A volume label is no file, though its entry looks like one.
        if (entry.isLongName() || entry.isFolder() || entry.isVolumeLabel() || entry.isDot() ||
            entry.isDotDot()) {
            return;
        }
        const std::string shortName = ShortNameBytes(entry);
        if (!IsValidShortName(shortName)) {
            return;
        }
        results::ListRow row;
        row.deleted = entry.deleted();
        row.name = DisplayName(entries.bytes, index, entry, volume.fat32);
        row.typeText = results::FileTypeText(row.name);
        // A damaged size field must not promise more than the clusters hold.
        row.size = ListedFileSize(reader, volume, entry.firstCluster, entry.size, entry.deleted());
        // Keeps the entry's size only when the listed size was cut below it (entry says 10000
        // bytes, listed 4096 → recordedSize 10000); otherwise 0.
        row.recordedSize = row.size < entry.size ? entry.size : 0;
        row.dateText = results::DosDateText(entry.date);
        row.timeText = results::DosTimeText(entry.time);
        // Date in the upper 16 bits and time in the lower, so ordering by this value orders by
        // date, then time: date 0x5A21 and time 0x6000 give 0x5A216000.
        row.time = static_cast<std::uint64_t>(entry.date) << 16 | entry.time;
        row.dosDate = entry.date;
        row.dosTime = entry.time;
        row.dosAccessDate = entry.accessDate;
        row.self = entry.firstCluster;
        row.parent = key;
        row.shortName = Cp437ToUtf8(shortName);
        row.volume = volumeKey;
        listing.rows.push_back(std::move(row));
        ++listing.files;
    });
}

results::FolderListing ListFatFolder(results::ResultsTree& tree, results::TreeItem folder,
                                     disk::SectorReader& reader, const FatVolume& volume,
                                     std::stop_token stop) {
    results::FolderListing listing;
    const results::RecoveredItem* self = tree.folder(folder);
    // A folder with no tree folder item is read as the root.
    const std::uint32_t key = self != nullptr ? self->key : kFatRootKey;
    // Lists only its child folder rows, without reading any entries.
    if (key == results::MiscellaneousKey) {
        results::AppendFolderRows(tree, folder, results::FolderTimes::Dos, listing);
        return listing;
    }
    const FolderEntries entries = ReadFolderEntries(reader, volume, key);
    listing.unreadable = entries.unreadableSectors;
    listing.firstReadError = entries.firstReadError;
    // Renaming runs before AppendFolderRows so the folder rows carry the names from the entries.
    if (tree.hasChildren(folder)) {
        NameChildFolders(tree, folder, entries, volume.fat32);
    }
    results::AppendFolderRows(tree, folder, results::FolderTimes::Dos, listing);
    AppendFatFileRows(entries, key, reader, volume, 0, listing, std::move(stop));
    return listing;
}

}  // namespace engine::fat
