#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "disk/node_kind.h"
#include "disk/physical_disks.h"
#include "disk/sector_reader.h"
#include "drives/drive_tree.h"
#include "partition/found_partition_row.h"
#include "partition/partition_params.h"
#include "partition/partition_table.h"

namespace engine::drives {

// The answers of the logical-or-physical question.
enum class LogicalScanChoice { Cancel = 0, Logical = 1, Physical = 2 };

// What is selected in the drive tree, for the scans and the log writer to read.
struct DriveSelection {
    disk::NodeKind nodeKind = disk::NodeKind::None;
    std::uint32_t currentDisk = 0;
    std::optional<DriveNode> currentDriveNode;
    std::string diskDescriptor;  // model "||" size text "||" total sectors "||" disk number
    std::string diskModel;
    std::uint64_t diskSizeMB = 0;
    std::uint64_t diskRangeStart = 0;
    std::uint64_t diskRangeEnd = 0;
    std::string logicalVolumePath;
    // The logical-or-physical answer given for the selected logical drive; selecting a
    // logical drive forgets it, so Next asks again.
    std::optional<LogicalScanChoice> logicalScanChoice;
    partition::PartitionParams partitionParams;
};

// The drive-tree half of the application's state: the disks of the last fill, their partition
// tables, the selection, and the mark that the tree is being built. Owned by the application
// and passed to every call that reads or changes it.
struct DriveState {
    std::vector<disk::PhysicalDisk> disks;                   // in disk-number order
    std::vector<partition::PartitionTable> partitionTables;  // by disk number
    std::vector<std::string> diskDescriptors;                // by disk number
    std::vector<std::uint32_t> pendingDisks;  // Basic and Deep Search: disks without nodes
    std::vector<std::string> errors;          // images not added, tables not readable
    // One "device path|total sectors" per listed logical drive, in tree order.
    std::vector<std::string> logicalDescriptors;
    // The found-partition list: what the searches of logical drives found, every drive's rows
    // under its key, each drive's in the order found. Kept until the tree is refilled.
    std::vector<partition::FoundPartitionRow> foundPartitions;
    bool logicalDrivesListed = false;  // set once the logical drives of this fill are listed
    DriveSelection selection;
    bool treeBuilding = false;

    const disk::PhysicalDisk* disk(std::uint32_t number) const;
    const partition::PartitionTable* partitionTable(std::uint32_t number) const;
};

// Opens a disk for reading its partition table; tests hand in readers of bytes in memory.
using DiskOpener =
    std::function<std::unique_ptr<disk::SectorReader>(const disk::PhysicalDisk&, disk::ReadError*)>;

// The opener of real disks and image files (read-only).
DiskOpener DeviceOpener();

// Adds the disks of `found` and their partitions to the tree's "Physical Drives" branch and
// records their tables; then, unless they are listed already or `volumes` is null, the logical
// drives of `volumes` under "Logical Drives", mapped onto those disks.
void FillDriveTree(DriveTree& tree, DriveState& state, disk::DiskEnumeration found,
                   const DiskOpener& open, const std::string& modeName,
                   const platform::VolumeSources* volumes = nullptr);

// What the window does after a refresh.
struct RefreshOutcome {
    bool noDevice = false;  // neither branch has children: show the no-device window
    // The first removable disk without partitions, for the drive-fill worker; else nullptr.
    TreeNode* driveFillDisk = nullptr;
};

// Rebuilds the whole tree: the root and its branches, the fill (logical drives listed afresh),
// expanded branches, icons by label, and the root selected.
RefreshOutcome RefreshDriveTree(DriveTree& tree, DriveState& state, disk::DiskEnumeration found,
                                const DiskOpener& open, const std::string& modeName,
                                const platform::VolumeSources* volumes = nullptr);
// Same for the disks, images and logical drives of `sources`.
RefreshOutcome RefreshDriveTree(DriveTree& tree, DriveState& state,
                                const disk::DiskSources& sources, const std::string& modeName);

// Makes the disk with this number (the first child of "Physical Drives" whose label holds
// " (DiskN - ") the current disk. False when there is none.
bool SelectDiskOfNode(const DriveTree& tree, std::uint32_t diskNumber, DriveSelection& selection);

// Adds a partition node under `parent` with the partition icon and makes the parent's disk the
// current disk. Under a node that is itself a partition nothing is added and `parent` returned.
TreeNode& InsertPartitionNode(DriveTree& tree, const std::string& label, TreeNode& parent,
                              DriveSelection& selection);

using PropertyRows = std::vector<std::pair<std::string, std::string>>;

// What the mode window shows after a selection.
struct SelectionView {
    // The property list's new rows; nullopt leaves the list as it is.
    std::optional<PropertyRows> properties;
    // The Start and End boxes, and the Min and Max of the range (a partition: its start and
    // end, and the whole disk; a disk: End only, its total sectors).
    std::optional<std::uint64_t> startSector;
    std::optional<std::uint64_t> endSector;
    std::optional<std::uint64_t> minSector;
    std::optional<std::uint64_t> maxSector;
    // A "Recognised" node: the found-file-system list shown in place of the property list (the
    // drive's found-partition rows, columns 1 to 15), the row of this find in it, and the
    // file-system choice its label names.
    std::optional<std::vector<std::array<std::string, 15>>> foundRows;
    std::optional<std::size_t> foundRow;
    std::optional<partition::FileSystem> fileSystemChoice;
};

// The selection handling of a drive tree node: sets the node kind, the current disk and, for a
// partition, PartitionParams (file system, start, end; the geometry is cleared); for a logical
// drive the logical volume path, its properties and the range 0 to its total sectors, with an
// earlier logical-or-physical answer forgotten; for a "Recognised" node the logical volume path
// of its drive, the drive's finds, and the range of the find within 0 to the drive's end. A
// partition whose label is not in its disk's table, or a find not in the list, sets nothing.
SelectionView SelectDriveTreeNode(const DriveTree& tree, const TreeNode& node, DriveState& state);

}  // namespace engine::drives
