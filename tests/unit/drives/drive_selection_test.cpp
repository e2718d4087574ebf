/*
 * Drives the drive tree end to end against in-memory disks. RefreshDriveTree builds My Computer
 * with Physical and Logical Drives branches, one node per disk and one per partition read from the
 * disk's MBR. SelectDriveTreeNode then turns a chosen node into a NodeKind, selection state and a
 * SelectionView of sector range and property rows. DriveState carries across calls, so each
 * selection overwrites the one before it unless the node matches nothing.
 */
#include "drives/drive_selection.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "support/sparse_disk.h"

namespace {

using namespace engine::partition;
using namespace engine::drives;
using engine::drives::DriveTree;
using engine::drives::TreeNode;
using testing_support::SparseDisk;

// 976773168 sectors * 512 bytes = 465.76 GiB.
constexpr std::uint64_t kSectors = 976773168;  // 465.76 GB

engine::platform::BlockDeviceFacts Facts(const std::string& name, bool removable) {
    engine::platform::BlockDeviceFacts f;
    f.name = name;
    f.devicePath = "/dev/" + name;
    f.sizeBytes = kSectors * 512;
    f.removable = removable;
    f.bus = "ata";
    f.sata = true;
    f.identityKnown = true;
    f.model = "Disk " + name;
    return f;
}

// Disks as the tree sees them, with their sectors in memory.
struct Machine {
    // Disk records as an enumeration would return them, numbered in the order add is called.
    engine::disk::DiskEnumeration found;
    // Sector contents keyed by device path, so the opener can find a disk from its record.
    std::map<std::string, std::shared_ptr<SparseDisk>> sectors;

    SparseDisk& add(const std::string& name, bool removable) {
        auto facts = Facts(name, removable);
        const auto number = static_cast<std::uint32_t>(found.disks.size());
        found.disks.push_back(engine::disk::BuildPhysicalDisk(facts, number, "host"));
        auto disk = std::make_shared<SparseDisk>(kSectors, facts.devicePath);
        sectors[facts.devicePath] = disk;
        return *disk;
    }

    DiskOpener opener() const {
        // Looks up the sectors by the record's device path; map::at throws for a path that add
        // never registered.
        return [this](const engine::disk::PhysicalDisk& d, engine::disk::ReadError*) {
            return testing_support::BorrowedReader(*sectors.at(d.devicePath));
        };
    }
};

TEST(DriveTree, OneDiskWithTwoNtfsPartitions) {
    Machine machine;
    SparseDisk& disk = machine.add("sda", false);
    // The last two arguments are the first sector and the sector count; the second partition
    // begins right where the first ends, 2048 + 204800 = 206848.
    testing_support::WriteMbrEntry(disk, 0, 0, 0x07, 2048, 204800);
    testing_support::WriteMbrEntry(disk, 0, 1, 0x07, 206848, 409600);
    DriveTree tree;
    DriveState state;
    const auto outcome =
        RefreshDriveTree(tree, state, machine.found, machine.opener(), "Basic Search");
    EXPECT_FALSE(outcome.noDevice);
    EXPECT_EQ(outcome.driveFillDisk, nullptr);
    EXPECT_EQ(state.selection.nodeKind, engine::disk::NodeKind::MyComputer);

    const TreeNode& root = tree.root();
    EXPECT_EQ(root.label, "My Computer");
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0]->label, "Physical Drives");
    EXPECT_EQ(root.children[1]->label, "Logical Drives");
    EXPECT_TRUE(tree.logicalDrives().children.empty());
    ASSERT_EQ(tree.physicalDrives().children.size(), 1u);
    const TreeNode& diskNode = *tree.physicalDrives().children[0];
    EXPECT_EQ(diskNode.label, "Fixed hard disk media (Disk0 - 465.76 GB)");
    ASSERT_EQ(diskNode.children.size(), 2u);
    const TreeNode& second = *diskNode.children[1];
    EXPECT_EQ(second.label, "Partition - 2 ( NTFS )");
    // Partition nodes carry no DriveNode record; selecting one finds the partition by its label in
    // the disk's table.
    EXPECT_EQ(second.record, nullptr);
    // Icons: root 0, the Physical Drives branch and the disk 3, the Logical Drives branch 1, a
    // partition 2.
    EXPECT_EQ((std::vector<int>{root.icon, tree.physicalDrives().icon, tree.logicalDrives().icon,
                                diskNode.icon, second.icon}),
              (std::vector<int>{0, 3, 1, 3, 2}));

    const SelectionView view = SelectDriveTreeNode(tree, second, state);
    EXPECT_EQ(state.selection.nodeKind, engine::disk::NodeKind::Partition);
    EXPECT_EQ(state.selection.currentDisk, 0u);
    EXPECT_EQ(state.selection.partitionParams.fileSystem, FileSystem::Ntfs);
    EXPECT_EQ(state.selection.partitionParams.startSector, 206848u);
    EXPECT_EQ(state.selection.partitionParams.endSector, 206848u + 409600);
    // The end sector is start plus count, 206848 + 409600 = 616448, and 409600 sectors of 512
    // bytes are 200 MiB.
    const PropertyRows want = {
        {"1. Disk Number : ", "0"},       {"2. Partition Number : ", "2"},
        {"3. Partition Type : ", "NTFS"}, {"4. Search Mode : ", "Basic Search"},
        {"5. Start Sector : ", "206848"}, {"6. End Sector : ", "616448"},
        {"7. Size : ", "200.00 MB"},
    };
    EXPECT_EQ(view.properties, want);
    EXPECT_EQ(view.startSector, 206848u);
    EXPECT_EQ(view.endSector, 616448u);
    // The allowed range of a partition selection spans the whole disk, 0 to its sector count, not
    // just the partition.
    EXPECT_EQ(view.minSector, 0u);
    EXPECT_EQ(view.maxSector, kSectors);

    const SelectionView diskView = SelectDriveTreeNode(tree, diskNode, state);
    EXPECT_EQ(state.selection.nodeKind, engine::disk::NodeKind::HardDisk);
    ASSERT_TRUE(diskView.properties.has_value());
    EXPECT_EQ(diskView.properties->size(), 13u);
    EXPECT_EQ(diskView.endSector, kSectors);
    // Selecting a disk stores its descriptor: model, size, sector count and disk number joined by
    // "||".
    EXPECT_EQ(state.selection.diskDescriptor, "Disk sda SATA Device||465.76 GB||976773168||0");

    SelectDriveTreeNode(tree, tree.physicalDrives(), state);
    EXPECT_EQ(state.selection.nodeKind, engine::disk::NodeKind::PhysicalDrives);
}

