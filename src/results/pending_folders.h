#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "results/results_tree.h"

namespace engine::results {

// A folder found by a scan that waits to be put into the results tree under its parent.
struct PendingFolder {
    std::string name;
    std::uint32_t key = 0;
    std::uint32_t parent = 0;
    std::uint64_t firstTimeStamp = 0;
    std::uint64_t secondTimeStamp = 0;
    std::uint16_t parentSequence = 0;  // NTFS: sequence half of the parent reference
    bool deleted = false;
    bool placed = false;
};

// Points every row whose parent will never be placed at MiscellaneousKey: a parent that is
// neither `rootKey`, a folder of `tree`, nor another row, or one that `parentGone` rejects (a
// record reused since). Leaves `rows` sorted by key. The rows belong to volume `volume` (the
// further value of their folders): only that volume's folders of the tree count as parents.
void ResolveOrphans(const ResultsTree& tree, std::vector<PendingFolder>& rows,
                    std::uint32_t rootKey,
                    const std::function<bool(const PendingFolder&)>& parentGone = {},
                    std::uint64_t volume = 0);

// Puts `rows` into the tree: those whose parent is `rootKey` under "Root", then, walking the
// folder node list (folders appended on the way included), every row under the folder whose key
// is its parent. Rows left over point at each other in a cycle of parent links: the cycle is
// broken at its first row, which goes under the folder `miscellaneous` gives; the rest of the
// cycle then follows below it, so the walk always ends and every row is placed. `rows` is
// emptied. The rows become folders of volume `volume` (their further value) and go only under
// that volume's folders, or under "QVK_Miscellaneous", which all volumes share.
void PlacePendingFolders(ResultsTree& tree, std::vector<PendingFolder>& rows, std::uint32_t rootKey,
                         const std::function<TreeItem()>& miscellaneous, std::uint64_t volume = 0);

}  // namespace engine::results
