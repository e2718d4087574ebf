#include "cli/partition_choice.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <utility>

#include "cli/usage.h"
#include "drives/drive_node.h"
#include "partition/partition_table.h"
#include "session/search_session.h"

namespace cli {

std::optional<ChosenPartition> OpenChosenDisk(const std::string& image,
                                              std::optional<std::uint32_t> disk, std::string& why) {
    // Disk numbers as 'disks' gives them: an image alone is disk 0.
    engine::disk::DiskSources sources;
    std::uint32_t diskNumber = 0;
    if (!image.empty()) {
        sources.imagePaths = {image};
        sources.imagesOnly = true;
    } else {
        diskNumber = disk.value_or(0);
    }
    auto found = engine::disk::EnumeratePhysicalDisks(sources);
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
    if (!chosen.reader) {
        why = openError.message;
        return std::nullopt;
    }
    return chosen;
}

std::optional<ChosenPartition> FindPartition(const std::string& image,
                                             std::optional<std::uint32_t> disk,
                                             std::uint32_t number, std::string& why) {
    auto chosen = OpenChosenDisk(image, disk, why);
    if (!chosen) {
        return std::nullopt;
    }
    const std::string diskLabel = engine::drives::DiskLabel(chosen->disk);
    const std::string missing = diskLabel + " has no partition " + std::to_string(number);
    const auto listing = engine::partition::ListDiskPartitions(
        *chosen->reader, 0, chosen->disk.totalSectors, chosen->disk.bytesPerSector);
    // The listing numbers the partitions as their labels do: entry K - 1 is "Partition - K".
    if (number == 0 || number > listing.table.count()) {
        why = missing;
        for (const auto& error : listing.errors) {
            why += "; " + diskLabel + ": " + error;
        }
        return std::nullopt;
    }
    const engine::partition::PartitionEntry& entry = listing.table.entries[number - 1];
    chosen->label = entry.label;
    chosen->params.fileSystem = entry.fileSystem;
    chosen->params.startSector = entry.startSector;
    chosen->params.endSector = entry.endSector;
    return chosen;
}

std::optional<ChosenPartition> ChoosePartition(const PartitionSource& source, std::string& why,
                                               bool fatWithoutParams) {
    auto chosen = FindPartition(source.image, source.disk, source.partition, why);
    if (!chosen) {
        return std::nullopt;
    }
    engine::session::PreparedSearch prepared =
        engine::session::PrepareSearch(*chosen->reader, chosen->params);
    if (!prepared.computed() && !(fatWithoutParams && prepared.searchable())) {
        why = "cannot compute the parameters of " + chosen->label + ": " + prepared.outcome.text;
        return std::nullopt;
    }
    chosen->params = std::move(prepared.params);
    chosen->paramsComputed = prepared.computed();
    chosen->paramsError = std::move(prepared.outcome.text);
    return chosen;
}

void AddPartitionSourceOptions(CLI::App& cmd, PartitionSource& source) {
    CLI::Option_group* from = cmd.add_option_group("source");
    from->add_option("--image", source.image, "A disk image file");
    from->add_option("--disk", source.disk,
                     "A disk of this machine, numbered as 'disks' lists them")
        ->check(WholeNumber());
    from->require_option(1);
    cmd.add_option("--partition", source.partition,
                   "The partition's number, as in its label \"Partition - N ( FS )\"")
        ->required()
        ->check(PositiveWholeNumber());
}

}  // namespace cli