TEST(DriveTree, DisksSortByLabelAndTheFirstBareRemovableDiskIsFilledLater) {
    Machine machine;
    machine.add("sdc", true);                       // Disk0, no partitions
    machine.add("sdd", true);                       // Disk1, no partitions
    SparseDisk& fixed = machine.add("sda", false);  // Disk2
    testing_support::WriteMbrEntry(fixed, 0, 0, 0x0C, 2048, 100000);
    DriveTree tree;
    DriveState state;
    const auto outcome =
        RefreshDriveTree(tree, state, machine.found, machine.opener(), "Basic Search");
    const auto& disks = tree.physicalDrives().children;
    ASSERT_EQ(disks.size(), 3u);
    // Children sort by label text, so "Fixed…" comes before "Removable…" even though this disk is
    // numbered 2.
    EXPECT_EQ(disks[0]->label, "Fixed hard disk media (Disk2 - 465.76 GB)");
    EXPECT_EQ(disks[1]->label, "Removable Media (Disk0 - 465.76 GB)");
    ASSERT_NE(outcome.driveFillDisk, nullptr);
    // The disk to fill is the first removable disk without partitions in sorted order, here Disk0;
    // both bare disks wait in pendingDisks by number.
    EXPECT_EQ(outcome.driveFillDisk->label, "Removable Media (Disk0 - 465.76 GB)");
    EXPECT_EQ(state.pendingDisks, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(state.diskDescriptors.size(), 3u);
}

TEST(DriveTree, NodesThatSetNothing) {
    DriveTree tree;
    DriveState state;
    const auto outcome = RefreshDriveTree(tree, state, {}, Machine{}.opener(), "Deep Search");
    EXPECT_TRUE(outcome.noDevice);

    Machine machine;
    machine.add("sda", false);
    RefreshDriveTree(tree, state, machine.found, machine.opener(), "Deep Search");
    TreeNode& diskNode = *tree.physicalDrives().children[0];
    // A label the disk's table does not know: the selection stays as it was.
    TreeNode& stray =
        InsertPartitionNode(tree, "Partition - 9 ( NTFS )", diskNode, state.selection);
    // A known kind is set first so that an unchanged kind shows the stray selection wrote nothing.
    state.selection.nodeKind = engine::disk::NodeKind::MyComputer;
    const SelectionView view = SelectDriveTreeNode(tree, stray, state);
    EXPECT_EQ(state.selection.nodeKind, engine::disk::NodeKind::MyComputer);
    EXPECT_FALSE(view.properties.has_value());
    // Nothing is added below a partition node.
    EXPECT_EQ(&InsertPartitionNode(tree, "Partition - 10 ( NTFS )", stray, state.selection),
              &stray);
    EXPECT_TRUE(stray.children.empty());
}

TEST(DriveTree, IconsFollowLabels) {
    DriveTree tree;
    TreeNode& drive = tree.addChild(tree.logicalDrives(), "/dev/sdb1 (1.00 GB - X - NTFS)", 3);
    TreeNode& recognised = tree.addChild(drive, "Recognised1 - 2048 - NTFS", 2);
    // Icons are reassigned from the label text, not from the icon given to addChild: a logical
    // drive label gets 2 and a Recognised label 0.
    tree.reassignIcons();
    EXPECT_EQ(drive.icon, 2);
    EXPECT_EQ(recognised.icon, 0);
    // Depth counts from the root at 0: root, Logical Drives, drive, then this node at 3.
    EXPECT_EQ(recognised.depth(), 3);
}

}  // namespace
