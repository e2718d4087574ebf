/*
 * Checks how logical drives enter the drive tree and what selecting or scanning them does, on one
 * MBR disk with recorded sysfs and udev facts. RefreshDriveTree with volume sources fills the
 * Logical Drives branch and DriveState, and SelectDriveTreeNode gives volume-relative ranges.
 * PlanLogicalScan turns such a range into a read of the volume itself or of the matching sectors
 * on the disk. AddRecognisedNode and AddDiskFinds hang found partitions below drives and disks,
 * and each later refresh drops state tied to the old nodes.
 */
#include "drives/logical_scan.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "drives/found_partitions.h"
#include "drives/logical_drives.h"
#include "support/sparse_disk.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace engine::drives;
using engine::partition::FileSystem;
using testing_support::SparseDisk;

// Room for both partitions, the FAT32 one ending at 1,502,048, with space left after them.
constexpr std::uint64_t kDiskSectors = 4'000'000;

// Creates parent folders first, so any sysfs or udev path can be written directly; a newline ends
// each value.
void Put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << '\n';
}

// Disk 0 ("/dev/sda") with an NTFS partition at 2048 and a FAT32 one after it, and the
// recorded sysfs and udev facts of its partitions and of a mapped volume.
struct Machine {
    testing_support::TempDir dir;
    engine::platform::VolumeSources sources;
    engine::disk::DiskEnumeration found;
    // Shared so the opener can hold the disk by value; replace it before calling opener(), which
    // copies the pointer at that moment.
    std::shared_ptr<SparseDisk> sectors = std::make_shared<SparseDisk>(kDiskSectors, "/dev/sda");

