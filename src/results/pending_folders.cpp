/*
 * Moves folders found by a scan into the results tree once their parents exist there.
 * ResolveOrphans points every row whose parent could never be placed at MiscellaneousKey.
 * PlacePendingFolders then puts rows under Root, walks the tree's folder node list as it grows to
 * put each row under its parent, and breaks leftover parent cycles through the miscellaneous
 * folder. Both act on the same rows vector and on this volume's folders only.
 */
#include "results/pending_folders.h"

#include <algorithm>

namespace engine::results {

void ResolveOrphans(const ResultsTree& tree, std::vector<PendingFolder>& rows,
                    std::uint32_t rootKey,
                    const std::function<bool(const PendingFolder&)>& parentGone,
                    std::uint64_t volume) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const PendingFolder& a, const PendingFolder& b) { return a.key < b.key; });
    // This binary search is valid because rows were just sorted by key.
    const auto rowHas = [&rows](std::uint32_t key) {
        const auto at = std::partition_point(
            rows.begin(), rows.end(), [key](const PendingFolder& row) { return row.key < key; });
        return at != rows.end() && at->key == key;
    };
    for (PendingFolder& row : rows) {
        if (row.parent == rootKey || row.parent == MiscellaneousKey) {
            continue;
        }
        // A parent counts if this volume's tree has it or another pending row is it; parentGone is
        // asked only when one was given, and only about such known parents.
        const bool known = tree.findKey(row.parent, volume) != 0 || rowHas(row.parent);
        if (!known || (parentGone && parentGone(row))) {
            row.parent = MiscellaneousKey;
        }
    }
}

void PlacePendingFolders(ResultsTree& tree, std::vector<PendingFolder>& rows, std::uint32_t rootKey,
                         const std::function<TreeItem()>& miscellaneous, std::uint64_t volume) {
    // Sorted by parent so each parent's rows lie together for the partition_point below.
    std::stable_sort(rows.begin(), rows.end(), [](const PendingFolder& a, const PendingFolder& b) {
        return a.parent < b.parent;
    });
    std::size_t remaining = rows.size();
    // Each placement appends a folder to the node list, which the walk below then reaches too; the
    // shared miscellaneous folder gets further value 0.
    const auto place = [&](PendingFolder& row, TreeItem under, std::uint32_t parentKey) {
        tree.AddFolderItem(under, std::move(row.name), row.key, row.firstTimeStamp,
                           row.secondTimeStamp, parentKey, row.deleted ? kFolderDeleted : 0,
                           row.key == MiscellaneousKey ? 0 : volume);
        row.placed = true;
        --remaining;
    };
    for (PendingFolder& row : rows) {
        if (row.parent == rootKey && row.key != rootKey) {
            place(row, tree.ensureRoot(), rootKey);
        } else if (row.parent == rootKey) {
            row.placed = true;  // the root folder's own record: "Root" stands for it
            --remaining;
        }
    }
    tree.expand(tree.root());
    if (remaining > 0) {
        miscellaneous();
    }

    std::size_t index = 0;
    while (remaining > 0) {
        // Fetched afresh every turn, since placing rows appends to the list.
        const auto& list = tree.folderNodeList();
        if (index < list.size()) {
            const std::uint32_t key = list[index].key;
            const TreeItem item = list[index].treeItem;
            // Another volume's folder of the same key is no parent of these rows.
            const bool ours = list[index].furtherValue == volume || key == MiscellaneousKey;
            // The same key and volume right after itself would find only rows already placed.
            const bool sameAsBefore = index > 0 && list[index - 1].key == key &&
                                      list[index - 1].furtherValue == list[index].furtherValue;
            ++index;
            if (!ours || sameAsBefore) {
                continue;
            }
            auto first =
                std::partition_point(rows.begin(), rows.end(),
                                     [key](const PendingFolder& row) { return row.parent < key; });
            for (; first != rows.end() && first->parent == key; ++first) {
                if (!first->placed) {
                    place(*first, item, key);
                }
            }
            continue;
        }
        // The list is used up with rows left, so they point at each other, e.g. A under B and B
        // under A. A goes under the miscellaneous folder, which appends A to the list, so the walk
        // resumes and places B under A.
        for (PendingFolder& row : rows) {
            if (!row.placed) {
                place(row, miscellaneous(), MiscellaneousKey);
                break;
            }
        }
    }
    rows.clear();
    rows.shrink_to_fit();
}

}  // namespace engine::results
