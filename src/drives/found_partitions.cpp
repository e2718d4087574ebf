/*
 * Links partitions found by searches into the drive tree and maps a "Recognised" node back to what
 * it stands for. Disk finds go under the disk node matched by label, and that disk leaves the
 * pending list once it has finds. A Recognised node is resolved through several steps: the number
 * in its label, its drive record's device path, that drive's found-partition rows, and the
 * descriptor that gives the drive's total sectors.
 */
#include "drives/found_partitions.h"

#include <algorithm>
#include <charconv>

#include "base/format_size.h"

namespace engine::drives {
namespace {

constexpr std::string_view kRecognised = "Recognised";

// Reads the leading decimal digits. Text with no leading digit gives 0, and "123x" gives 123.
std::uint64_t ParseDecimal(const std::string& text) {
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// N of a label "Recognised<N> - size - FS"; nullopt for any other label.
std::optional<std::uint32_t> RecognisedNumber(const std::string& label) {
    // Only the text before the first dash counts, so "Recognised3 - 14 GB - FAT32" yields 3. A
    // bare "Recognised", "Recognised0" or "Recognised3a" gives nullopt.
    const std::string name = base::Trim(label.substr(0, label.find('-')));
    if (name.rfind(kRecognised, 0) != 0 || name.size() == kRecognised.size()) {
        return std::nullopt;
    }
    std::uint32_t number = 0;
    const char* first = name.data() + kRecognised.size();
    const char* last = name.data() + name.size();
    const auto [end, ec] = std::from_chars(first, last, number);
    if (ec != std::errc() || end != last || number == 0) {
        return std::nullopt;
    }
    return number;
}

}  // namespace

TreeNode& AddRecognisedNode(DriveTree& tree, TreeNode& driveNode,
                            const partition::FoundPartitionRow& row) {
    TreeNode& node = tree.addChild(driveNode, row.nodeLabel(), icon::kComputer);
    driveNode.expanded = true;
    return node;
}

TreeNode* DiskNodeOf(DriveTree& tree, std::uint32_t diskNumber) {
    for (auto& child : tree.physicalDrives().children) {
        if (DiskNumberFromLabel(child->label) == diskNumber) {
            return child.get();
        }
    }
    return nullptr;
}

TreeNode* AddDiskFinds(DriveTree& tree, DriveState& state, std::uint32_t diskNumber,
                       const std::vector<partition::PartitionEntry>& finds) {
    TreeNode* diskNode = DiskNodeOf(tree, diskNumber);
    if (diskNode == nullptr) {
        return nullptr;
    }
    for (const partition::PartitionEntry& entry : finds) {
        InsertPartitionNode(tree, entry.label, *diskNode, state.selection);
    }
    // A disk with no finds keeps its place in the pending list and its expanded state.
    if (!finds.empty()) {
        diskNode->expanded = true;
        state.pendingDisks.erase(
            std::remove(state.pendingDisks.begin(), state.pendingDisks.end(), diskNumber),
            state.pendingDisks.end());
    }
    // Returns the first child in the node's current order, which may be a partition that was
    // already there before this call.
    return diskNode->children.empty() ? nullptr : diskNode->children.front().get();
}

std::optional<RecognisedFind> FindOfRecognisedNode(const DriveTree& tree, const TreeNode& node,
                                                   const DriveState& state) {
    const TreeNode* drive = node.parent;
    // Only a child of a logical drive that carries a record qualifies. The record's volume text is
    // the device path that the rows are keyed by.
    if (drive == nullptr || drive->parent != &tree.logicalDrives() || !drive->record) {
        return std::nullopt;
    }
    const auto number = RecognisedNumber(node.label);
    if (!number) {
        return std::nullopt;
    }
    const std::string& devicePath = drive->record->volumeText;
    const std::vector<partition::FoundPartitionRow> rows =
        partition::RowsOfDrive(state.foundPartitions, partition::DriveKey(devicePath));
    // N counts from 1, so N = 2 needs at least two rows and picks rows[1].
    if (*number > rows.size()) {
        return std::nullopt;
    }
    RecognisedFind find;
    find.indexInDrive = *number - 1;
    find.row = rows[find.indexInDrive];
    find.devicePath = devicePath;
    // The drive's total sectors as its descriptor pairs them with its path; without one, the
    // find's own end.
    find.driveEndSector = find.row.endSector;
    // Descriptors read "path|total sectors", so "/dev/sdb1|31250000" gives 31250000 for
    // "/dev/sdb1". The bar must follow the whole path, so "/dev/sdb10|..." does not match.
    for (const std::string& descriptor : state.logicalDescriptors) {
        const auto bar = descriptor.rfind('|');
        if (bar != std::string::npos && descriptor.compare(0, bar, devicePath) == 0 &&
            bar == devicePath.size()) {
            find.driveEndSector = ParseDecimal(descriptor.substr(bar + 1));
            break;
        }
    }
    return find;
}

}  // namespace engine::drives
