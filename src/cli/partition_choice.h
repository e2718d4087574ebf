#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "disk/physical_disks.h"
#include "partition/partition_params.h"

namespace CLI {
class App;
}

namespace cli {

// Where the partition to work on lies: an image file or a disk of this machine (exactly one),
// and the partition's number in its label "Partition - N ( FS )".
struct PartitionSource {
    std::string image;
    std::optional<std::uint32_t> disk;
    std::uint32_t partition = 0;
};

// Adds --image / --disk (exactly one of them) and the required --partition to `cmd`.
void AddPartitionSourceOptions(CLI::App& cmd, PartitionSource& source);

// A partition chosen on the command line: its disk's device path and its computed parameters.
struct ChosenPartition {
    std::string devicePath;
    std::string label;
    engine::partition::PartitionParams params;
    // False for a FAT partition whose boot sector gave no usable geometry, when the caller
    // accepts one; `paramsError` then says why.
    bool paramsComputed = true;
    std::string paramsError;
    engine::disk::PhysicalDisk disk;  // the disk that holds it
};

// Finds partition `number` (as in its label "Partition - N ( FS )") of the image or the disk of
// this machine given and selects it as the drive page does: file system, start and end, no
// geometry. nullopt with `why` set when there is no such disk or partition.
std::optional<ChosenPartition> FindPartition(const std::string& image,
                                             std::optional<std::uint32_t> disk,
                                             std::uint32_t number, std::string& why);

// Finds the partition `source` names, selects it as the drive page does and computes its
// parameters from its boot sector. nullopt with `why` set when any step fails, except that with
// `fatWithoutParams` a FAT partition whose parameters cannot be computed is still chosen (its
// geometry can be rebuilt by scanning).
std::optional<ChosenPartition> ChoosePartition(const PartitionSource& source, std::string& why,
                                               bool fatWithoutParams = false);

}  // namespace cli
