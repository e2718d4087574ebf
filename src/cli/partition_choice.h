#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk/physical_disks.h"
#include "disk/sector_reader.h"
#include "drives/logical_drives.h"
#include "drives/logical_scan.h"
#include "partition/partition_params.h"
#include "partition/partition_search.h"
#include "partition/partition_table.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace cli {

// A partition search's progress, passed on to the observer of a command.
class PartitionSearchProgress final : public engine::partition::PartitionSearchObserver {
public:
    explicit PartitionSearchProgress(engine::ScanObserver& to) : m_to(to) {}
    void stage(std::string_view text) override { m_to.stage(text); }
    void progress(std::uint64_t done, std::uint64_t total) override { m_to.progress(done, total); }
    void message(std::string_view text) override { m_to.message(text); }

private:
    engine::ScanObserver& m_to;
};

// Where the partition to work on lies: an image file or a disk of this machine with the
// partition's number in its label "Partition - N ( FS )", or a logical drive (exactly one).
struct PartitionSource {
    std::string image;
    std::optional<std::uint32_t> disk;
    std::uint32_t partition = 0;
    std::string volume;     // a device 'volumes' lists, or an image file of one volume
    bool physical = false;  // read the volume through its disk
    // Search the disk for lost partitions first ("standard" or "advanced"); empty: do not.
    std::string searchPartitions;
};

// Adds --image / --disk / --volume (exactly one of them), --partition, which --image and --disk
// need and --volume refuses, and --physical, which only --volume takes, to `cmd`.
void AddPartitionSourceOptions(CLI::App& cmd, PartitionSource& source);
// The options that name a source, exactly one of them: --image, --disk and --volume.
struct SourceOptions {
    CLI::Option* image = nullptr;
    CLI::Option* disk = nullptr;
    CLI::Option* volume = nullptr;
};
SourceOptions AddSourceOptions(CLI::App& cmd, std::string& image,
                               std::optional<std::uint32_t>& disk, std::string& volume);
// --physical, which needs --volume.
void AddPhysicalOption(CLI::App& cmd, bool& physical, CLI::Option* volume);
// --search-partitions standard|advanced, which `volume` refuses: a logical drive has no
// partition nodes to add to.
CLI::Option* AddSearchPartitionsOption(CLI::App& cmd, std::string& mode, CLI::Option* volume);

// The search mode a --search-partitions or --mode value names; nullopt for an empty one.
std::optional<engine::partition::DiskSearchMode> DiskSearchModeOf(const std::string& value);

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
    // Sectors a disk search before the choice could not read (said on standard error).
    std::uint64_t unreadableSectors = 0;
};

// A disk's partitions as its drive tree numbers them: its table's first, then, after a search,
// the volumes the search found in ascending start order, or the whole disk as one partition
// when neither gave any.
struct DiskPartitions {
    engine::partition::PartitionTable table;
    std::size_t fromTable = 0;        // entries 0 .. fromTable - 1 come from the disk's table
    std::vector<std::string> errors;  // the table sectors that could not be read
    std::optional<engine::partition::DiskSearchResult> search;
};

// Lists the partitions of the disk `chosen` holds, through its reader, and with `mode` searches
// the disk for lost ones after its table: its progress, its end message and the sectors it
// could not read (counted in chosen.unreadableSectors) go to standard error.
DiskPartitions ListChosenDisk(ChosenPartition& chosen,
                              std::optional<engine::partition::DiskSearchMode> mode);

// Opens the image or the disk of this machine given (read-only), with no partition chosen.
// nullopt with `why` set when there is no such disk or it cannot be opened.
std::optional<ChosenPartition> OpenChosenDisk(const std::string& image,
                                              std::optional<std::uint32_t> disk, std::string& why);

// Finds partition `number` (as in its label "Partition - N ( FS )") of the image or the disk of
// this machine given: its file system, start and end as its disk's partition listing gives
// them, no geometry. With `search`, the disk is searched for lost partitions first, so that
// `number` can name a find; the search's end message and its unreadable sectors go to standard
// error. nullopt with `why` set when there is no such disk or partition.
std::optional<ChosenPartition> FindPartition(
    const std::string& image, std::optional<std::uint32_t> disk, std::uint32_t number,
    std::string& why, std::optional<engine::partition::DiskSearchMode> search = std::nullopt);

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
