#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "disk/physical_disks.h"
#include "disk/sector_reader.h"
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

// A partition chosen on the command line, with its disk opened once for every read after.
struct ChosenPartition {
    engine::disk::PhysicalDisk disk;                     // the disk that holds it
    std::unique_ptr<engine::disk::DeviceReader> reader;  // that disk, read-only
    std::string label;                                   // "Partition - N ( FS )"
    engine::partition::PartitionParams params;
    // False for a FAT partition whose boot sector gave no usable geometry, when the caller
    // accepts one; `paramsError` then says why.
    bool paramsComputed = true;
    std::string paramsError;
};

// Opens the image or the disk of this machine given (read-only), with no partition chosen.
// nullopt with `why` set when there is no such disk or it cannot be opened.
std::optional<ChosenPartition> OpenChosenDisk(const std::string& image,
                                              std::optional<std::uint32_t> disk, std::string& why);

// Finds partition `number` (as in its label "Partition - N ( FS )") of the image or the disk of
// this machine given: its file system, start and end as its disk's partition listing gives
// them, no geometry. nullopt with `why` set when there is no such disk or partition.
std::optional<ChosenPartition> FindPartition(const std::string& image,
                                             std::optional<std::uint32_t> disk,
                                             std::uint32_t number, std::string& why);

// Finds the partition `source` names and computes its parameters from its boot sector. nullopt
// with `why` set when any step fails, except that with `fatWithoutParams` a FAT partition whose
// parameters cannot be computed is still chosen (its geometry can be rebuilt by scanning).
std::optional<ChosenPartition> ChoosePartition(const PartitionSource& source, std::string& why,
                                               bool fatWithoutParams = false);

}  // namespace cli
