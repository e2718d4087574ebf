#pragma once

#include <string>
#include <vector>

#include "app/app_state.h"
#include "partition/partition_params.h"
#include "results/file_table.h"
#include "results/results_tree.h"
#include "session/search_session.h"

namespace app {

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

    void clear() {
        search = {};
        volume = {};
        volumeComputed = false;
        tree.clear();
        files.clear();
        session = {};
        problems.clear();
        present = false;
    }
};

}  // namespace app
