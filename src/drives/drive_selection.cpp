/*
 * Builds the drive tree from enumerated disks and logical volumes, and turns a click on a node
 * into the shared selection and the view the mode window shows. FillDriveTree lists each disk's
 * partitions through a DiskOpener and records per-disk tables, descriptors and errors in
 * DriveState. RefreshDriveTree empties the tree and the state's caches, refills them and selects
 * the root. Nodes are told apart by their place under the two branches and by label text, and disk
 * numbers are read back from labels, so selection depends on the label format DiskLabel writes.
 */
#include "drives/drive_selection.h"

#include <algorithm>
#include <charconv>

#include "base/format_size.h"
#include "drives/found_partitions.h"
#include "drives/logical_drives.h"

namespace engine::drives {
namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The spaces and dash on both sides keep numbers apart: the key for disk 1, " (Disk1 - ", does not
// match a label holding " (Disk12 - ".
std::string DiskKey(std::uint32_t diskNumber) {
    return " (Disk" + std::to_string(diskNumber) + " - ";
}

const TreeNode* FindDiskNode(const DriveTree& tree, std::uint32_t diskNumber) {
    const std::string key = DiskKey(diskNumber);
    // Only direct children of "Physical Drives" are searched, and the first label holding the key
    // wins.
    for (const auto& child : tree.physicalDrives().children) {
        if (Contains(child->label, key)) {
            return child.get();
        }
    }
    return nullptr;
}

// Parse errors are ignored: text that does not start with a digit, or that overflows 64 bits,
// gives 0, and parsing stops at the first non-digit, so "123 sectors" gives 123.
std::uint64_t ParseDecimal(const std::string& text) {
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

bool ListsPendingDisks(const std::string& modeName) {
    return modeName == "Basic Search" || modeName == "Deep Search";
}

}  // namespace

const disk::PhysicalDisk* DriveState::disk(std::uint32_t number) const {
    for (const auto& d : disks) {
        if (d.number == number) {
            return &d;
        }
    }
    return nullptr;
}

const partition::PartitionTable* DriveState::partitionTable(std::uint32_t number) const {
    // Indexed by disk number, so a number below the size that has no disk (numbers 1 and 2 when
    // the disks are 0 and 3) returns a default-constructed table rather than null.
    return number < partitionTables.size() ? &partitionTables[number] : nullptr;
}

DiskOpener DeviceOpener() {
    // Uses DeviceReader::open's default non-sequential mode; the reader is returned through its
    // base class.
    return [](const disk::PhysicalDisk& d, disk::ReadError* error) {
        return std::unique_ptr<disk::SectorReader>(disk::DeviceReader::open(d.devicePath, error));
    };
}

void FillDriveTree(DriveTree& tree, DriveState& state, disk::DiskEnumeration found,
                   const DiskOpener& open, const std::string& modeName,
                   const platform::VolumeSources* volumes) {
    // Per-disk results are dropped first, and the enumeration's errors replace those of any
    // earlier fill; logicalDescriptors is cleared only when the logical drives are listed again
    // below.
    state.partitionTables.clear();
    state.diskDescriptors.clear();
    state.pendingDisks.clear();
    state.errors = std::move(found.errors);
    state.disks = std::move(found.disks);
    state.treeBuilding = true;

    for (const disk::PhysicalDisk& d : state.disks) {
        // These vectors are indexed by disk number and grow to the largest number seen plus one:
        // disks 0 and 3 give size 4, with default entries at 1 and 2.
        if (state.partitionTables.size() <= d.number) {
            state.partitionTables.resize(std::size_t{d.number} + 1);
            state.diskDescriptors.resize(std::size_t{d.number} + 1);
        }
        TreeNode& diskNode = tree.addDisk(DiskNode(d, modeName));
        disk::ReadError error;
        std::unique_ptr<disk::SectorReader> reader = open(d, &error);
        // A disk that cannot be opened still gets its node; it just has no partition children and
        // keeps a default table.
        if (!reader) {
            state.errors.push_back("Cannot list the partitions of " + DiskLabel(d) + ": " +
                                   error.message);
        } else {
            partition::PartitionListing listing =
                partition::ListDiskPartitions(*reader, 0, d.totalSectors, d.bytesPerSector);
            for (const std::string& e : listing.errors) {
                state.errors.push_back(DiskLabel(d) + ": " + e);
            }
            for (const partition::PartitionEntry& entry : listing.table.entries) {
                // Each insert also makes this disk the current one in the selection, through
                // SelectDiskOfNode.
                InsertPartitionNode(tree, entry.label, diskNode, state.selection);
            }
            state.partitionTables[d.number] = std::move(listing.table);
        }
        // Only in the two search modes is a disk whose node got no partition children queued as
        // pending, unreadable disks included.
        if (ListsPendingDisks(modeName) && diskNode.children.empty()) {
            state.pendingDisks.push_back(d.number);
        }
        state.diskDescriptors[d.number] = d.descriptor;
        // Overwrites the descriptor written by the inserts above, so after the loop the selection
        // holds the descriptor of the last disk listed.
        state.selection.diskDescriptor = d.descriptor;
    }
    state.selection.nodeKind = disk::NodeKind::Logical;
    // Logical drives are listed once per refresh: a second fill without RefreshDriveTree clearing
    // logicalDrivesListed adds disks but no duplicate logical nodes.
    if (volumes != nullptr && !state.logicalDrivesListed) {
        state.logicalDescriptors.clear();
        std::string error;
        for (const LogicalDrive& drive :
             EnumerateLogicalDrives(*volumes, {}, state.disks, open, &error)) {
            tree.addChild(tree.logicalDrives(), drive.label, icon::kVolume,
                          std::make_unique<DriveNode>(LogicalDriveNode(drive, modeName)));
            tree.logicalDrives().expanded = true;
            state.logicalDescriptors.push_back(drive.descriptor);
        }
        if (!error.empty()) {
            state.errors.push_back("Cannot list the logical drives: " + error);
        }
        state.logicalDrivesListed = true;
    }
    state.treeBuilding = false;
}

RefreshOutcome RefreshDriveTree(DriveTree& tree, DriveState& state, disk::DiskEnumeration found,
                                const DiskOpener& open, const std::string& modeName,
                                const platform::VolumeSources* volumes) {
    // The flag and descriptors are reset so that the fill below lists the logical drives anew.
    tree.reset();
    state.logicalDrivesListed = false;
    state.logicalDescriptors.clear();
    // The finds go with the nodes that showed them: a search after the refresh lists them anew.
    state.foundPartitions.clear();
    FillDriveTree(tree, state, std::move(found), open, modeName, volumes);
    tree.root().expanded = true;
    tree.physicalDrives().expanded = true;
    tree.logicalDrives().expanded = true;
    tree.reassignIcons();
    // Selecting the root sets the node kind to MyComputer, replacing the Logical kind the fill
    // left.
    SelectDriveTreeNode(tree, tree.root(), state);

    RefreshOutcome outcome;
    outcome.noDevice =
        tree.physicalDrives().children.empty() && tree.logicalDrives().children.empty();
    for (auto& child : tree.physicalDrives().children) {
        // Matches the "Removable Media" text MediaText gives removable disks that are not images;
        // only the first such disk without children is handed on.
        if (Contains(child->label, "Removable Media") && child->children.empty()) {
            outcome.driveFillDisk = child.get();
            break;
        }
    }
    return outcome;
}

RefreshOutcome RefreshDriveTree(DriveTree& tree, DriveState& state,
                                const disk::DiskSources& sources, const std::string& modeName) {
    // The optional outlives the call below, which is the only place the pointer to it is used.
    const std::optional<platform::VolumeSources> volumes = disk::LogicalVolumeSources(sources);
    return RefreshDriveTree(tree, state, disk::EnumeratePhysicalDisks(sources), DeviceOpener(),
                            modeName, volumes ? &*volumes : nullptr);
}

bool SelectDiskOfNode(const DriveTree& tree, std::uint32_t diskNumber, DriveSelection& selection) {
    const TreeNode* diskNode = FindDiskNode(tree, diskNumber);
    if (diskNode == nullptr || !diskNode->record) {
        return false;
    }
    const DriveNode& record = *diskNode->record;
    selection.currentDisk = diskNumber;
    selection.currentDriveNode = record;
    selection.diskSizeMB = record.diskSizeMB;
    selection.diskRangeStart = 0;
    // The range covers the whole disk: 0 to the total sector count parsed from the record's text,
    // or 0 if that text does not parse.
    selection.diskRangeEnd = ParseDecimal(record.propSectors);
    selection.diskModel = record.propModel;
    // For example, disk 0 with 1000 sectors gives "<model>||<capacity>||1000||0".
    selection.diskDescriptor = record.propModel + "||" + record.propCapacity + "||" +
                               record.propSectors + "||" + record.diskNumberText;
    return true;
}

TreeNode& InsertPartitionNode(DriveTree& tree, const std::string& label, TreeNode& parent,
                              DriveSelection& selection) {
    // Partitions are never nested: a parent whose label holds "Partition" gets nothing added.
    if (Contains(parent.label, "Partition")) {
        return parent;
    }
    TreeNode& node = tree.addChild(parent, label, icon::kVolume);
    parent.expanded = true;
    // Only a parent whose label carries a disk number changes the selection; the result of
    // SelectDiskOfNode is ignored.
    if (const auto number = DiskNumberFromLabel(parent.label)) {
        SelectDiskOfNode(tree, *number, selection);
    }
    return node;
}

SelectionView SelectDriveTreeNode(const DriveTree& tree, const TreeNode& node, DriveState& state) {
    DriveSelection& selection = state.selection;
    SelectionView view;
    // Nodes are matched in order: the three fixed nodes by address, then disk, partition, logical
    // drive and finally found partition.
    if (&node == &tree.root()) {
        selection.nodeKind = disk::NodeKind::MyComputer;
        return view;
    }
    if (&node == &tree.physicalDrives()) {
        selection.nodeKind = disk::NodeKind::PhysicalDrives;
        // An empty row list clears the properties, unlike the root and "Logical Drives", which
        // leave them as they are.
        view.properties = PropertyRows{};
        return view;
    }
    if (&node == &tree.logicalDrives()) {
        selection.nodeKind = disk::NodeKind::LogicalDrives;
        return view;
    }
    if (node.parent == &tree.physicalDrives() && node.record) {
        const auto number = DiskNumberFromLabel(node.label);
        if (!number || !SelectDiskOfNode(tree, *number, selection)) {
            return view;
        }
        selection.nodeKind = disk::NodeKind::HardDisk;
        view.properties = ShowDiskProperties(*node.record);
        view.endSector = selection.diskRangeEnd;
        return view;
    }
    // A partition node sits under a disk node; nodes labelled "Recognised" are left to the
    // found-partition case below.
    if (node.depth() == 3 && !Contains(node.label, "Recognised") && node.parent != nullptr &&
        node.parent->parent == &tree.physicalDrives()) {
        const auto number = DiskNumberFromLabel(node.parent->label);
        // The disk becomes current before the table lookup, so a label missing from the table
        // still changes the current disk.
        if (!number || !SelectDiskOfNode(tree, *number, selection)) {
            return view;
        }
        const partition::PartitionTable* table = state.partitionTable(*number);
        const partition::PartitionEntry* entry =
            table != nullptr ? table->findByLabel(node.label) : nullptr;
        if (entry == nullptr) {
            return view;
        }
        selection.nodeKind = disk::NodeKind::Partition;
        partition::PartitionParams& params = selection.partitionParams;
        params = partition::PartitionParams{};
        params.fileSystem = entry->fileSystem;
        params.startSector = entry->startSector;
        params.endSector = entry->endSector;
        // End minus start, clamped at 0: start 2048 and end 4096 give 2048 sectors, shown as the
        // trimmed size of 1,048,576 bytes.
        const std::uint64_t sectors =
            entry->endSector > entry->startSector ? entry->endSector - entry->startSector : 0;
        const std::string modeName =
            node.parent->record ? node.parent->record->modeName : std::string();
        // The partition number shown is the zero-based index plus one.
        view.properties = PropertyRows{
            {"1. Disk Number : ", std::to_string(*number)},
            {"2. Partition Number : ", std::to_string(std::uint64_t{entry->index} + 1)},
            {"3. Partition Type : ", std::string(partition::FileSystemName(entry->fileSystem))},
            {"4. Search Mode : ", modeName},
            {"5. Start Sector : ", std::to_string(entry->startSector)},
            {"6. End Sector : ", std::to_string(entry->endSector)},
            {"7. Size : ", base::Trim(base::FormatSize(sectors * disk::kSectorSize))},
        };
        view.startSector = entry->startSector;
        view.endSector = entry->endSector;
        view.minSector = selection.diskRangeStart;
        view.maxSector = selection.diskRangeEnd;
        return view;
    }
    if (node.parent == &tree.logicalDrives() && node.record) {
        const DriveNode& record = *node.record;
        selection.nodeKind = disk::NodeKind::Logical;
        selection.logicalVolumePath = record.volumeText;
        selection.currentDriveNode = record;
        selection.logicalScanChoice.reset();
        view.properties = ShowLogicalProperties(record);
        // The whole volume, counted from its first sector; no range of an earlier node stays.
        view.minSector = 0;
        view.startSector = 0;
        // End, and Max with it, come from the record's end-sector text; text that does not parse
        // gives 0.
        view.endSector = ParseDecimal(record.endSectorText);
        view.maxSector = view.endSector;
        return view;
    }
    // Any node not matched above is tried as a found partition; a node that is not one leaves the
    // selection and the view unchanged.
    if (const auto find = FindOfRecognisedNode(tree, node, state)) {
        selection.nodeKind = disk::NodeKind::Recognised;
        selection.logicalVolumePath = find->devicePath;
        std::vector<std::array<std::string, 15>> rows;
        for (const partition::FoundPartitionRow& row :
             partition::RowsOfDrive(state.foundPartitions, partition::DriveKey(find->devicePath))) {
            const auto columns = row.columns();
            std::array<std::string, 15>& shown = rows.emplace_back();
            // Column 0 of each row is dropped; the remaining columns fill the fifteen shown ones
            // in order.
            std::copy(columns.begin() + 1, columns.end(), shown.begin());
        }
        view.foundRows = std::move(rows);
        view.foundRow = find->indexInDrive;
        // The file system is named by the text after the last dash, trimmed; a label without a
        // dash is used whole.
        const auto dash = node.label.rfind('-');
        view.fileSystemChoice = partition::FileSystemOfFoundName(
            base::Trim(dash == std::string::npos ? node.label : node.label.substr(dash + 1)));
        const std::uint64_t driveEnd = find->driveEndSector;
        view.startSector = find->row.startSector;
        // The find is clipped to its drive: a row ending at 5000 on a drive ending at 4000 shows
        // End 4000, while Start is shown as found.
        view.endSector = std::min(find->row.endSector, driveEnd);
        view.minSector = 0;
        view.maxSector = driveEnd;
        return view;
    }
    return view;
}

}  // namespace engine::drives
