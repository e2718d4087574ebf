#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "results/file_table.h"
#include "results/results_tree.h"

namespace engine::results {

// One row of the file list of a folder.
struct ListRow {
    bool isFolder = false;
    bool deleted = false;
    std::string name;
    std::string typeText;  // "FOLDER" for folders, else FileTypeText of the name
    std::uint64_t size = 0;
    // The size the file system records, when it is more than `size`: a damaged size field,
    // shown bounded by what the file's clusters can hold. 0 otherwise.
    std::uint64_t recordedSize = 0;
    std::string dateText;
    std::string timeText;
    // The time shown, unformatted: NTFS a FILETIME, FAT the DOS date << 16 | the DOS time.
    std::uint64_t time = 0;
    // NTFS files: the modification and last-access FILETIMEs of the record (ReadRecordTimes);
    // 0 when the record was not read, as for names a recovery log kept.
    std::uint64_t modified = 0;
    std::uint64_t accessed = 0;
    std::uint64_t self = 0;    // file: sector of its record (NTFS); folder: its key
    std::uint32_t parent = 0;  // parent key
    TreeItem treeItem = 0;     // folders only
    std::string shortName;     // 8.3 name where the file system gives one
    std::size_t fileRow = 0;   // files: index in the file table
    // Deep Search on FAT: the cluster-0 sector of the volume the file's folder lies on.
    std::uint64_t volume = 0;
    // FAT files: the entry's last-write date and time and last-access date (DOS words, local
    // time), which a saved copy is given back.
    std::uint16_t dosDate = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosAccessDate = 0;
};

struct FolderListing {
    std::vector<ListRow> rows;  // folders first, in the order they were found, then the files
    std::uint64_t folders = 0;
    std::uint64_t files = 0;
    bool stopped = false;
    // Records that could not be read: the files are missing from the list until they can.
    std::uint64_t unreadable = 0;
    std::string firstReadError;
};

// "%llu Folders, %llu Files".
std::string CountsText(const FolderListing& listing);

// How folder records keep their times: NTFS a FILETIME in the first time stamp; FAT the DOS
// date word in the first and the DOS time word in the second.
enum class FolderTimes { FileTime, Dos };

// Appends a row for each subfolder of `folder`, in the order they were added. Listing a folder
// marked deleted marks its subfolders deleted.
void AppendFolderRows(ResultsTree& tree, TreeItem folder, FolderTimes times,
                      FolderListing& listing);

}  // namespace engine::results
