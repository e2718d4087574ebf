#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "drives/drive_selection.h"
#include "drives/drive_tree.h"
#include "partition/found_partition_row.h"
#include "partition/partition_table.h"

namespace engine::drives {

// Adds the node of `row`, "Recognised%d - size - FS", as the last child of the logical drive's
// node `driveNode` with the recognised icon, and expands the drive.
TreeNode& AddRecognisedNode(DriveTree& tree, TreeNode& driveNode,
                            const partition::FoundPartitionRow& row);

// Adds a partition node under the node of disk `diskNumber` for each entry of `finds` (as a
// disk search recorded them in its table) and returns the disk's first partition node, which
// the end of a search selects; nullptr when the disk has none or is not in the tree.
TreeNode* AddDiskFinds(DriveTree& tree, DriveState& state, std::uint32_t diskNumber,
                       const std::vector<partition::PartitionEntry>& finds);

// The tree node of disk `diskNumber`; nullptr when there is none.
TreeNode* DiskNodeOf(DriveTree& tree, std::uint32_t diskNumber);

// What a "Recognised" node stands for: its row in the found-partition list, the device path of
// its drive, and the drive's end sector D (its total sectors).
struct RecognisedFind {
    partition::FoundPartitionRow row;
    std::size_t indexInDrive = 0;  // its row in the found-file-system list
    std::string devicePath;
    std::uint64_t driveEndSector = 0;
};

// The find of `node` (a child of a logical drive whose label starts "Recognised<N> - "): row
// N - 1 of the drive's rows in `state.foundPartitions`. nullopt when `node` is none, or its row
// is not listed.
std::optional<RecognisedFind> FindOfRecognisedNode(const DriveTree& tree, const TreeNode& node,
                                                   const DriveState& state);

}  // namespace engine::drives
