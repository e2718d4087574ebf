/*
 * Runs the command-line tool as a child process to check that a Basic Search log written with
 * --write-log loads again through the log command, printing the same listing and saving the same
 * files as the scan did. Before each LogRoundTrip test, SetUp builds one disk image in a temporary
 * folder: for "ntfs" it unpacks a stored image with zstd, and for the FAT parameters a script
 * makes it. LogCli checks a log whose disk has moved, logs that are cut short, altered or padded,
 * and a log that cannot be written.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "support/run_command.h"
#include "support/temp_dir.h"

namespace {

using testing_support::RunCommand;
using testing_support::TempDir;

const std::string kSource = VELANTRIX_SOURCE_DIR;

// A Basic Search saved to a log and loaded again prints the same listing, deleted marks
// included (NTFS files take theirs from their records again).
class LogRoundTrip : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        // The NTFS fixture only needs unpacking. For the FAT parameters, the parameter string is
        // handed straight to the script as the file system it is to make.
        if (GetParam() == "ntfs") {
            REQUIRE_TOOLS("zstd");
            const auto made =
                RunCommand({"/usr/bin/env", "zstd", "-q", "-d", "-f",
                            kSource + "/tests/fixtures/ntfs/basic-search.img.zst", "-o", m_image});
            ASSERT_EQ(made.exitCode, 0) << made.err;
        } else {
            REQUIRE_TOOLS("mkfs.fat", "mcopy", "sfdisk");
            const auto made =
                RunCommand({"/bin/bash", kSource + "/tests/fixtures/fat/make-fat-image.sh",
                            GetParam(), m_image});
            ASSERT_EQ(made.exitCode, 0) << made.err;
        }
    }
    // Declared before the two paths because members are initialised in declaration order and both
    // paths are built from it.
    TempDir m_dir;
    std::string m_image = m_dir / "disk.img";
    std::string m_log = m_dir / "scan.ZOR";
};

TEST_P(LogRoundTrip, ListingFromTheLogEqualsTheScan) {
    const auto scan = RunCommand(
        {VELANTRIX_CLI, "basic", "--image", m_image, "--partition", "1", "--write-log", m_log});
    ASSERT_EQ(scan.exitCode, 0) << scan.err;
    // A field of exactly 1 between tabs marks a deleted item. Without one, the comparison below
    // would not cover deleted marks.
    ASSERT_NE(scan.out.find("\t1\t"), std::string::npos) << "the fixture has deleted items";
    const auto loaded = RunCommand({VELANTRIX_CLI, "log", m_log, "--image", m_image});
    ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
    EXPECT_EQ(loaded.out, scan.out);

    // Now the image is disk 1: the replacement is taken only when asked for.
    const std::string other = m_dir / "other.img";
    // The copy is named first below, so the real image becomes disk 1. Cutting the copy to 1 << 20
    // = 1,048,576 bytes makes it differ in size from the logged disk.
    std::filesystem::copy_file(m_image, other);
    std::filesystem::resize_file(other, 1 << 20);
    const auto moved =
        RunCommand({VELANTRIX_CLI, "log", m_log, "--image", other, "--image", m_image});
    // Without --accept-disk-change the move is refused with exit code 2 and the message checked on
    // the next line.
    EXPECT_EQ(moved.exitCode, 2);
    EXPECT_NE(moved.err.find("||0\" is now found as"), std::string::npos) << moved.err;
    const auto accepted = RunCommand({VELANTRIX_CLI, "log", m_log, "--image", other, "--image",
                                      m_image, "--accept-disk-change"});
    EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
    EXPECT_EQ(accepted.out, scan.out);
}

// Every file of a folder tree, by its path below `root`, with its bytes.
std::map<std::string, std::string> FilesBelow(const std::filesystem::path& root) {
    // Keyed by path relative to root, so trees saved under different folders compare equal, and
    // std::map makes the result independent of iteration order. Folders themselves are skipped, so
    // an empty folder is never compared.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            files[std::filesystem::relative(entry.path(), root).string()] = bytes.str();
        }
    }
    return files;
}

// Saving after a load reads the same drive as saving after the scan, which the saving suite
// checks against the oracle's file bytes: both must give the same files, byte for byte.
TEST_P(LogRoundTrip, FilesSavedAfterALoadEqualThoseSavedAfterTheScan) {
    const std::string afterScan = m_dir / "after-scan";
    const std::string afterLoad = m_dir / "after-load";
    // Both runs use the same collision rule, so files with clashing names get the same renamed
    // paths in each tree.
    const auto scan =
        RunCommand({VELANTRIX_CLI, "basic", "--image", m_image, "--partition", "1", "--write-log",
                    m_log, "--save", afterScan, "--on-collision", "rename"});
    ASSERT_EQ(scan.exitCode, 0) << scan.err;
    const auto loaded = RunCommand({VELANTRIX_CLI, "log", m_log, "--image", m_image, "--save",
                                    afterLoad, "--on-collision", "rename"});
    ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
    const auto expected = FilesBelow(afterScan);
    // Stops two empty trees from passing the equality below.
    EXPECT_GT(expected.size(), 10u);
    EXPECT_EQ(FilesBelow(afterLoad), expected);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, LogRoundTrip, ::testing::Values("ntfs", "fat16", "fat32"));

TEST(LogCli, DamagedLogsAndFailedWrites) {
    TempDir dir;
    const std::string image = dir / "disk.img";
    REQUIRE_TOOLS("zstd");
    ASSERT_EQ(RunCommand({"/usr/bin/env", "zstd", "-q", "-d", "-f",
                          kSource + "/tests/fixtures/ntfs/basic-search.img.zst", "-o", image})
                  .exitCode,
              0);
    const std::string log = dir / "scan.ZOR";
    ASSERT_EQ(RunCommand({VELANTRIX_CLI, "basic", "--image", image, "--partition", "1",
                          "--write-log", log})
                  .exitCode,
              0);
    const auto size = std::filesystem::file_size(log);
    // Three cuts: 10 bytes, half the log, and one byte short of its end. Each must be refused as
    // corrupt with exit code 2, and SCOPED_TRACE names the cut in any failure.
    for (const std::uintmax_t cut : {std::uintmax_t{10}, size / 2, size - 1}) {
        SCOPED_TRACE(cut);
        const std::string cutLog = dir / "cut.ZOR";
        std::filesystem::copy_file(log, cutLog, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::resize_file(cutLog, cut);
        const auto out = RunCommand({VELANTRIX_CLI, "log", cutLog, "--image", image});
        EXPECT_EQ(out.exitCode, 2);
        EXPECT_NE(out.err.find("file is invalid or corrupted"), std::string::npos) << out.err;
    }
    // One changed byte in a name, and bytes appended to a log: refused, and reported.
    std::string bytes;
    {
        std::ifstream in(log, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string name = "reports";  // a folder of the fixture, as UTF-16LE in the log
    std::string units;
    // Builds the UTF-16LE form of an ASCII name by following each character with a zero byte, e.g.
    // "reports" becomes 14 bytes: r, 0, e, 0 and so on.
    for (const char c : name) {
        units += c;
        units += '\0';
    }
    const std::size_t at = bytes.find(units);
    ASSERT_NE(at, std::string::npos);
    // Each row is one damaged copy with its expected exit code and message. The first replaces the
    // name's first byte with 'Q' and keeps the length, so the damage shows as a checksum mismatch.
    // The second appends 1,048,576 bytes, the count the message must state.
    const struct {
        const char* why;
        std::string bytes;
        int exitCode;
        const char* says;
    } rows[] = {
        {"a changed name", bytes.substr(0, at) + 'Q' + bytes.substr(at + 1), 2,
         "checksum does not match"},
        {"bytes after its end", bytes + std::string(1 << 20, 'J'), 1,
         "1048576 bytes after the end of the log"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        const std::string damaged = dir / "damaged.ZOR";
        // The temporary stream is closed at the end of this statement, before the tool opens the
        // file, and trunc drops the previous row's bytes.
        std::ofstream(damaged, std::ios::binary | std::ios::trunc) << r.bytes;
        const auto out = RunCommand({VELANTRIX_CLI, "log", damaged, "--image", image});
        EXPECT_EQ(out.exitCode, r.exitCode) << out.err;
        EXPECT_NE(out.err.find(r.says), std::string::npos) << out.err;
    }
    // A log that cannot be written is said so; exit code 1, and no file appears.
    const std::string nowhere = dir / "missing" / "scan.ZOR";
    const auto failed = RunCommand(
        {VELANTRIX_CLI, "basic", "--image", image, "--partition", "1", "--write-log", nowhere});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.err.find("the log was not saved"), std::string::npos) << failed.err;
    EXPECT_FALSE(std::filesystem::exists(nowhere));
}

}  // namespace
