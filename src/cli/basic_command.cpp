/*
 * Implements the 'basic' subcommand. It chooses a partition and requires FAT16, FAT32, or NTFS
 * with a known $MFT location. A Basic Search rebuilds the folder tree into a results tree and file
 * table; the results are then saved or printed, and a recovery log can be written. The exit code
 * keeps the highest of unreadable sectors during the choice, session problems, the listing's code
 * and the log outcome. It returns 2 at once when the search or the listing cannot go on.
 */
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/scan_observer.h"
#include "cli/commands.h"
#include "cli/partition_choice.h"
#include "cli/results_listing.h"
#include "cli/save_results.h"
#include "cli/terminal_text.h"
#include "disk/sector_reader.h"
#include "drives/drive_selection.h"
#include "partition/partition_params.h"
#include "session/recovery_log.h"
#include "session/search_session.h"

namespace cli {
namespace {

// Filled by CLI11 while parsing and read by the subcommand's callback.
struct BasicOptions {
    PartitionSource source;
    std::string logPath;
    SaveOptions save;
};

int RunBasic(const BasicOptions& options) {
    std::string why;
    const auto chosen = ChoosePartition(options.source, why, true);
    if (!chosen) {
        return Fail(why);
    }
    using engine::partition::FileSystem;
    const FileSystem fs = chosen->params.fileSystem;
    const bool isFat = fs == FileSystem::Fat16 || fs == FileSystem::Fat32;
    // NTFS is accepted only when the $MFT or its mirror has a nonzero sector; zero in both means
    // neither location is known.
    if (!isFat && (fs != FileSystem::Ntfs || (chosen->params.ntfs.mftSector == 0 &&
                                              chosen->params.ntfs.mftMirrSector == 0))) {
        return Fail(chosen->label + " is not an NTFS or FAT partition whose $MFT can be found");
    }
    SaveOptions save = options.save;
    if (!save.destination.empty()) {
        // The destination is checked against the device being read before any search starts, so a
        // refused destination costs no scan.
        if (const std::string refused = CheckDestination(save, chosen->reader->path());
            !refused.empty()) {
            return Fail(refused);
        }
    }
    engine::disk::DeviceReader& reader = *chosen->reader;

    // The printer is told whether stderr is a terminal.
    ProgressPrinter progress(isatty(STDERR_FILENO) == 1);
    if (!chosen->paramsComputed) {
        progress.message("the boot sector gives no geometry (" + chosen->paramsError +
                         "); rebuilding it from the folders on the partition");
    }
    engine::results::ResultsTree tree;
    engine::results::FileTable files;
    engine::ntfs::UnnamedFolderCounter unnamed;
    engine::session::BasicSearchSetup setup;
    setup.params = chosen->params;
    setup.paramsComputed = chosen->paramsComputed;
    setup.unnamedFolders = &unnamed;
    setup.readFileDetails = true;  // every folder is listed below
    const auto session = engine::session::RunBasicSearch(reader, setup, tree, files, progress);
    // Sectors that a search for lost partitions could not read were said on the way.
    int exitCode = chosen->unreadableSectors != 0 ? 1 : 0;
    // Every problem of the session is shown and makes the exit code at least 1, but the search may
    // still have produced results worth listing.
    for (const auto& problem : session.problems) {
        progress.message(problem);
        exitCode = 1;
    }
    // Problems were already printed above; with no search at all there is nothing to list or log.
    if (!session.searched) {
        return 2;
    }

    const int shown =
        SaveOrPrintResults(save, session, chosen->params, reader, tree, files, progress);
    // A listing that cannot go on ends the command here, so no log is written for it.
    if (shown == 2) {
        return shown;
    }
    // The listing's own code is merged with the earlier one, keeping the worse.
    exitCode = std::max(exitCode, shown);
    if (!options.logPath.empty()) {
        // After the listing, so the log keeps the names, sizes and times it read.
        engine::session::BasicSearchSource source;
        source.nodeKind = engine::disk::NodeKind::Partition;
        source.disk = &chosen->disk;
        source.driveEndSector = chosen->disk.totalSectors;
        source.scanned = chosen->params;
        source.paramsComputed = chosen->paramsComputed;
        // A logical drive is recorded as Logical; read through its disk it keeps the disk, else
        // only the volume's device path is stored.
        if (chosen->volume) {
            // "PHY" when read through its disk, else "LOG" with the volume's own sectors.
            const engine::drives::LogicalScanPlan& plan = chosen->volume->plan;
            source.nodeKind = engine::disk::NodeKind::Logical;
            source.throughDisk = plan.throughDisk;
            source.disk = plan.throughDisk ? &chosen->disk : nullptr;
            source.logicalDevicePath = plan.throughDisk ? "" : plan.devicePath;
            source.driveEndSector = plan.driveEndSector;
        }
        std::string logWhy;
        const auto data = engine::session::DescribeBasicSearch(source, session, files, logWhy);
        // A failure in either describing or writing the log reports logWhy and raises the exit
        // code to at least 1.
        if (!data ||
            !engine::session::WriteRecoveryLog(options.logPath, *data, tree, files, logWhy)) {
            progress.message("the log was not saved: " + logWhy);
            return std::max(exitCode, 1);
        }
        progress.message(engine::session::kLogSavedText);
    }
    return exitCode;
}

}  // namespace

// The options live in a shared_ptr held by the callback, so they outlive this function; exitCode
// is written by reference when the callback runs and must outlive the parse.
void AddBasicCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<BasicOptions>();
    CLI::App* cmd = app.add_subcommand(
        "basic",
        "Basic Search: rebuild the folder tree of a partition or logical drive, live and "
        "deleted, from its file system and print every folder and file, one per line: kind (D "
        "or F), deleted (1 or 0), size, key, path. The key of an NTFS folder is its MFT record "
        "number, of an NTFS file the sector of its record on the device read; on FAT16 and FAT32 "
        "the key of a folder or file is its first "
        "cluster. Exit code 1 when some records (or, with --search-partitions, sectors of the "
        "disk) could not be read, 2 when the partition cannot "
        "be searched");
    AddPartitionSourceOptions(*cmd, options->source);
    cmd->add_option("--write-log", options->logPath,
                    "After the listing, save the results to this recovery log (.ZOR), which "
                    "'velantrix log' loads again without scanning; exit code 1 when it cannot "
                    "be saved (an earlier file of that name is then left as it was)");
    AddSaveOptions(*cmd, options->save);
    cmd->callback([options, &exitCode] { exitCode = RunBasic(*options); });
}

}  // namespace cli
