/*
 * Runs the CLI's disks command on sparse and partitioned images and checks its report: the heading
 * with disk index and size, property lines such as the sector count and device path, numbering of
 * several images in the order given, and exit code 2 for a missing image. The last test builds
 * MBR, GPT and table-less images with shell fixtures and checks that the partition labelled K in
 * the disks listing is the one params reports for --partition K, with the same file system, start
 * and end, and that K one past the last is refused.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/run_command.h"
#include "support/temp_dir.h"

namespace {

using testing_support::RunCommand;
using testing_support::TempDir;

TEST(CliDisks, ListsAnImageWithItsLabelAndProperties) {
    TempDir dir;
    const std::string image = dir / "card.img";
    // 64 MiB sparse, which is 64 × 2^20 / 512 = 131072 sectors, the count checked below.
    testing_support::MakeSparseFile(image, 64ull << 20);
    const auto result = RunCommand({VELANTRIX_CLI, "disks", "--images-only", "--image", image});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')), "Disk Image File (Disk0 - 64.00 MB)");
    EXPECT_NE(result.out.find("\n7. Sectors :\t131072\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\n13. Physical Device ID :\t" + image + "\n"), std::string::npos);
    // The report ends with an empty line after the last property.
    EXPECT_EQ(result.out.substr(result.out.size() - 2), "\n\n");
}

TEST(CliDisks, NumbersImagesInTheOrderGiven) {
    TempDir dir;
    const std::string a = dir / "a.img";
    const std::string b = dir / "b.img";
    testing_support::MakeSparseFile(a, 1 << 20);
    testing_support::MakeSparseFile(b, 2 << 20);
    const auto result =
        RunCommand({VELANTRIX_CLI, "disks", "--images-only", "--image", a, "--image", b});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("Disk Image File (Disk0 - 1.00 MB)"), std::string::npos);
    EXPECT_NE(result.out.find("Disk Image File (Disk1 - 2.00 MB)"), std::string::npos);
}

TEST(CliDisks, MissingImageIsAnErrorWithExitCode2) {
    TempDir dir;
    const std::string missing = dir / "missing.img";
    const auto result = RunCommand({VELANTRIX_CLI, "disks", "--images-only", "--image", missing});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find(missing), std::string::npos) << result.err;
    // The error carries the system's text for a missing file as well as the path.
    EXPECT_NE(result.err.find("No such file"), std::string::npos) << result.err;
}

// params, basic and carve find "--partition K" in the disk's partition listing, 'disks' through
// the drive tree; both must mean the same partition, past logical volumes of an extended
// partition, a deleted GPT entry, and on a volume without a table.
TEST(CliDisks, PartitionKIsThePartitionListedWithLabelK) {
    REQUIRE_TOOLS("sfdisk", "sgdisk", "mkfs.fat", "mkntfs");
    const std::string fixtures = std::string(VELANTRIX_SOURCE_DIR) + "/tests/fixtures/";
    const struct {
        const char* why;
        // make is a shell fragment that builds the image at the path in $v; partitions is how many
        // partition lines the listing must show.
        std::string make;  // makes the image $v
        std::size_t partitions;
    } rows[] = {
        {"MBR with logical volumes", "bash " + fixtures + "make-mbr-disk.sh \"$v\"", 3},
        {"GPT with a deleted middle entry", "bash " + fixtures + "make-gpt-disk.sh \"$v\"", 2},
        {"FAT16 volume without a table", "truncate -s 16M \"$v\"; mkfs.fat -F 16 \"$v\"", 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        TempDir dir;
        const std::string image = dir / "disk.img";
        // PATH gains the sbin folders where the mkfs and partitioning tools usually live, set -e
        // stops at the first failing step, and the tools' output is discarded.
        const auto made = RunCommand({"bash", "-c",
                                      "PATH=\"$PATH:/usr/sbin:/sbin\"; set -e; v='" + image +
                                          "'; { " + r.make + "; } >/dev/null 2>&1"});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const auto disks = RunCommand({VELANTRIX_CLI, "disks", "--images-only", "--image", image});
        ASSERT_EQ(disks.exitCode, 0) << disks.err;

        // "  Partition - K ( FS )<TAB>start<TAB>end", in the order of K.
        std::vector<std::string> listed;
        std::istringstream lines(disks.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("  Partition - ", 0) == 0) {
                listed.push_back(line);
            }
        }
        ASSERT_EQ(listed.size(), r.partitions) << disks.out;
        for (std::size_t k = 1; k <= listed.size(); ++k) {
            const std::string& line = listed[k - 1];
            // The K-th listed line must carry label K, so labels run 1, 2, 3 with no gap even
            // where the table has a deleted entry.
            ASSERT_EQ(line.rfind("  Partition - " + std::to_string(k) + " ( ", 0), 0u) << line;
            // The file system is the text between "( " and " )".
            const std::string fs =
                line.substr(line.find("( ") + 2, line.find(" )") - line.find("( ") - 2);
            // The start and end are the two tab-separated fields after the label; for a line
            // ending "\t2048\t4095", start is "2048" and end "4095".
            const std::string range = line.substr(line.find('\t') + 1);
            const std::string start = range.substr(0, range.find('\t'));
            const std::string end = range.substr(range.find('\t') + 1);
            const auto params = RunCommand(
                {VELANTRIX_CLI, "params", "--image", image, "--partition", std::to_string(k)});
            ASSERT_EQ(params.exitCode, 0) << params.err;
            // params output up to the end of its endSector line must repeat those three values in
            // that order.
            EXPECT_EQ(params.out.substr(0, params.out.find('\n', params.out.find("endSector"))),
                      "fileSystem\t" + fs + "\nstartSector\t" + start + "\nendSector\t" + end)
                << line;
        }
        // One past the last label must fail with exit code 2 and a message naming the missing
        // number.
        const std::string past = std::to_string(listed.size() + 1);
        const auto missing =
            RunCommand({VELANTRIX_CLI, "params", "--image", image, "--partition", past});
        EXPECT_EQ(missing.exitCode, 2);
        EXPECT_NE(missing.err.find(") has no partition " + past + "\n"), std::string::npos)
            << missing.err;
    }
}

}  // namespace
