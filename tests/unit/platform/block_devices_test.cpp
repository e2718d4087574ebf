/*
 * Checks the disk helpers against fixed inputs. It covers how kernel disk names are ordered, which
 * names count as whole disks, how ListWholeDisks turns a fake sysfs tree in a temporary folder
 * into disk records, and which files ImageFileFacts accepts as disk images. Each test builds its
 * own inputs, so none of them depends on the machine's real devices.
 */
#include "platform/block_devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "support/temp_dir.h"

namespace engine::platform {
namespace {

namespace fs = std::filesystem;

// The expected list is already in the intended order: families in a fixed rank, and within one
// family shorter names before longer ones (sdz before sdaa), with numbers compared by value
// (nvme1n1 before nvme10n1, loop2 before loop10).
TEST(NaturalDiskLess, OrdersFamiliesThenKernelNaming) {
    const std::vector<std::string> ordered = {
        "sda",      "sdb",     "sdz",     "sdaa", "sdab", "nvme0n1", "nvme0n2", "nvme1n1",
        "nvme10n1", "mmcblk0", "mmcblk1", "vda",  "vdb",  "xvda",    "loop2",   "loop10"};
    auto shuffled = ordered;
    // A fixed seed keeps the shuffled input the same on every run.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(42));
    std::sort(shuffled.begin(), shuffled.end(), NaturalDiskLess);
    EXPECT_EQ(shuffled, ordered);
}

TEST(DiskFamilyRank, KeepsWholeDisksOnly) {
    for (const char* name : {"sda", "nvme0n1", "mmcblk0", "vda", "xvdb", "loop0"}) {
        EXPECT_GE(DiskFamilyRank(name), 0) << name;
    }
    // Controllers, partitions, boot and rpmb areas, RAM and mapped devices, optical drives and the
    // loop control node all get a negative rank.
    for (const char* name : {"nvme0", "nvme0n1p1", "mmcblk0boot0", "mmcblk0rpmb", "ram0", "zram0",
                             "dm-0", "md127", "sr0", "loop-control"}) {
        EXPECT_LT(DiskFamilyRank(name), 0) << name;
    }
}

void Put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // Writes the value with a trailing newline, the way sysfs files read.
    std::ofstream(file) << text << '\n';
}

TEST(ListWholeDisks, ReadsSizeRemovableAndSectorSizeFromSysfs) {
    testing_support::TempDir sys;
    Put(sys / "sdb/size", "2048");
    Put(sys / "sdb/removable", "1");
    Put(sys / "sdb/queue/logical_block_size", "4096");
    Put(sys / "sda/size", "1000215216");
    Put(sys / "sda/removable", "0");
    Put(sys / "sdc/size", "0");  // a card reader without a card
    Put(sys / "loop0/size", "8");
    Put(sys / "loop0/loop/backing_file", "/tmp/x.img");
    Put(sys / "loop1/size", "8");  // no backing file: not a disk
    Put(sys / "ram0/size", "8");

    // Of the six entries, sdc (size 0), loop1 (no backing file) and ram0 drop out, and the rest
    // come back in natural order: sda, sdb, loop0.
    const auto disks = ListWholeDisks(sys.path(), false);
    ASSERT_EQ(disks.size(), 3u);
    EXPECT_EQ(disks[0].devicePath, "/dev/sda");
    EXPECT_EQ(disks[0].sizeBytes, 1000215216ull * 512);
    EXPECT_FALSE(disks[0].removable);
    // sda has no queue/logical_block_size file, so its sector size falls back to 512.
    EXPECT_EQ(disks[0].logicalSectorSize, 512u);
    EXPECT_EQ(disks[1].name, "sdb");
    EXPECT_TRUE(disks[1].removable);
    EXPECT_EQ(disks[1].sizeBytes, 2048u * 512);  // sysfs counts 512-byte units
    EXPECT_EQ(disks[1].logicalSectorSize, 4096u);
    EXPECT_EQ(disks[2].name, "loop0");
}

TEST(ImageFileFacts, RefusesWhatIsNoDiskImage) {
    testing_support::TempDir dir;
    std::string error;
    EXPECT_FALSE(ImageFileFacts((dir / "missing.img").string(), error));
    EXPECT_NE(error.find("missing.img"), std::string::npos);
    EXPECT_FALSE(ImageFileFacts(dir.path().string(), error));
    testing_support::MakeSparseFile(dir / "tiny.img", 100);
    // A file that exists and is not empty is still refused when 100 bytes hold no whole sector.
    EXPECT_FALSE(ImageFileFacts((dir / "tiny.img").string(), error));
    EXPECT_NE(error.find("no whole sector"), std::string::npos);

    testing_support::MakeSparseFile(dir / "disk.img", 1 << 20);
    const auto facts = ImageFileFacts((dir / "disk.img").string(), error);
    ASSERT_TRUE(facts);
    EXPECT_TRUE(facts->isImage);
    EXPECT_EQ(facts->sizeBytes, 1u << 20);
    EXPECT_EQ(facts->name, "disk.img");
    EXPECT_TRUE(fs::path(facts->devicePath).is_absolute());
}

}  // namespace
}  // namespace engine::platform
