// Lists the folders of a search's results and locates their files, as a user browsing and
// saving everything would, up to a cap per input so one input cannot take minutes.
#pragma once

#include <cstddef>
#include <vector>

#include "results/file_table.h"
#include "results/results_tree.h"
#include "session/save_selection.h"
#include "session/search_session.h"

namespace fuzz {

inline constexpr std::size_t kMaxFoldersListed = 64;
inline constexpr std::size_t kMaxFilesLocated = 256;

inline void ListAndLocateAll(const engine::session::BasicSearchSession& session,
                             const engine::partition::PartitionParams& params,
                             engine::disk::SectorReader& reader, engine::results::ResultsTree& tree,
                             engine::results::FileTable& files) {
    using engine::results::TreeItem;
    auto locator = engine::session::MakeFileLocator(session, params, reader, files);
    std::vector<TreeItem> pending;
    if (tree.root() != 0) {
        pending.push_back(tree.root());
    }
    std::size_t listed = 0;
    std::size_t located = 0;
    while (!pending.empty() && listed < kMaxFoldersListed) {
        const TreeItem folder = pending.back();
        pending.pop_back();
        ++listed;
        const auto listing = engine::session::ListFolder(session, reader, tree, files, folder);
        for (const auto& row : listing.rows) {
            if (!row.isFolder && locator != nullptr && located < kMaxFilesLocated) {
                ++located;
                locator->locate(row);
            }
        }
        // Listing may add and rename children, so the children are read after it.
        for (TreeItem child = tree.firstChild(folder); child != 0;
             child = tree.nextSibling(child)) {
            pending.push_back(child);
        }
    }
}

}  // namespace fuzz
