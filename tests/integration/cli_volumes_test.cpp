/*
 * Attaches an MBR image made by a fixture script to a loop device and checks `velantrix volumes`
 * against blkid, lsblk and `velantrix disks`. ParseVolumes turns the listing into blocks by device
 * path and Blkid turns probe output into a key map; each partition under /sys/block is then looked
 * up in both. The test is skipped without root or when no loop device can be attached.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/loop_disk.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace {

using testing_support::LoopDisk;
using testing_support::RunCommand;
using testing_support::TempDir;
namespace fs = std::filesystem;

using Block = std::map<std::string, std::string>;

// The blocks of `velantrix volumes` by device path: the label under "", then the rows.
std::map<std::string, Block> ParseVolumes(const std::string& out) {
    std::map<std::string, Block> volumes;
    std::istringstream lines(out);
    // Lines gather into `block` until an empty line stores it, so a block is kept only when an
    // empty line follows it; a repeated device path replaces the earlier block.
    Block block;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) {
            volumes[block["Device"]] = block;
            block.clear();
        } else if (block.empty()) {
            block[""] = line;
        } else {
            // Split at the first tab: "Dynamic\t0" gives key "Dynamic" and value "0"; a line
            // without a tab is a key with an empty value.
            const auto tab = line.find('\t');
            block[line.substr(0, tab)] = tab == std::string::npos ? "" : line.substr(tab + 1);
        }
    }
    return volumes;
}

// KEY=VALUE lines of `blkid -p -o export`.
Block Blkid(const std::string& device) {
    Block props;
    std::istringstream lines(RunCommand({"blkid", "-p", "-o", "export", device}).out);
    for (std::string line; std::getline(lines, line);) {
        // Split at the first '=', so a value may itself hold '='; lines without one are skipped.
        const auto eq = line.find('=');
        if (eq != std::string::npos) {
            props[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return props;
}

TEST(CliVolumes, ListsTheFileSystemsOfALoopDiskAsBlkidAndLsblkSeeThem) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "attaching loop devices needs root";
    }
    REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "losetup", "partx", "blkid", "lsblk");
    const std::string fixtures = std::string(VELANTRIX_SOURCE_DIR) + "/tests/fixtures/";
    TempDir dir;
    const std::string image = dir / "disk.img";
    // The sbin folders are added to PATH for the disk tools, the image path is single-quoted, and
    // all output is discarded, so only the exit code tells.
    const auto made = RunCommand({"bash", "-c",
                                  "PATH=\"$PATH:/usr/sbin:/sbin\"; bash " + fixtures +
                                      "make-mbr-disk.sh '" + image + "' >/dev/null 2>&1"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    LoopDisk loop(image);
    if (loop.device.empty()) {
        GTEST_SKIP() << "no loop device could be attached: " << loop.error;
    }
    const auto listed = RunCommand({VELANTRIX_CLI, "volumes"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    const auto volumes = ParseVolumes(listed.out);

    // The loop disk's number in `velantrix disks`: its block ends with its device path.
    const auto disks = RunCommand({VELANTRIX_CLI, "disks"});
    // The block naming the loop device is found by its ID row, then the nearest "(Disk" before it;
    // the number is what lies between those five characters and the next space, so "(Disk2 " gives
    // "2".
    const auto idAt = disks.out.find("\n13. Physical Device ID :\t" + loop.device + "\n");
    ASSERT_NE(idAt, std::string::npos) << disks.out;
    const auto diskAt = disks.out.rfind("(Disk", idAt);
    ASSERT_NE(diskAt, std::string::npos);
    const std::string diskNumber =
        disks.out.substr(diskAt + 5, disks.out.find(' ', diskAt) - diskAt - 5);

    const std::string name = fs::path(loop.device).filename();
    std::size_t found = 0;
    // Only entries holding a "partition" file are partitions of the loop disk.
    for (const auto& entry : fs::directory_iterator("/sys/block/" + name)) {
        const std::string part = entry.path().filename();
        if (!fs::exists(entry.path() / "partition")) {
            continue;
        }
        SCOPED_TRACE(part);
        const std::string device = "/dev/" + part;
        const Block blkid = Blkid(device);
        const auto it = volumes.find(device);
        // A partition blkid does not call a file system must be absent from the listing.
        if (blkid.count("USAGE") == 0 || blkid.at("USAGE") != "filesystem") {
            EXPECT_EQ(it, volumes.end()) << "listed without a file system";
            continue;
        }
        ASSERT_NE(it, volumes.end()) << listed.out;
        ++found;
        const Block& v = it->second;
        std::istringstream lsblk(
            RunCommand({"lsblk", "-b", "-n", "-d", "-o", "START,SIZE", device}).out);
        std::uint64_t start = 0;
        std::uint64_t size = 0;
        lsblk >> start >> size;
        EXPECT_EQ(v.at("Extent start"), std::to_string(start));
        // lsblk gives START in sectors and SIZE in bytes; at 512 bytes a sector, START 2048 and
        // SIZE 1048576 give an end of 4096 and an End Sector of 2048.
        EXPECT_EQ(v.at("Extent end"), std::to_string(start + size / 512));
        EXPECT_EQ(v.at("2. End Sector : "), std::to_string(size / 512));
        EXPECT_EQ(v.at("Extent disk"), diskNumber);
        EXPECT_EQ(v.at("Dynamic"), "0");
        const std::string type = blkid.at("TYPE");
        const std::string want = type == "ntfs" ? "NTFS" : blkid.at("VERSION");
        // NTFS is named as such; FAT takes blkid's VERSION, with FAT12 shown as plain "FAT".
        EXPECT_EQ(v.at("3. Partition Type : "), want == "FAT12" ? "FAT" : want);
        const std::string label = blkid.count("LABEL") != 0 ? blkid.at("LABEL") : "";
        EXPECT_EQ(v.at("5. Label : "), label);
        EXPECT_EQ(v.at(""),
                  device + " (" + v.at("6. Size : ") + " - " + label + " - " + want + ")");
    }
    // The NTFS, FAT16 and FAT32 volumes; not the Linux partition without a file system, nor
    // the extended partition, nor the whole disk with its table.
    EXPECT_EQ(found, 3u) << listed.out;
    EXPECT_EQ(volumes.count(loop.device), 0u);
}

}  // namespace
