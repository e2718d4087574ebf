/*
 * Implements the 'deep' subcommand: CLI11 fills a shared DeepOptions, and its callback runs
 * RunDeep. RunDeep opens a whole disk or image, or one volume. It picks the sector range to search
 * and runs the deep search over it, then prints or saves what was found and can write a recovery
 * log. The range comes from the volume's scan plan, else the chosen partition, else --start/--end,
 * else the whole device, in that order. The exit code is the highest of three parts: unreadable
 * sectors or search problems, the listing or save result, and a failed log write. A 2 from listing
 * or saving is returned before any log is written.
 */
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/partition_choice.h"
#include "cli/results_listing.h"
#include "cli/save_results.h"
#include "cli/terminal_text.h"
#include "cli/usage.h"
#include "drives/drive_node.h"
#include "partition/boot_sector.h"
#include "partition/partition_table.h"
#include "session/deep_search.h"
#include "session/recovery_log.h"

namespace cli {
namespace {

namespace partition = engine::partition;
namespace session = engine::session;

// Held by a shared_ptr that the callback captures, so it outlives AddDeepCommand; the optionals
// tell an option left out from one given as 0.
struct DeepOptions {
    std::string image;
    std::optional<std::uint32_t> disk;
    std::optional<std::uint32_t> partition;
    std::string volume;
    bool physical = false;
    std::optional<std::uint64_t> start;
    std::optional<std::uint64_t> end;
    std::string fileSystem;
    std::string searchPartitions;
    std::string logPath;
    SaveOptions save;
};

int RunDeep(const DeepOptions& options) {
    std::string why;
    // Without --volume the disk or image is picked by --image/--disk; with it, --physical, --start
    // and --end shape how the volume is opened; `why` carries the reason for a failure.
    auto chosen = options.volume.empty() ? OpenChosenDisk(options.image, options.disk, why)
                                         : OpenChosenVolume(options.volume, options.physical,
                                                            options.start, options.end, why);
    if (!chosen) {
        return Fail(why);
    }
    engine::disk::DeviceReader& reader = *chosen->reader;
    // Non-null only when a volume was opened; it then supplies the range and base sector below.
    const engine::drives::LogicalScanPlan* plan = chosen->volume ? &chosen->volume->plan : nullptr;

    session::DeepSearchSetup setup;
    setup.fileSystem = partition::FileSystemFromName(options.fileSystem);
    // A volume read through its own device has no partition table: its boot sector is not one.
    if (plan == nullptr || plan->throughDisk) {
        const DiskPartitions listing =
            ListChosenDisk(*chosen, DiskSearchModeOf(options.searchPartitions));
        // Entries are copied in table order, so --partition K reads index K-1 further down.
        for (const auto& entry : listing.table.entries) {
            partition::PartitionParams params;
            params.fileSystem = entry.fileSystem;
            params.startSector = entry.startSector;
            params.endSector = entry.endSector;
            setup.partitions.push_back(params);
        }
    }
    // The sector whose boot sector is read into `saved` and recorded in the log; it stays 0 for a
    // whole device or a --start/--end range.
    std::uint64_t baseSector = 0;
    setup.start = 0;
    setup.end = reader.sectorCount();
    if (plan != nullptr) {
        // The range the plan moved onto the device read; cluster 0 of an NTFS volume lies at
        // the volume's first sector there.
        setup.start = plan->startSector;
        setup.end = plan->endSector;
        baseSector = plan->baseSector;
    } else if (options.partition) {
        // A partition is searched by its sectors alone: its boot sector may well be the damage
        // that brought the user here.
        const std::uint32_t number = *options.partition;
        // PositiveWholeNumber guarantees number >= 1, so number - 1 cannot wrap; with three
        // partitions listed, --partition 4 fails here.
        if (number > setup.partitions.size()) {
            return Fail(engine::drives::DiskLabel(chosen->disk) + " has no partition " +
                        std::to_string(number));
        }
        setup.start = baseSector = setup.partitions[number - 1].startSector;
        setup.end = setup.partitions[number - 1].endSector;
    } else if (options.start || options.end) {
        // Either bound may be given alone: --start 100 on its own searches from 100 to the
        // device's last sector inclusive, because the end is exclusive.
        setup.start = options.start.value_or(0);
        setup.end = options.end.value_or(reader.sectorCount());
    }
    // This is checked after every way of choosing the range, so a plan or partition that starts
    // past the device is refused as well.
    if (setup.start >= reader.sectorCount()) {
        return Fail("the start sector " + std::to_string(setup.start) + " lies past the end of " +
                    reader.path() + " (" + std::to_string(reader.sectorCount()) + " sectors)");
    }
    // The end is exclusive, so --start 100 --end 100 would be an empty range and is refused.
    if (setup.end <= setup.start) {
        return Fail("the end sector " + std::to_string(setup.end) +
                    " must lie after the start sector " + std::to_string(setup.start) +
                    " (--end is the first sector after the range)");
    }

    // A local copy is made because `options` is const; the destination check and the saving both
    // use this copy.
    SaveOptions save = options.save;
    if (!save.destination.empty()) {
        // This runs before the search, so a refused destination stops the command before any
        // sector is read.
        if (const std::string refused = CheckDestination(save, reader.path()); !refused.empty()) {
            return Fail(refused);
        }
    }

    // What the boot sector at the base sector gives is kept in the log: loading the log checks
    // that the drive still gives it.
    partition::PartitionParams saved;
    saved.fileSystem = setup.fileSystem;
    saved.startSector = baseSector;
    saved.endSector = setup.end;
    // A failure only clears savedComputed; the search goes on, because it does not rely on the
    // boot sector.
    const bool savedComputed = partition::ComputePartitionParams(reader, saved);

    // Progress output is interactive only when standard error is a terminal.
    ProgressPrinter progress(isatty(STDERR_FILENO) == 1);
    engine::results::ResultsTree tree;
    engine::results::FileTable files;
    const auto found = session::RunDeepSearch(reader, setup, tree, files, progress);
    // Sectors that could not be read when the source was opened already make the result 1; what
    // was found is still printed.
    int exitCode = chosen->unreadableSectors != 0 ? 1 : 0;
    for (const auto& problem : found.problems) {
        progress.message(problem);
        exitCode = 1;
    }
    const int shown = SaveOrPrintResults(save, found, saved, reader, tree, files, progress);
    // A 2 from the listing or saving is returned as is, and no log is written.
    if (shown == 2) {
        return shown;
    }
    // Taking the maximum keeps a 1 from earlier problems even when the listing itself returns 0.
    exitCode = std::max(exitCode, shown);
    if (!options.logPath.empty()) {
        session::DeepSearchSource source;
        // Partition when a partition was searched, else HardDisk; the plan branch below replaces
        // it with Logical.
        source.nodeKind = options.partition ? engine::disk::NodeKind::Partition
                                            : engine::disk::NodeKind::HardDisk;
        source.disk = &chosen->disk;
        source.driveEndSector = chosen->disk.totalSectors;
        if (plan != nullptr) {
            // "PHY" with the disk's partition list when read through the disk, else "LOG".
            source.nodeKind = engine::disk::NodeKind::Logical;
            source.throughDisk = plan->throughDisk;
            // A volume reached through its disk keeps the disk and its partition list in the log.
            // Otherwise only the volume's own device path identifies it.
            source.disk = plan->throughDisk ? &chosen->disk : nullptr;
            source.logicalDevicePath = plan->throughDisk ? "" : plan->devicePath;
            source.driveEndSector = plan->driveEndSector;
        }
        source.baseSector = baseSector;
        source.fileSystem = setup.fileSystem;
        source.rangeStart = setup.start;
        source.rangeEnd = setup.end;
        source.saved = saved;
        source.savedComputed = savedComputed;
        source.partitions = setup.partitions;
        std::string logWhy;
        const auto data = session::DescribeDeepSearch(source, found, files, logWhy);
        // The short-circuit runs WriteRecoveryLog only when a description was made; both failures
        // report through logWhy.
        if (!data || !session::WriteRecoveryLog(options.logPath, *data, tree, files, logWhy)) {
            progress.message("the log was not saved: " + logWhy);
            // A failed log raises the exit code to at least 1 and never lowers a 2.
            return std::max(exitCode, 1);
        }
        progress.message(session::kLogSavedText);
    }
    return exitCode;
}

}  // namespace

// Registers 'deep'; the callback stores RunDeep's result in `exitCode`, so that int must outlive
// parsing.
void AddDeepCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<DeepOptions>();
    CLI::App* cmd = app.add_subcommand(
        "deep",
        "Deep Search: find the folders and files of NTFS, FAT16 or FAT32 volumes anywhere in a "
        "range of sectors, without trusting boot sectors or folder trees: every MFT record, or "
        "every FAT boot sector and folder cluster. Prints one line per volume used (V, number, "
        "file system, boot sector (0 when zeroed or inferred), sectors per cluster, cluster-0 "
        "sector, first FAT, second FAT, end sector, how it was found), then every folder and "
        "file as 'basic' does, with the cluster-0 sector of its volume as a sixth column. Exit "
        "code 1 when some sectors or records could not be read (what was found is printed) or "
        "files were not saved, 2 for bad options or a device that cannot be opened");
    // The --volume option is kept so that the options below can exclude it or depend on it.
    CLI::Option* volume =
        AddSourceOptions(*cmd, options->image, options->disk, options->volume).volume;
    auto* start = cmd->add_option("--start", options->start,
                                  "First sector of the range (default 0); of a --volume, "
                                  "counted from the volume's start, also with --physical")
                      ->check(WholeNumber());
    auto* end = cmd->add_option("--end", options->end,
                                "The first sector after the range (default: the end of the "
                                "disk or volume, and no further); unlike 'carve --end', which "
                                "is the last sector")
                    ->check(WholeNumber());
    // A partition fixes the range itself, so --start, --end and --volume cannot be combined with
    // it.
    CLI::Option* partition =
        cmd->add_option("--partition", options->partition,
                        "Search the sectors of partition K of the disk or image (as 'velantrix "
                        "disks' numbers them); its boot sector is not needed")
            ->check(PositiveWholeNumber())
            ->excludes(start)
            ->excludes(end)
            ->excludes(volume);
    AddPhysicalOption(*cmd, options->physical, volume);
    // --search-partitions is accepted only together with --partition.
    AddSearchPartitionsOption(*cmd, options->searchPartitions, volume)->needs(partition);
    cmd->add_option("--fs", options->fileSystem, "The file system to search for")
        ->required()
        ->check(CLI::IsMember({"NTFS", "FAT16", "FAT32"}));
    cmd->add_option("--write-log", options->logPath,
                    "After the listing, save the results to this recovery log (.ZOR), which "
                    "'velantrix log' loads again without scanning");
    AddSaveOptions(*cmd, options->save);
    cmd->callback([options, &exitCode] { exitCode = RunDeep(*options); });
}

}  // namespace cli