    Machine() {
        sources.sysBlock = dir / "sys/block";
        sources.udevData = dir / "udev";
        sources.mountInfo = dir / "mountinfo";
        // With the probe off, a device without a udev file is not listed.
        sources.probeWithoutUdev = false;
        // An empty mountinfo means nothing is mounted, so every label uses its device path.
        Put(sources.mountInfo, "");
        engine::platform::BlockDeviceFacts facts;
        facts.name = "sda";
        facts.devicePath = "/dev/sda";
        facts.sizeBytes = kDiskSectors * 512;
        found.disks.push_back(engine::disk::BuildPhysicalDisk(facts, 0, "host"));
        // The disk's own table: NTFS (0x07) from 2048 for 1,000,000 sectors, FAT32 (0x0C) from
        // 1,002,048 for 500,000, matching the sysfs starts below.
        testing_support::WriteMbrEntry(*sectors, 0, 0, 0x07, 2048, 1'000'000);
        testing_support::WriteMbrEntry(*sectors, 0, 1, 0x0C, 1'002'048, 500'000);
        device(sources.sysBlock / "sda", "8:0", kDiskSectors, "");
        partition("sda1", "8:1", 2048, 1'000'000, "ntfs", "", "DATA");
        partition("sda2", "8:2", 1'002'048, 500'000, "vfat", "FAT32", "STICK");
        // A mapped volume with no partition or start file, so it has no extent on a disk.
        device(sources.sysBlock / "dm-0", "253:0", 300'000,
               "E:ID_FS_USAGE=filesystem\nE:ID_FS_TYPE=ntfs\nE:ID_FS_LABEL=CRYPT");
    }

    // Writes size and dev under the sysfs folder, and the udev text to a file named "b" plus the
    // major:minor pair, only when there is text.
    void device(const fs::path& at, const std::string& dev, std::uint64_t size,
                const std::string& udev) {
        Put(at / "size", std::to_string(size));
        Put(at / "dev", dev);
        if (!udev.empty()) {
            Put(sources.udevData / ("b" + dev), udev);
        }
    }
    // A partition's folder sits below sda, with a partition file and its start sector beside size
    // and dev.
    void partition(const std::string& name, const std::string& dev, std::uint64_t start,
                   std::uint64_t size, const std::string& type, const std::string& version,
                   const std::string& label) {
        const fs::path at = sources.sysBlock / "sda" / name;
        device(at, dev, size,
               "E:ID_FS_USAGE=filesystem\nE:ID_FS_TYPE=" + type + "\nE:ID_FS_VERSION=" + version +
                   "\nE:ID_FS_LABEL=" + label);
        Put(at / "partition", "1");
        Put(at / "start", std::to_string(start));
    }

    DiskOpener opener() const {
        // Every disk opens the same sectors, whichever record is passed.
        return [disk = sectors](const engine::disk::PhysicalDisk&, engine::disk::ReadError*) {
            return testing_support::BorrowedReader(*disk);
        };
    }
};

// Returns the first child whose label begins with labelStart, or nullptr.
const TreeNode* Child(const TreeNode& parent, const std::string& labelStart) {
    for (const auto& child : parent.children) {
        if (child->label.rfind(labelStart, 0) == 0) {
            return child.get();
        }
    }
    return nullptr;
}

TEST(LogicalDrivesInTheTree, AreListedMappedAndSelectedAsWholeVolumes) {
    Machine m;
    DriveTree tree;
    DriveState state;
    RefreshDriveTree(tree, state, m.found, m.opener(), "Deep Search", &m.sources);

    ASSERT_EQ(tree.logicalDrives().children.size(), 3u);
    EXPECT_TRUE(tree.logicalDrives().expanded);
    EXPECT_TRUE(state.logicalDrivesListed);
    // Descriptors follow the listed order: the two partitions of sda, then the mapped dm-0.
    EXPECT_EQ(
        state.logicalDescriptors,
        (std::vector<std::string>{"/dev/sda1|1000000", "/dev/sda2|500000", "/dev/dm-0|300000"}));
    const TreeNode* ntfs = Child(tree.logicalDrives(), "/dev/sda1 (");
    const TreeNode* mapped = Child(tree.logicalDrives(), "/dev/dm-0 (");
    ASSERT_NE(ntfs, nullptr);
    ASSERT_NE(mapped, nullptr);
    // 1,000,000 sectors * 512 bytes = 488.28 MiB.
    EXPECT_EQ(ntfs->label, "/dev/sda1 (488.28 MB - DATA - NTFS)");
    EXPECT_EQ(ntfs->icon, icon::kVolume);
    ASSERT_NE(ntfs->record, nullptr);
    EXPECT_TRUE(ntfs->record->hasExtent);
    EXPECT_EQ(ntfs->record->extentStartSector, 2048u);
    EXPECT_FALSE(ntfs->record->onDynamicDisk);
    EXPECT_FALSE(mapped->record->hasExtent);
    // The mapped volume has no run of sectors on a disk and counts as on a dynamic disk, so a
    // physical scan of it falls back to the volume below.
    EXPECT_TRUE(mapped->record->onDynamicDisk);

    // A partition's range first, then the logical drive: its own whole range replaces it, and
    // the answer given for an earlier drive is forgotten.
    const TreeNode& part = *tree.physicalDrives().children[0]->children[0];
    SelectDriveTreeNode(tree, part, state);
    state.selection.logicalScanChoice = LogicalScanChoice::Physical;
    const SelectionView view = SelectDriveTreeNode(tree, *ntfs, state);
    EXPECT_EQ(state.selection.nodeKind, engine::disk::NodeKind::Logical);
    EXPECT_EQ(state.selection.logicalVolumePath, "/dev/sda1");
    EXPECT_FALSE(state.selection.logicalScanChoice.has_value());
    ASSERT_TRUE(view.properties.has_value());
    ASSERT_EQ(view.properties->size(), 9u);
    EXPECT_EQ((*view.properties)[0],
              (std::pair<std::string, std::string>{"1. Start Sector :", "0"}));
    EXPECT_EQ((*view.properties)[2].second, "NTFS");
    EXPECT_EQ(view.minSector, 0u);
    EXPECT_EQ(view.startSector, 0u);
    // The view is relative to the volume: sectors 0 to 1,000,000, not the partition's 2048 to
    // 1,002,048 on the disk.
    EXPECT_EQ(view.endSector, 1'000'000u);
    EXPECT_EQ(view.maxSector, 1'000'000u);

    // Without volume sources (images only) the branch stays empty.
    RefreshDriveTree(tree, state, m.found, m.opener(), "Deep Search");
    EXPECT_TRUE(tree.logicalDrives().children.empty());
    EXPECT_TRUE(state.logicalDescriptors.empty());
}

TEST(PlanLogicalScan, MovesThePhysicalRangeOntoTheDiskOrSaysWhyItStaysLogical) {
    Machine m;
    DriveTree tree;
    DriveState state;
    RefreshDriveTree(tree, state, m.found, m.opener(), "Basic Search", &m.sources);
    const DriveNode ntfs = *Child(tree.logicalDrives(), "/dev/sda1 (")->record;
    const DriveNode fat = *Child(tree.logicalDrives(), "/dev/sda2 (")->record;
    const DriveNode mapped = *Child(tree.logicalDrives(), "/dev/dm-0 (")->record;
    DriveNode dynamic = ntfs;
    dynamic.onDynamicDisk = true;
    DriveNode goneDisk = ntfs;
    goneDisk.extentDiskNumber = 7;
    DriveNode pastTheDisk = fat;  // a table that claims more than the disk holds
    pastTheDisk.extentEndSector = kDiskSectors + 100;
    // kDiskSectors + 100 - 1,002,048 = 2,998,052, the length the widened extent claims.
    pastTheDisk.endSectorText = std::to_string(kDiskSectors + 100 - 1'002'048);

    const auto L = LogicalScanChoice::Logical;
    const auto P = LogicalScanChoice::Physical;
    const std::uint64_t n = 1'000'000;
    const struct {
        const char* why;
        const DriveNode& node;
        LogicalScanChoice choice;
        std::uint64_t start, end, min, max;
        bool throughDisk;
        std::string device;
        std::uint64_t wantStart, wantEnd, wantBase, wantDriveEnd;
        FileSystem fileSystem;
        std::string mapping;  // a part of the mapping text
    } rows[] = {
        {"logical: the volume from its own sector 0", ntfs, L, 0, n, 0, n, false, "/dev/sda1", 0, n,
         0, n, FileSystem::Ntfs, ""},
        {"physical: the partition's sectors on the disk", ntfs, P, 0, n, 0, n, true, "/dev/sda",
         2048, 2048 + n, 2048, kDiskSectors, FileSystem::Ntfs, "disk 0, sectors 2048 to 1002048"},
        {"physical, part of the volume", ntfs, P, 100, n - 50, 0, n, true, "/dev/sda", 2148,
         2048 + n - 50, 2048, kDiskSectors, FileSystem::Ntfs, "sectors 2148 to"},
        // An End above Max would otherwise wrap Max - End round and run past the volume.
        {"End above Max is kept to Max", ntfs, P, 0, n + 5000, 0, n, true, "/dev/sda", 2048,
         2048 + n, 2048, kDiskSectors, FileSystem::Ntfs, ""},
        {"file system from the disk's table", fat, P, 0, 500'000, 0, 500'000, true, "/dev/sda",
         1'002'048, 1'502'048, 1'002'048, kDiskSectors, FileSystem::Fat32, ""},
        {"clipped to the disk's end", pastTheDisk, P, 0, kDiskSectors + 100 - 1'002'048, 0,
         kDiskSectors + 100 - 1'002'048, true, "/dev/sda", 1'002'048, kDiskSectors, 1'002'048,
         kDiskSectors, FileSystem::Fat32, ""},
        {"no extent: logical whatever the answer", mapped, P, 0, 300'000, 0, 300'000, false,
         "/dev/dm-0", 0, 300'000, 0, 300'000, FileSystem::Ntfs, "not one run of sectors"},
        {"dynamic disk: logical", dynamic, P, 0, n, 0, n, false, "/dev/sda1", 0, n, 0, n,
         FileSystem::Ntfs, "dynamic-disk partitions"},
        {"disk no longer listed: logical", goneDisk, P, 0, n, 0, n, false, "/dev/sda1", 0, n, 0, n,
         FileSystem::Ntfs, "no longer listed"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        // Each row passes the answer and the view's Start, End, Min and Max. A physical plan
        // shifts the range by the extent start, so 100..n - 50 becomes 2148..2048 + n - 50, with
        // baseSector the extent start and driveEndSector the disk's size.
        const LogicalScanPlan plan =
            PlanLogicalScan(r.node, r.choice, r.start, r.end, r.min, r.max, state);
        EXPECT_EQ(plan.throughDisk, r.throughDisk);
        EXPECT_EQ(plan.devicePath, r.device);
        // diskNumber stays 0 in every row, including the one whose extent names the unlisted disk
        // 7.
        EXPECT_EQ(plan.diskNumber, 0u);
        EXPECT_EQ(plan.startSector, r.wantStart);
        EXPECT_EQ(plan.endSector, r.wantEnd);
        EXPECT_EQ(plan.baseSector, r.wantBase);
        EXPECT_EQ(plan.driveEndSector, r.wantDriveEnd);
        EXPECT_EQ(plan.fileSystem, r.fileSystem);
        // An empty expected part matches any text, so rows with "" check only what the next line
        // checks.
        EXPECT_NE(plan.mappingText.find(r.mapping), std::string::npos) << plan.mappingText;
        // Only a Logical answer leaves the mapping text empty; every fallback to the volume
        // explains why.
        EXPECT_EQ(plan.mappingText.empty(), r.choice == L);
    }
}

// Builds a find on a drive, its end sector being start plus count.
engine::partition::FoundPartitionRow Find(const std::string& device, std::uint32_t number,
                                          FileSystem fs, std::uint64_t start,
                                          std::uint64_t sectors) {
    engine::partition::FoundPartitionRow row;
    row.driveKey = engine::partition::DriveKey(device);
    row.number = number;
    row.fileSystem = fs;
    row.startSector = start;
    row.endSector = start + sectors;
    row.sectors = sectors;
    return row;
}

TEST(RecognisedNodes, ShowTheirDrivesFindsAndTakeTheirRangeWithinTheDrive) {
    Machine m;
    DriveTree tree;
    DriveState state;
    RefreshDriveTree(tree, state, m.found, m.opener(), "Deep Search", &m.sources);
    TreeNode& drive = const_cast<TreeNode&>(*Child(tree.logicalDrives(), "/dev/sda1 ("));
    state.foundPartitions = {
        Find("/dev/sda1", 1, FileSystem::Ntfs, 63, 20'000),
        Find("/dev/dm-0", 1, FileSystem::Fat16, 0, 50'000),  // another drive's
        Find("/dev/sda1", 2, FileSystem::Fat16, 40'000, 60'000),
        // An NTFS count past the drive's end (1,000,000 sectors).
        Find("/dev/sda1", 3, FileSystem::Ntfs, 990'000, 30'000),
    };
    std::vector<TreeNode*> nodes;
    for (const auto& row : state.foundPartitions) {
        // Only finds keyed to this drive become its nodes; the dm-0 row is skipped.
        if (row.driveKey == engine::partition::DriveKey("/dev/sda1")) {
            nodes.push_back(&AddRecognisedNode(tree, drive, row));
        }
    }
    ASSERT_EQ(drive.children.size(), 3u);
    // 60,000 sectors * 512 bytes = 29.30 MiB.
    EXPECT_EQ(nodes[1]->label, "Recognised2 - 29.30 MB - FAT16");
    tree.reassignIcons();
    // After reassignment a Recognised node shows the computer icon, whatever icon it was added
    // with.
    EXPECT_EQ(nodes[1]->icon, icon::kComputer);

    const SelectionView second = SelectDriveTreeNode(tree, *nodes[1], state);
    EXPECT_EQ(state.selection.nodeKind, engine::disk::NodeKind::Recognised);
    EXPECT_EQ(state.selection.logicalVolumePath, "/dev/sda1");
    ASSERT_TRUE(second.foundRows.has_value());
    // The find rows shown are this drive's three only, each with name, file system and start
    // sector; foundRow points at the selected one.
    ASSERT_EQ(second.foundRows->size(), 3u);
    EXPECT_EQ((*second.foundRows)[1][0], "Recognised2");
    EXPECT_EQ((*second.foundRows)[1][1], "FAT16");
    EXPECT_EQ((*second.foundRows)[1][2], "40000");
    EXPECT_EQ(second.foundRow, 1u);
    EXPECT_EQ(second.fileSystemChoice, FileSystem::Fat16);
    EXPECT_FALSE(second.properties.has_value());
    EXPECT_EQ(second.startSector, 40'000u);
    // 40,000 + 60,000 = 100,000, while min and max span the drive, 0 to 1,000,000.
    EXPECT_EQ(second.endSector, 100'000u);
    EXPECT_EQ(second.minSector, 0u);
    EXPECT_EQ(second.maxSector, 1'000'000u);

    // The third find runs from 990,000 for 30,000 sectors, to 1,020,000, past the drive's
    // 1,000,000.
    const SelectionView third = SelectDriveTreeNode(tree, *nodes[2], state);
    EXPECT_EQ(third.fileSystemChoice, FileSystem::Ntfs);
    EXPECT_EQ(third.endSector, 1'000'000u);  // kept within the drive

    // A node whose find is not listed (the list was refilled) sets nothing.
    TreeNode& stray = tree.addChild(drive, "Recognised9 - 1.00 MB - NTFS", icon::kComputer);
    state.selection.nodeKind = engine::disk::NodeKind::MyComputer;
    // Recognised9 has no ninth find, so no find rows come back and the kind set just before stays.
    EXPECT_FALSE(SelectDriveTreeNode(tree, stray, state).foundRows.has_value());
    EXPECT_EQ(state.selection.nodeKind, engine::disk::NodeKind::MyComputer);

    // A refilled tree forgets the finds with their nodes.
    RefreshDriveTree(tree, state, m.found, m.opener(), "Deep Search", &m.sources);
    EXPECT_TRUE(state.foundPartitions.empty());
}

TEST(DiskFinds, AddPartitionNodesAndGiveTheFirstToSelect) {
    Machine m;
    // Replaced before opener() is called, so the tree reads a disk with no table.
    m.sectors = std::make_shared<SparseDisk>(kDiskSectors, "/dev/sda");  // no table
    DriveTree tree;
    DriveState state;
    RefreshDriveTree(tree, state, m.found, m.opener(), "Basic Search");
    // A disk whose table holds no partitions waits in pendingDisks for finds.
    EXPECT_EQ(state.pendingDisks, (std::vector<std::uint32_t>{0}));
    // An empty list of finds returns no node.
    EXPECT_EQ(AddDiskFinds(tree, state, 0, {}), nullptr);

    engine::partition::PartitionEntry ntfs;
    ntfs.label = "Partition - 1 ( NTFS )";
    engine::partition::PartitionEntry fat = ntfs;
    fat.label = "Partition - 2 ( FAT32 )";
    const TreeNode* first = AddDiskFinds(tree, state, 0, {ntfs, fat});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->label, "Partition - 1 ( NTFS )");
    // Each entry becomes a partition node under disk 0, and the disk leaves pendingDisks.
    EXPECT_EQ(tree.physicalDrives().children[0]->children.size(), 2u);
    EXPECT_TRUE(state.pendingDisks.empty());
    EXPECT_EQ(AddDiskFinds(tree, state, 7, {ntfs}), nullptr);  // no such disk
}

}  // namespace
