/*
 * Formats the folder side of a file list. It builds a row for each subfolder of a tree item,
 * choosing the time text by the file system's time layout, and renders the counts line of a
 * listing.
 */
#include "results/folder_list.h"

#include "platform/local_time.h"
#include "results/date_time_text.h"
#include "results/file_type_text.h"

namespace engine::results {

std::string CountsText(const FolderListing& listing) {
    return std::to_string(listing.folders) + " Folders, " + std::to_string(listing.files) +
           " Files";
}

void AppendFolderRows(ResultsTree& tree, TreeItem folder, FolderTimes times,
                      FolderListing& listing) {
    const RecoveredItem* self = tree.folder(folder);
    // The mark is written into the tree itself, so each subfolder passes it on again when it is
    // listed in turn.
    const bool deleted = self != nullptr && (self->flags & kFolderDeleted) != 0;
    for (TreeItem child = tree.firstChild(folder); child != 0; child = tree.nextSibling(child)) {
        RecoveredItem* sub = tree.folder(child);
        // Children the tree holds no folder record for are left out.
        if (sub == nullptr) {
            continue;
        }
        if (deleted) {
            sub->flags |= kFolderDeleted;
        }
        ListRow row;
        row.isFolder = true;
        row.deleted = (sub->flags & kFolderDeleted) != 0;
        row.name = sub->name;
        row.typeText = "FOLDER";
        // This folder takes its date text from platform::LocalDateText instead of from its first
        // stamp.
        if (sub->key == MiscellaneousKey) {
            row.dateText = platform::LocalDateText("%d-%b-%Y");
            row.timeText = DosTimeText(static_cast<std::uint16_t>(sub->secondTimeStamp));
        } else if (times == FolderTimes::Dos) {
            row.dateText = DosDateText(static_cast<std::uint16_t>(sub->firstTimeStamp));
            row.timeText = DosTimeText(static_cast<std::uint16_t>(sub->secondTimeStamp));
        } else {
            row.dateText = FileTimeDateText(sub->firstTimeStamp);
            row.timeText = FileTimeTimeText(sub->firstTimeStamp);
        }
        row.self = sub->key;
        row.parent = sub->parentKey;
        row.treeItem = child;
        listing.rows.push_back(std::move(row));
        ++listing.folders;
    }
}

}  // namespace engine::results
