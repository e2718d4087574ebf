#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "partition/partition_params.h"
#include "results/file_table.h"
#include "results/result_filter.h"
#include "results/results_tree.h"
#include "session/search_session.h"

namespace app {

// A filter applied to the results shown: what it asks, and what counting its matches found.
struct AppliedFilter {
    engine::results::ResultFilter filter;
    engine::results::FilterCounts counts;
    engine::results::FolderTimes times = engine::results::FolderTimes::FileTime;
};

// Everything a file-system scan of a mode window leaves behind, in one place: what was
// scanned, the volume geometry it was scanned with, the folder tree, the file table and what
// listing folders and saving files need later. A scan fills it on its worker; loading a
// recovery log may fill it instead. The window reads it only while no worker writes it.
struct ScanResults {
    SearchParameters search;
    engine::partition::PartitionParams volume;
    bool volumeComputed = false;
    engine::results::ResultsTree tree;
    engine::results::FileTable files;
    engine::session::BasicSearchSession session;
    // Failures the user should read, each saying where; the scan went on past them.
    std::vector<std::string> problems;
    // Set when the results are complete enough to be listed and saved.
    bool present = false;
    // Set while a filter narrows the tree, the file lists and saving.
    std::shared_ptr<const AppliedFilter> filter;

    void clear() {
        search = {};
        volume = {};
        volumeComputed = false;
        tree.clear();
        files.clear();
        session = {};
        problems.clear();
        present = false;
        filter.reset();
    }
};

}  // namespace app
