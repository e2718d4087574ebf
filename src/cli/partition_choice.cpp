/*
 * Turns a command's source options into one opened, read-only device and a partition on it.
 * ChoosePartition is the entry point. With --volume it calls OpenChosenVolume, which plans a
 * logical or physical scan of a listed drive. Otherwise FindPartition opens the image or disk with
 * OpenChosenDisk and numbers its partitions with ListChosenDisk, optionally after a lost-partition
 * search. Either way, the file system, start and end found go to PrepareSearch, whose computed
 * parameters replace them. The Add*Option functions register the matching CLI11 options and their
 * needs/excludes rules.
 */
#include "cli/partition_choice.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <utility>

#include "cli/results_listing.h"
#include "cli/terminal_text.h"
#include "cli/usage.h"
#include "cli/volume_choice.h"
#include "drives/drive_node.h"
#include "partition/partition_table.h"
#include "session/search_session.h"

namespace cli {
namespace partition = engine::partition;

// Only these two exact lowercase words are accepted; any other value, the empty string included,
// means no search.
std::optional<partition::DiskSearchMode> DiskSearchModeOf(const std::string& value) {
    if (value == "standard") {
        return partition::DiskSearchMode::Standard;
    }
    if (value == "advanced") {
        return partition::DiskSearchMode::Advanced;
    }
    return std::nullopt;
}

DiskPartitions ListChosenDisk(ChosenPartition& chosen,
                              std::optional<partition::DiskSearchMode> mode) {
    const engine::disk::PhysicalDisk& d = chosen.disk;
    // The table is always read; a search only adds to it. fromTable records how many entries came
    // from the table itself.
    partition::PartitionListing listing =
        partition::ListDiskPartitions(*chosen.reader, 0, d.totalSectors, d.bytesPerSector);
    DiskPartitions out;
    out.table = std::move(listing.table);
    out.fromTable = out.table.count();
    out.errors = std::move(listing.errors);
    // Without a mode the listing is just the disk's table, and unreadableSectors is left as it
    // was.
    if (!mode) {
        return out;
    }
    partition::DiskSearchRequest request;
    request.mode = *mode;
    request.diskNumber = d.number;
    request.devicePath = d.devicePath;
    request.geometry = {d.cylinders, d.heads, d.sectorsPerTrack};
    request.totalSectors = d.totalSectors;
    // A disk chosen on the command line is searched whole, and is the range that becomes its
    // one partition when it has none.
    request.selectedRange = partition::SectorRange{0, d.totalSectors};
    {
        // The progress line is redrawn in place only when standard error is a terminal. The end
        // message and any unreadable-sector text go through the same printer, so an open progress
        // line is ended first.
        ProgressPrinter printer(isatty(STDERR_FILENO) == 1);
        PartitionSearchProgress progress(printer);
        out.search = partition::SearchDiskPartitions(*chosen.reader, request, out.table, progress);
        printer.message(out.search->endMessage);
        if (!out.search->unreadableText.empty()) {
            printer.message(engine::drives::DiskLabel(d) + ": " + out.search->unreadableText);
        }
    }
    // Kept on the choice so that a command such as 'params' can still do its work and then exit
    // with 1.
    chosen.unreadableSectors = out.search->unreadable.count;
    // Finds are recorded as the search meets them: a volume known only by the NTFS backup boot
    // sector at its end is met after whatever lies inside it (the remains of an earlier layout).
    // Numbered by where they start, --partition K names the same volume in both modes.
    const auto first = out.table.entries.begin() + static_cast<std::ptrdiff_t>(out.fromTable);
    const auto last = first + static_cast<std::ptrdiff_t>(out.search->finds.size());
    // Stable, so two finds with the same start keep the order in which the search met them.
    std::stable_sort(first, last,
                     [](const auto& a, const auto& b) { return a.startSector < b.startSector; });
    for (auto it = first; it != last; ++it) {
        // Each index is the entry's position in the whole table, and its label is rebuilt from it.
        // For example, with 2 table partitions the find that starts lowest gets index 2.
        it->index = static_cast<std::uint32_t>(it - out.table.entries.begin());
        it->label = partition::PartitionLabel(it->index, it->fileSystem);
    }
    // The search result's own list is overwritten with the renumbered slice, so it and the table
    // agree.
    out.search->finds.assign(first, last);
    return out;
}

std::optional<ChosenPartition> OpenChosenDisk(const std::string& image,
                                              std::optional<std::uint32_t> disk, std::string& why) {
    // Disk numbers as 'disks' gives them: an image alone is disk 0.
    engine::disk::DiskSources sources;
    std::uint32_t diskNumber = 0;
    if (!image.empty()) {
        sources.imagePaths = {image};
        sources.imagesOnly = true;
    } else {
        // Without a --disk number, disk 0 is looked for.
        diskNumber = disk.value_or(0);
    }
    auto found = engine::disk::EnumeratePhysicalDisks(sources);
    // Any enumeration error fails the choice with the first error, even when the wanted disk was
    // found.
    if (!found.errors.empty()) {
        why = found.errors.front();
        return std::nullopt;
    }
    const auto diskIt = std::find_if(found.disks.begin(), found.disks.end(),
                                     [&](const auto& d) { return d.number == diskNumber; });
    if (diskIt == found.disks.end()) {
        why = "there is no disk " + std::to_string(diskNumber);
        return std::nullopt;
    }
    ChosenPartition chosen;
    chosen.disk = std::move(*diskIt);
    // Opened for the searches that follow, which read it front to back.
    engine::disk::ReadError openError;
    chosen.reader = engine::disk::DeviceReader::open(chosen.disk.devicePath, &openError, true);
    // The reader's own message becomes the reason given to the user.
    if (!chosen.reader) {
        why = openError.message;
        return std::nullopt;
    }
    return chosen;
}

std::optional<ChosenPartition> FindPartition(const std::string& image,
                                             std::optional<std::uint32_t> disk,
                                             std::uint32_t number, std::string& why,
                                             std::optional<partition::DiskSearchMode> search) {
    auto chosen = OpenChosenDisk(image, disk, why);
    if (!chosen) {
        return std::nullopt;
    }
    const std::string diskLabel = engine::drives::DiskLabel(chosen->disk);
    const std::string missing = diskLabel + " has no partition " + std::to_string(number);
    const DiskPartitions listing = ListChosenDisk(*chosen, search);
    // The listing numbers the partitions as their labels do: entry K - 1 is "Partition - K".
    if (number == 0 || number > listing.table.count()) {
        why = missing;
        for (const auto& error : listing.errors) {
            why += "; " + diskLabel + ": " + error;
        }
        return std::nullopt;
    }
    const partition::PartitionEntry& entry = listing.table.entries[number - 1];
    // Only the file system, start and end are taken here; the geometry is left for ChoosePartition
    // to compute.
    chosen->label = entry.label;
    chosen->params.fileSystem = entry.fileSystem;
    chosen->params.startSector = entry.startSector;
    chosen->params.endSector = entry.endSector;
    return chosen;
}

std::optional<ChosenPartition> OpenChosenVolume(const std::string& path, bool physical,
                                                std::optional<std::uint64_t> start,
                                                std::optional<std::uint64_t> end,
                                                std::string& why) {
    namespace drives = engine::drives;
    // The machine's own disks, numbered as 'disks' and 'volumes' number them.
    auto found = engine::disk::EnumeratePhysicalDisks(engine::disk::DiskSources{});
    // The disks enumerated above serve both this lookup and, once moved into DriveState below, the
    // physical mapping.
    auto named = FindNamedVolume(path, found.disks, why);
    if (!named) {
        return std::nullopt;
    }
    const drives::LogicalDrive& drive = named->drive;
    const std::string& devicePath = drive.facts.devicePath;
    const std::uint64_t total = drive.totalSectors;
    if (total == 0) {
        why = devicePath + " holds no whole sector";
        return std::nullopt;
    }
    // Only the start is checked against the total; the end goes to the planner as given, or as the
    // total when absent.
    if (start && *start >= total) {
        why = "the start sector " + std::to_string(*start) + " lies past the end of " + devicePath +
              " (" + std::to_string(total) + " sectors)";
        return std::nullopt;
    }

    drives::DriveState state;
    state.disks = std::move(found.disks);
    const engine::disk::PhysicalDisk* extentDisk =
        drive.mapping.hasExtent ? state.disk(drive.mapping.extentDiskNumber) : nullptr;
    if (physical && extentDisk != nullptr) {
        // The disk's table names the file system of the partition that holds the volume.
        if (const auto reader = engine::disk::DeviceReader::open(extentDisk->devicePath)) {
            auto listing = engine::partition::ListDiskPartitions(
                *reader, 0, extentDisk->totalSectors, extentDisk->bytesPerSector);
            // partitionTables is indexed by disk number, so it is grown to hold that index. For
            // example, extent disk 2 needs size 3, with slots 0 and 1 left empty.
            state.partitionTables.resize(std::size_t{extentDisk->number} + 1);
            state.partitionTables[extentDisk->number] = std::move(listing.table);
        }
    }
    VolumeScan scan{drive, named->imageFile, {}};
    // The planner gets the requested range and the drive's full range 0..total. It returns the
    // device to open, the sectors, the file system, whether the read goes through a disk and that
    // disk's number.
    scan.plan = drives::PlanLogicalScan(
        drives::LogicalDriveNode(drive, ""),
        physical ? drives::LogicalScanChoice::Physical : drives::LogicalScanChoice::Logical,
        start.value_or(0), end.value_or(total), 0, total, state);
    // An image file has no disk to map onto, so whatever the planner said is replaced by this
    // explanation.
    if (physical && named->imageFile) {
        scan.plan.mappingText =
            devicePath + " is an image file, on no disk; scanned as a logical drive";
    }
    // A plan through a disk is printed after the volume's device; any other plan prints only a
    // non-empty mapping text.
    if (scan.plan.throughDisk) {
        std::cerr << "velantrix: " << Printable(devicePath + ": " + scan.plan.mappingText) << '\n';
    } else if (!scan.plan.mappingText.empty()) {
        std::cerr << "velantrix: " << Printable(scan.plan.mappingText) << '\n';
    }

    ChosenPartition chosen;
    if (scan.plan.throughDisk) {
        // Only a plan through a disk fills in the disk; a logical read leaves it default, with an
        // empty path.
        chosen.disk = *state.disk(scan.plan.diskNumber);
    }
    engine::disk::ReadError openError;
    chosen.reader = engine::disk::DeviceReader::open(scan.plan.devicePath, &openError, true);
    if (!chosen.reader) {
        why = openError.message;
        return std::nullopt;
    }
    chosen.label = drive.label;
    chosen.params.fileSystem = scan.plan.fileSystem;
    chosen.params.startSector = scan.plan.startSector;
    chosen.params.endSector = scan.plan.endSector;
    // The plan stays on the choice, so callers can use the mapped range and its mapping text.
    chosen.volume = std::move(scan);
    return chosen;
}

std::optional<ChosenPartition> ChoosePartition(const PartitionSource& source, std::string& why,
                                               bool fatWithoutParams) {
    std::optional<ChosenPartition> chosen;
    if (!source.volume.empty()) {
        chosen = OpenChosenVolume(source.volume, source.physical, std::nullopt, std::nullopt, why);
        // Only the volume path checks this here. A disk partition's file system comes from its
        // listing entry, and PrepareSearch judges it below.
        if (chosen && chosen->params.fileSystem == engine::partition::FileSystem::Unknown) {
            why = chosen->label + " holds no NTFS, FAT16 or FAT32 file system";
            return std::nullopt;
        }
    } else {
        chosen = FindPartition(source.image, source.disk, source.partition, why,
                               DiskSearchModeOf(source.searchPartitions));
    }
    if (!chosen) {
        return std::nullopt;
    }
    engine::session::PreparedSearch prepared =
        engine::session::PrepareSearch(*chosen->reader, chosen->params);
    // Accepted when the parameters were computed, or, if the caller allows it, when PrepareSearch
    // still reports the partition searchable. Any other outcome fails with PrepareSearch's text.
    if (!prepared.computed() && !(fatWithoutParams && prepared.searchable())) {
        why = "cannot compute the parameters of " + chosen->label + ": " + prepared.outcome.text;
        return std::nullopt;
    }
    // The prepared parameters replace those from the listing or plan, and paramsComputed records
    // whether they were computed.
    chosen->params = std::move(prepared.params);
    chosen->paramsComputed = prepared.computed();
    chosen->paramsError = std::move(prepared.outcome.text);
    return chosen;
}

void AddPartitionSourceOptions(CLI::App& cmd, PartitionSource& source) {
    const auto [image, disk, volume] =
        AddSourceOptions(cmd, source.image, source.disk, source.volume);
    // PositiveWholeNumber keeps 0 out, matching FindPartition's 1-based numbering.
    CLI::Option* partition =
        cmd.add_option("--partition", source.partition,
                       "The partition's number, as in its label \"Partition - N ( FS )\"; "
                       "needed with --image and --disk")
            ->check(PositiveWholeNumber())
            ->excludes(volume);
    // An image or disk alone names no partition, so either one requires --partition.
    image->needs(partition);
    disk->needs(partition);
    AddPhysicalOption(cmd, source.physical, volume);
    AddSearchPartitionsOption(cmd, source.searchPartitions, volume);
}

SourceOptions AddSourceOptions(CLI::App& cmd, std::string& image,
                               std::optional<std::uint32_t>& disk, std::string& volume) {
    CLI::Option_group* from = cmd.add_option_group("source");
    SourceOptions options;
    options.image = from->add_option("--image", image, "A disk image file");
    options.disk =
        from->add_option("--disk", disk, "A disk of this machine, numbered as 'disks' lists them")
            ->check(WholeNumber());
    options.volume = from->add_option(
        "--volume", volume,
        "A logical drive: a device that 'volumes' lists (symbolic links such as "
        "/dev/disk/by-label/X followed), or an image file of one volume; read through its own "
        "device, sectors counted from its start, unless --physical");
    // The group requires exactly one of --image, --disk and --volume.
    from->require_option(1);
    return options;
}

void AddPhysicalOption(CLI::App& cmd, bool& physical, CLI::Option* volume) {
    cmd.add_flag("--physical", physical,
                 "Read the --volume through its disk, sectors counted from the disk's start; a "
                 "volume that is not one run of sectors on one disk without dynamic-disk "
                 "partitions (device-mapper, md, an image file) is still read through its own "
                 "device. The mapping used, or why it stayed logical, goes to standard error")
        ->needs(volume);
}

CLI::Option* AddSearchPartitionsOption(CLI::App& cmd, std::string& mode, CLI::Option* volume) {
    // Returned so that callers can attach further rules to the option.
    return cmd
        .add_option("--search-partitions", mode,
                    "Search the disk for lost partitions first (standard: a few sectors per "
                    "cylinder and every 1 MiB boundary; advanced: every sector), so that "
                    "--partition can name a find: they are numbered after the table's "
                    "partitions in the order they start, as 'find-partitions' lists them")
        ->check(CLI::IsMember({"standard", "advanced"}))
        ->excludes(volume);
}

}  // namespace cli
