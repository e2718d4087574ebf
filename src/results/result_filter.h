#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/scan_observer.h"
#include "results/folder_list.h"
#include "results/results_tree.h"

namespace engine::results {

enum class DeletedFilter : std::uint8_t { Any, DeletedOnly, LiveOnly };

// One moment in two forms, because the file systems keep times differently: NTFS in UTC, FAT as
// the wall clock of the machine that wrote the entry. Both count seconds since 1970-01-01.
struct TimeBound {
    std::int64_t utc = 0;
    std::int64_t wall = 0;  // the same moment on the local wall clock, read as if it were UTC
};

// What the user wants to see of the results. Files are judged; folders are kept when a file
// below them matches. Empty criteria match everything.
struct ResultFilter {
    std::vector<std::string> names;        // wildcard patterns for the file name; any may match
    std::string path;                      // wildcard pattern for "Root/a/b.txt" or a folder above
    std::vector<std::string> extensions;   // lower case, without the dot
    std::optional<std::uint64_t> minSize;  // inclusive
    std::optional<std::uint64_t> maxSize;  // inclusive
    std::optional<TimeBound> modifiedAfter;   // from this moment on
    std::optional<TimeBound> modifiedBefore;  // up to, not including, this moment
    DeletedFilter deleted = DeletedFilter::Any;

    bool active() const;
};

// `*` any run of characters ("/" included), `?` any one character; ASCII letters match either
// case. Multi-byte UTF-8 characters count as one character for `?`.
bool WildcardMatches(std::string_view pattern, std::string_view text);

// The extensions of a comma-separated type list, lower case: each item an extension (".jpg"
// or "jpg") or one of the groups "pictures", "documents", "audio", "video", "archives". False,
// with the offending item in `bad`, for an empty item.
bool AddTypeList(std::string_view list, std::vector<std::string>& extensions, std::string& bad);

// The extensions a group name stands for; empty for a name that is no group.
std::vector<std::string_view> TypeGroup(std::string_view group);

// A listed time as seconds since 1970 (UTC for NTFS FILETIMEs, wall clock for FAT's packed DOS
// date and time); nullopt when the time is unset or impossible.
std::optional<std::int64_t> ListedTimeSeconds(std::uint64_t time, FolderTimes times);

// Whether the file row `row` at `path` ("Root/.../name") passes `filter`.
bool FileMatches(const ResultFilter& filter, const ListRow& row, std::string_view path,
                 FolderTimes times);

// "Root/a/b" for a folder of the tree, names as stored.
std::string TreePath(const ResultsTree& tree, TreeItem item);

using FolderLister = std::function<FolderListing(TreeItem)>;

// How many files match below each folder, after listing every folder once.
struct FilterCounts {
    std::vector<std::uint64_t> matches;  // by tree item: matching files in it and below
    std::vector<bool> listed;            // by tree item: the folder was listed
    std::uint64_t foldersListed = 0;
    std::uint64_t foldersTotal = 0;
    std::uint64_t unreadable = 0;  // records or sectors the listings could not read
    std::string firstReadError;
    bool stopped = false;  // the counts cover the folders listed before the stop only

    std::uint64_t matchesBelow(TreeItem item) const {
        return item < matches.size() ? matches[item] : 0;
    }
    // "Root" and "QVK_Miscellaneous" always; any other folder with a match below it.
    bool shows(const ResultsTree& tree, TreeItem item) const;
};

// Lists every folder of `tree` once, depth first from "Root", and counts the files that pass
// `filter`. Progress is folders listed of the folders in the tree; `stop` is tested between
// folders, so each folder counted was listed whole. Memory: one count per tree item.
FilterCounts CountMatches(ResultsTree& tree, const FolderLister& lister, const ResultFilter& filter,
                          FolderTimes times, ScanObserver* observer, std::stop_token stop = {});

// `listing` of `folder` with only the subfolders `counts` shows and the files that pass
// `filter`; the folder and file counts follow.
FolderListing NarrowListing(FolderListing listing, const ResultsTree& tree, TreeItem folder,
                            const FilterCounts& counts, const ResultFilter& filter,
                            FolderTimes times);

}  // namespace engine::results
