#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "disk/physical_disks.h"
#include "disk/sector_reader.h"
#include "drives/logical_drives.h"
#include "drives/logical_scan.h"
#include "partition/partition_params.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace cli {

// Where the partition to work on lies: an image file or a disk of this machine with the
// partition's number in its label "Partition - N ( FS )", or a logical drive (exactly one).
struct PartitionSource {
    std::string image;
    std::optional<std::uint32_t> disk;
    std::uint32_t partition = 0;
    std::string volume;     // a device 'volumes' lists, or an image file of one volume
    bool physical = false;  // read the volume through its disk
};

// Adds --image / --disk / --volume (exactly one of them), --partition, which --image and --disk
// need and --volume refuses, and --physical, which only --volume takes, to `cmd`.
void AddPartitionSourceOptions(CLI::App& cmd, PartitionSource& source);
// The --volume option of a source group, and --physical, which needs it.
CLI::Option* AddVolumeOption(CLI::App& group, std::string& volume);
void AddPhysicalOption(CLI::App& cmd, bool& physical, CLI::Option* volume);

// How a logical drive chosen with --volume is scanned.
struct VolumeScan {
    engine::drives::LogicalDrive drive;
    bool imageFile = false;
    engine::drives::LogicalScanPlan plan;
};

// A partition chosen on the command line, with its disk opened once for every read after.
struct ChosenPartition {
    // The disk that holds it; for a volume read through its own device, none (an empty path).
    engine::disk::PhysicalDisk disk;
    // The device read, read-only: the disk, or a volume's own device.
    std::unique_ptr<engine::disk::DeviceReader> reader;
    std::string label;  // "Partition - N ( FS )"
    engine::partition::PartitionParams params;
    // False for a FAT partition whose boot sector gave no usable geometry, when the caller
    // accepts one; `paramsError` then says why.
    bool paramsComputed = true;
    std::string paramsError;
    std::optional<VolumeScan> volume;  // set when the source is a logical drive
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

// Opens logical drive `path` (a device 'volumes' lists, or an image file) for a scan of Start..End
// within its sectors (nullopt: 0 and its total), planned as the drive page plans it: through the
// volume's own device, sectors counted from its start, or with `physical` through its disk, the
// range moved onto the disk. The mapping of a physical scan (or why it stayed logical) is
// printed on standard error. nullopt with `why` set when the volume is not found, the range
// starts past its end, or the device cannot be opened.
std::optional<ChosenPartition> OpenChosenVolume(const std::string& path, bool physical,
                                                std::optional<std::uint64_t> start,
                                                std::optional<std::uint64_t> end, std::string& why);

// Finds the partition `source` names and computes its parameters from its boot sector. nullopt
// with `why` set when any step fails, except that with `fatWithoutParams` a FAT partition whose
// parameters cannot be computed is still chosen (its geometry can be rebuilt by scanning).
std::optional<ChosenPartition> ChoosePartition(const PartitionSource& source, std::string& why,
                                               bool fatWithoutParams = false);

}  // namespace cli
