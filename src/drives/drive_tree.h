#pragma once

#include <memory>
#include <string>
#include <vector>

#include "drives/drive_node.h"

namespace engine::drives {

// The icons of the drive tree's image list.
namespace icon {
inline constexpr int kComputer = 0;
inline constexpr int kLogicalDrives = 1;
inline constexpr int kVolume = 2;  // partitions and logical drives
inline constexpr int kDisk = 3;
}  // namespace icon

inline constexpr const char* kMyComputerLabel = "My Computer";
inline constexpr const char* kPhysicalDrivesLabel = "Physical Drives";
inline constexpr const char* kLogicalDrivesLabel = "Logical Drives";

// One node of a drive tree. Disk and logical-drive nodes carry a DriveNode record; partition
// and recognised nodes carry none and are found again by their labels.
struct TreeNode {
    std::string label;
    int icon = icon::kComputer;
    bool expanded = false;
    std::unique_ptr<DriveNode> record;
    TreeNode* parent = nullptr;
    std::vector<std::unique_ptr<TreeNode>> children;

    // 0 for the root, 1 for the two branches, 2 for disks and logical drives, 3 below them.
    int depth() const;
};

// The tree from which the user picks what to scan: "My Computer", under it "Physical Drives"
// with the disks and their partitions, and "Logical Drives". Plain data, so that a GUI model
// can wrap it; nodes keep their addresses until the tree is reset.
class DriveTree {
public:
    DriveTree();

    // Drops every node and adds the root and its two branches afresh.
    void reset();

    TreeNode& root() { return *m_root; }
    const TreeNode& root() const { return *m_root; }
    TreeNode& physicalDrives() { return *m_physical; }
    const TreeNode& physicalDrives() const { return *m_physical; }
    TreeNode& logicalDrives() { return *m_logical; }
    const TreeNode& logicalDrives() const { return *m_logical; }

    // Appends a child to `parent` and returns it.
    TreeNode& addChild(TreeNode& parent, std::string label, int icon,
                       std::unique_ptr<DriveNode> record = nullptr);

    // Adds a disk node under "Physical Drives" with the disk icon, expands that branch and
    // sorts its children by label.
    TreeNode& addDisk(const DriveNode& record);

    // Gives every node its icon by its label, walking the whole tree.
    void reassignIcons();

private:
    std::unique_ptr<TreeNode> m_root;
    TreeNode* m_physical = nullptr;
    TreeNode* m_logical = nullptr;
};

// Children sorted by label, as the tree keeps its disks.
void SortChildrenByLabel(TreeNode& parent);

}  // namespace engine::drives
