/*
 * Implements the 'find-partitions' subcommand. Without --volume it lists a disk's or image's
 * partition nodes after the search, each tagged with how it arose. With --volume it runs the drive
 * partition search on that volume's device and prints the found-partition rows. Rows go to
 * standard output as TAB text, and messages go to standard error. Flushed turns a failed write
 * into exit code 1. Otherwise the result is 1 when sectors were unreadable, or when a disk listing
 * reported errors.
 */
#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/partition_choice.h"
#include "cli/results_listing.h"
#include "cli/terminal_text.h"
#include "cli/usage.h"
#include "cli/volume_choice.h"
#include "disk/physical_disks.h"
#include "drives/drive_node.h"
#include "partition/found_partition_row.h"
#include "partition/partition_search.h"

namespace cli {
namespace {

namespace partition = engine::partition;

struct FindOptions {
    std::string image;
    std::optional<std::uint32_t> disk;
    std::string volume;
    // Shown in the help as the default through capture_default_str.
    std::string mode = "standard";
};

// Flushes so that a failed write to standard output is seen here; it then overrides `exitCode`
// with 1.
int Flushed(int exitCode) {
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "velantrix: cannot write the partitions to standard output\n";
        return 1;
    }
    return exitCode;
}

// The disk's partition nodes after the search: label, start, end, and how the node came to be.
int FindOnDisk(const FindOptions& options) {
    std::string why;
    auto chosen = OpenChosenDisk(options.image, options.disk, why);
    if (!chosen) {
        return Fail(why);
    }
    const DiskPartitions listed = ListChosenDisk(*chosen, DiskSearchModeOf(options.mode));
    for (const std::string& error : listed.errors) {
        std::cerr << "velantrix: "
                  << Printable(engine::drives::DiskLabel(chosen->disk) + ": " + error) << '\n';
    }
    // Nodes are ordered table entries first, then search finds, then a whole-disk range. With
    // fromTable 2 and one find, indices 0 and 1 are "table", 2 is "found", and any later index is
    // "range".
    const std::size_t found = listed.fromTable + listed.search->finds.size();
    for (std::size_t i = 0; i < listed.table.count(); ++i) {
        const partition::PartitionEntry& entry = listed.table.entries[i];
        const char* how = i < listed.fromTable ? "table" : i < found ? "found" : "range";
        std::cout << Printable(entry.label) << '\t' << entry.startSector << '\t' << entry.endSector
                  << '\t' << how << '\n';
    }
    // Listing errors or unreadable sectors make the result 1, after every node has been printed.
    return Flushed(listed.errors.empty() && chosen->unreadableSectors == 0 ? 0 : 1);
}

// The found-partition rows of the drive: the columns the window's list shows.
int FindOnVolume(const FindOptions& options) {
    std::string why;
    // Default sources, so no images: the volume is matched against the machine's own disks.
    const auto disks = engine::disk::EnumeratePhysicalDisks(engine::disk::DiskSources{});
    const auto named = FindNamedVolume(options.volume, disks.disks, why);
    if (!named) {
        return Fail(why);
    }
    partition::DriveSearchRequest request;
    request.devicePath = named->drive.facts.devicePath;
    std::vector<partition::FoundPartitionRow> rows;
    partition::DriveSearchResult result;
    {
        ProgressPrinter printer(isatty(STDERR_FILENO) == 1);
        PartitionSearchProgress progress(printer);
        result = partition::SearchDrivePartitions(request, rows, progress);
        // When the device cannot be opened, nothing is printed to standard output.
        if (!result.openError.empty()) {
            return Fail(result.openError);
        }
        printer.message(result.endMessage);
        if (!result.unreadableText.empty()) {
            printer.message(request.devicePath + ": " + result.unreadableText);
        }
    }
    // Rows are printed from firstNewRow to the end of the vector.
    for (std::size_t r = result.firstNewRow; r < rows.size(); ++r) {
        const auto columns = rows[r].columns();
        // Column 0 is the drive key, which only sorts rows by drive.
        for (std::size_t c = 1; c <= 15; ++c) {
            // Columns 1 to 15 are separated by TABs, and the line ends after column 15.
            std::cout << Printable(columns[c]) << (c == 15 ? '\n' : '\t');
        }
    }
    return Flushed(result.unreadable.count == 0 ? 0 : 1);
}

}  // namespace

void AddFindPartitionsCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<FindOptions>();
    CLI::App* cmd = app.add_subcommand(
        "find-partitions",
        "Search a disk or a logical drive for the boot sectors of lost NTFS, FAT16 and FAT32 "
        "volumes. A disk: prints its partition nodes after the search, one per line: label, "
        "start, end, and how the node came to be: 'table' (the disk's partition table), "
        "'found' (by the search, numbered after the table's in the order they start) or 'range' "
        "(nothing found: the whole disk as one partition, its file system guessed by size). A "
        "logical drive: prints the rows the search found, columns 1 to 15 of the found-partition "
        "list (Recognised number, file system, start, end, size, then the geometry). The end "
        "message goes to standard error. Exit code 1 when some sectors could not be read (what "
        "was found is printed), 2 for bad options or a source that cannot be opened");
    CLI::Option* volume =
        AddSourceOptions(*cmd, options->image, options->disk, options->volume).volume;
    // The mode applies only to the disk search, so it cannot be combined with --volume.
    cmd->add_option("--mode", options->mode,
                    "How a disk is searched: standard (a sector or two per cylinder, and every "
                    "1 MiB boundary) or advanced (every sector)")
        ->capture_default_str()
        ->check(CLI::IsMember({"standard", "advanced"}))
        ->excludes(volume);
    cmd->callback([options, &exitCode] {
        // --volume chooses between the drive search and the disk listing.
        exitCode = options->volume.empty() ? FindOnDisk(*options) : FindOnVolume(*options);
    });
}

}  // namespace cli
