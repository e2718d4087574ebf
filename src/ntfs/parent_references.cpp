/*
 * Decides from a 4-byte remembered record state whether a file's parent reference still holds,
 * builds NTFS file-table rows, and moves rows whose parent is unplaced or reused under the
 * miscellaneous folder.
 */
#include "ntfs/parent_references.h"

namespace engine::ntfs {

bool ReferenceStillNames(std::uint32_t seen, const FileReference& parent) {
    if ((seen & kSeenValid) == 0) {
        return false;
    }
    // The low 16 bits of `seen` hold the sequence number SeenOf stored; bits 30 and 31 are the
    // flags.
    const auto sequence = static_cast<std::uint16_t>(seen & 0xFFFF);
    if (parent.sequence == 0 || sequence == parent.sequence) {
        return true;
    }
    if ((seen & kSeenInUse) != 0) {
        return false;
    }
    // A freed record may differ only by one free: a reference with sequence 4 matches a freed
    // record at 5, and a reference at 0xFFFF wraps to 0, which is skipped to 1.
    std::uint16_t freed = static_cast<std::uint16_t>(parent.sequence + 1);
    if (freed == 0) {
        freed = 1;
    }
    return sequence == freed;
}

void PlaceOrphanFiles(const results::ResultsTree& tree, results::FileTable& files,
                      std::uint32_t rootKey,
                      const std::function<bool(const results::FileRow&)>& parentGone,
                      const std::function<results::TreeItem()>& miscellaneous) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        const results::FileRow& row = files.row(i);
        // Rows already pointed there still call `miscellaneous`, so the folder exists before they
        // are listed.
        if (row.parentKey == results::MiscellaneousKey) {
            miscellaneous();
            continue;
        }
        const bool placed = row.parentKey == rootKey || tree.findKey(row.parentKey) != 0;
        if (!placed || (parentGone && parentGone(row))) {
            files.setParentKey(i, results::MiscellaneousKey);
            miscellaneous();
        }
    }
}

results::FileRow NtfsFileRow(std::uint64_t sector, std::uint32_t number,
                             const FileReference& parent, bool deleted) {
    results::FileRow row;
    row.location = sector;
    row.recordNumber = number;
    // A record number at or above the key value becomes the key itself rather than being cut to 32
    // bits, where it could land on another folder's key.
    row.parentKey = parent.record >= results::MiscellaneousKey
                        ? results::MiscellaneousKey
                        : static_cast<std::uint32_t>(parent.record);
    row.parentSequence = parent.sequence;
    row.kind = results::LocationKind::NtfsRecord;
    row.flags = deleted ? results::kFileDeleted : 0;
    return row;
}

}  // namespace engine::ntfs
