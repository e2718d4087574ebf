#include "cli/partition_choice.h"

#include <CLI/CLI.hpp>

#include "cli/usage.h"
#include "disk/physical_disks.h"
#include "drives/drive_selection.h"

namespace cli {

std::optional<ChosenPartition> FindPartition(const std::string& image,
                                             std::optional<std::uint32_t> disk,
                                             std::uint32_t number, std::string& why) {
    engine::disk::DiskSources sources;
    std::uint32_t diskNumber = 0;
    if (!image.empty()) {
        sources.imagePaths = {image};
        sources.imagesOnly = true;
    } else {
        diskNumber = disk.value_or(0);
    }
    engine::drives::DriveTree tree;
    engine::drives::DriveState state;
    const auto found = engine::disk::EnumeratePhysicalDisks(sources);
    if (!found.errors.empty()) {
        why = found.errors.front();
        return std::nullopt;
    }
    engine::drives::RefreshDriveTree(tree, state, found, engine::drives::DeviceOpener(),
                                        "Basic Search");
    const engine::disk::PhysicalDisk* chosenDisk = state.disk(diskNumber);
    if (chosenDisk == nullptr) {
        why = "there is no disk " + std::to_string(diskNumber);
        return std::nullopt;
    }
    const auto* node = engine::drives::FindPartitionNode(tree, state, diskNumber, number);
    if (node == nullptr) {
        why = engine::drives::DiskLabel(*chosenDisk) + " has no partition " + std::to_string(number);
        for (const auto& error : state.errors) {
            why += "; " + error;
        }
        return std::nullopt;
    }
    engine::drives::SelectDriveTreeNode(tree, *node, state);
    return ChosenPartition{chosenDisk->devicePath,
                           node->label,
                           state.selection.partitionParams,
                           true,
                           {},
                           *chosenDisk};
}

std::optional<ChosenPartition> ChoosePartition(const PartitionSource& source, std::string& why,
                                               bool fatWithoutParams) {
    auto chosen = FindPartition(source.image, source.disk, source.partition, why);
    if (!chosen) {
        return std::nullopt;
    }
    engine::disk::ReadError openError;
    auto reader = engine::disk::DeviceReader::open(chosen->devicePath, &openError);
    if (!reader) {
        why = openError.message;
        return std::nullopt;
    }
    std::string reason;
    if (!engine::partition::ComputePartitionParams(*reader, chosen->params, &reason)) {
        using engine::partition::FileSystem;
        const FileSystem fs = chosen->params.fileSystem;
        if (fatWithoutParams && (fs == FileSystem::Fat16 || fs == FileSystem::Fat32)) {
            chosen->paramsComputed = false;
            chosen->paramsError = reason;
            return chosen;
        }
        why = "cannot compute the parameters of " + chosen->label + ": " + reason;
        return std::nullopt;
    }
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
