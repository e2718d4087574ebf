#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "cli/filter_options.h"
#include "disk/sector_reader.h"
#include "partition/partition_params.h"
#include "session/save_selection.h"
#include "session/search_session.h"

namespace cli {

class ProgressPrinter;

struct SaveOptions {
    std::string destination;  // empty: nothing is saved
    std::string folder = "Root";
    std::string onCollision;     // ask, overwrite, skip, rename; empty: ask on a terminal
    bool keepSaveTimes = false;  // saved files keep the time of the save, not the source's
    bool json = false;           // the listing as JSON Lines (not with --save)
    std::string reportCsv;       // --report: one CSV row per file attempted; empty: none
    std::string reportDfxml;     // --dfxml: the same as DFXML; empty: none
    FilterOptions filter;
};

// Adds --save, --path, --on-collision, --keep-save-times, --json, --report, --dfxml and the
// filter options to `cmd`, filling `options`.
void AddSaveOptions(CLI::App& cmd, SaveOptions& options);

// Checks the destination before anything is scanned: it must be (or become) a folder, and not
// lie on the device being searched. Empty when it will do, else the text to show.
std::string CheckDestination(SaveOptions& options, const std::string& devicePath);

// Saves folder `options.folder` ("Root/a/b" as listed) of the results and everything below it
// into the destination, shows progress on a terminal and prints a summary, then writes the
// reports asked for. Exit code 0 when every file and report was written, 1 when some were not,
// 2 when the folder is not in the results.
int SaveResults(const SaveOptions& options, const engine::results::ResultsTree& tree,
                const engine::session::FolderLister& lister, engine::session::FileLocator& locator);

// The last step of 'basic', 'log' and 'deep': saves the results as SaveResults does when
// `options.destination` is set (after CheckDestination), else prints them as PrintResults does.
// With filter options, or a --path pattern, every folder is listed once first and only the
// matching files and the folders that lead to them are printed or saved.
// Returns that step's exit code; 2 only when the folder to save is not in the results.
int SaveOrPrintResults(const SaveOptions& options,
                       const engine::session::BasicSearchSession& session,
                       const engine::partition::PartitionParams& params,
                       engine::disk::SectorReader& reader, engine::results::ResultsTree& tree,
                       engine::results::FileTable& files, ProgressPrinter& progress);

}  // namespace cli
