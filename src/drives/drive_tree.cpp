/*
 * Builds the drive tree the scanner picks from. reset creates the root and its two branches,
 * addChild links a new node to its parent, and addDisk files a copied record under the physical
 * branch. Each node owns its children through unique_ptr and points back to its parent; depth and
 * the icon pass walk those links.
 */
#include "drives/drive_tree.h"

#include <algorithm>

namespace engine::drives {
namespace {

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// The tests run in order and the first match wins, and a node that matches none keeps its icon.
// The recursion then covers every child, so one call from the root reaches the whole tree.
void ReassignIcons(TreeNode& node) {
    if (node.label == kMyComputerLabel) {
        node.icon = icon::kComputer;
    } else if (node.label == kLogicalDrivesLabel) {
        node.icon = icon::kLogicalDrives;
    } else if (node.label == kPhysicalDrivesLabel) {
        node.icon = icon::kDisk;
    } else if (node.parent != nullptr && node.parent->label == kLogicalDrivesLabel) {
        // Before the label tests: a mount point or volume label may read "Media (" or
        // "Recognised".
        node.icon = icon::kVolume;
    } else if (Contains(node.label, "Recognised")) {
        node.icon = icon::kComputer;
    } else if (Contains(node.label, "Media (")) {
        node.icon = icon::kDisk;
    } else if (Contains(node.label, "Partition")) {
        node.icon = icon::kVolume;
    }
    for (auto& child : node.children) {
        ReassignIcons(*child);
    }
}

}  // namespace

int TreeNode::depth() const {
    int d = 0;
    // Counts parent links up to the root, so a disk under "Physical Drives" gives 2.
    for (const TreeNode* p = parent; p != nullptr; p = p->parent) {
        ++d;
    }
    return d;
}

DriveTree::DriveTree() {
    reset();
}

void DriveTree::reset() {
    // Replacing the root destroys every old node, so references handed out earlier no longer point
    // to live nodes.
    m_root = std::make_unique<TreeNode>();
    m_root->label = kMyComputerLabel;
    m_root->icon = icon::kComputer;
    m_physical = &addChild(*m_root, kPhysicalDrivesLabel, icon::kDisk);
    m_logical = &addChild(*m_root, kLogicalDrivesLabel, icon::kLogicalDrives);
}

TreeNode& DriveTree::addChild(TreeNode& parent, std::string label, int iconIndex,
                              std::unique_ptr<DriveNode> record) {
    auto node = std::make_unique<TreeNode>();
    node->label = std::move(label);
    node->icon = iconIndex;
    node->record = std::move(record);
    node->parent = &parent;
    parent.children.push_back(std::move(node));
    // The node lives on the heap, so this reference survives later growth or sorting of the
    // vector.
    return *parent.children.back();
}

TreeNode& DriveTree::addDisk(const DriveNode& record) {
    TreeNode& disk =
        addChild(*m_physical, record.nodeLabel, icon::kDisk, std::make_unique<DriveNode>(record));
    m_physical->expanded = true;
    // Sorting moves the owning pointers and not the nodes, so the reference still holds. The
    // stable sort keeps disks with equal labels in the order they were added.
    SortChildrenByLabel(*m_physical);
    return disk;
}

void DriveTree::reassignIcons() {
    ReassignIcons(*m_root);
}

void SortChildrenByLabel(TreeNode& parent) {
    std::stable_sort(parent.children.begin(), parent.children.end(),
                     [](const auto& a, const auto& b) { return a->label < b->label; });
}

}  // namespace engine::drives
