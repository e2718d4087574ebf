#pragma once

#include <cstdint>
#include <functional>

#include "ntfs/mft_record.h"
#include "results/file_table.h"
#include "results/results_tree.h"

namespace engine::ntfs {

// What a scan remembers of a record, 4 bytes each: enough to tell later whether a parent
// reference still names the record it was written for. 0 stands for no sound record.
inline constexpr std::uint32_t kSeenValid = 1u << 31;
inline constexpr std::uint32_t kSeenInUse = 1u << 30;

inline std::uint32_t SeenOf(const RecordHeader& header) {
    return kSeenValid | ((header.state & 1) != 0 ? kSeenInUse : 0) | header.sequence;
}

// Whether a parent reference still names the record remembered as `seen`. Freeing a record
// raises its sequence number by one (0 is skipped when it wraps); a record in use with another
// number, or freed more than once since, has been reused for something else. A reference
// without a sequence number (older volumes) is taken at its word.
bool ReferenceStillNames(std::uint32_t seen, const FileReference& parent);

// The file table row of a file's record at `sector`: its number, where its name says its
// parent is (a parent number past the 32 bits of a key is no findable folder), and whether it
// is deleted.
results::FileRow NtfsFileRow(std::uint64_t sector, std::uint32_t number,
                             const FileReference& parent, bool deleted);

// Points every file of `files` whose parent is not a placed folder (nor `rootKey`), or which
// `parentGone` rejects (its parent record reused since), at "QVK_Miscellaneous", which
// `miscellaneous` makes when it is first needed.
void PlaceOrphanFiles(const results::ResultsTree& tree, results::FileTable& files,
                      std::uint32_t rootKey,
                      const std::function<bool(const results::FileRow&)>& parentGone,
                      const std::function<results::TreeItem()>& miscellaneous);

}  // namespace engine::ntfs
