#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/listing.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace {

using testing_support::Difference;
using testing_support::Listing;
using testing_support::ParseOurListing;
using testing_support::RunCommand;
using testing_support::TempDir;

const std::string kNtfsFixture =
    std::string(VELANTRIX_SOURCE_DIR) + "/tests/fixtures/ntfs/basic-search.img.zst";
const std::string kFatScript =
    std::string(VELANTRIX_SOURCE_DIR) + "/tests/fixtures/fat/make-fat-image.sh";

std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

// The first five columns of every item line, as 'basic' prints them.
std::string FiveColumns(const std::string& text) {
    std::string out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("V\t", 0) == 0) {
            continue;
        }
        std::size_t at = 0;
        for (int column = 0; column < 5 && at != std::string::npos; ++column) {
            at = line.find('\t', at + 1);
        }
        out += line.substr(0, at) + '\n';
    }
    return out;
}

TEST(DeepSearchCommand, RefusesRangesAndSourcesItCannotSearch) {
    TempDir dir;
    const std::string image = dir / "disk.img";
    ASSERT_EQ(RunCommand({"/usr/bin/env", "truncate", "-s", "1M", image}).exitCode, 0);
    const struct {
        std::vector<std::string> args;
        const char* says;
    } rows[] = {
        {{"--image", image, "--fs", "NTFS", "--start", "100", "--end", "100"}, "must lie after"},
        {{"--image", image, "--fs", "FAT32", "--start", "100", "--end", "7"}, "must lie after"},
        {{"--image", image, "--fs", "NTFS", "--start", "5000"}, "lies past the end"},
        {{"--image", dir / "missing.img", "--fs", "NTFS"}, "missing.img"},
        {{"--image", image, "--fs", "NTFS", "--partition", "1"}, "has no partition 1"},
    };
    for (const auto& r : rows) {
        std::vector<std::string> argv{VELANTRIX_CLI, "deep"};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        SCOPED_TRACE(r.says);
        const auto out = RunCommand(argv);
        EXPECT_EQ(out.exitCode, 2) << out.err;
        EXPECT_NE(out.err.find(r.says), std::string::npos) << out.err;
        EXPECT_TRUE(out.out.empty()) << out.out;
    }
    // An empty range of a sound device is searched and finds nothing: "Root" alone.
    const auto empty = RunCommand({VELANTRIX_CLI, "deep", "--image", image, "--fs", "NTFS"});
    EXPECT_EQ(empty.exitCode, 0) << empty.err;
    EXPECT_EQ(empty.out, "D\t0\t0\t5\tRoot\t0\n");
}

class DeepSearchOnNtfs : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOLS("zstd");
        const auto unpacked =
            RunCommand({"/usr/bin/env", "zstd", "-q", "-d", "-f", kNtfsFixture, "-o", m_image});
        ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
    }
    TempDir m_dir;
    std::string m_image = m_dir / "disk.img";
};

// Over the whole disk, Deep Search finds every folder and file that Basic Search finds on the
// partition (the NTFS records are the same), with the volume's geometry from the partition
// table; the log it writes loads to the same listing.
TEST_F(DeepSearchOnNtfs, FindsWhatBasicSearchFindsAndItsLogLoadsToTheSameListing) {
    const auto basic = RunCommand({VELANTRIX_CLI, "basic", "--image", m_image, "--partition", "1"});
    ASSERT_EQ(basic.exitCode, 0) << basic.err;
    const std::string log = m_dir / "deep.ZOR";
    const auto deep =
        RunCommand({VELANTRIX_CLI, "deep", "--image", m_image, "--fs", "NTFS", "--write-log", log});
    ASSERT_EQ(deep.exitCode, 0) << deep.err;

    const auto volumes = Lines(deep.out, "V\t");
    ASSERT_EQ(volumes.size(), 1u) << deep.out;
    EXPECT_TRUE(
        std::regex_match(volumes[0], std::regex("V\t1\tNTFS\t2048\t8\t2048\t0\t0\t\\d+\ttable")))
        << volumes[0];

    std::string basicMisc;
    std::string deepMisc;
    const Listing fromBasic = ParseOurListing(basic.out, basicMisc);
    const Listing fromDeep = ParseOurListing(deep.out, deepMisc);
    EXPECT_EQ(Difference(fromBasic, fromDeep), "");
    // What Deep Search finds besides: it takes every record that is no folder for a file, so
    // the view indexes ($Secure and those of $Extend), which Basic Search passes over, are
    // files to it.
    for (const std::string& extra : Lines(Difference(fromDeep, fromBasic), "")) {
        EXPECT_TRUE(
            std::regex_match(extra, std::regex(R"(F  \$(Secure|Extend/\$(Quota|ObjId|Reparse)))")))
            << extra;
    }
    // Every item under the volume carries its cluster-0 sector.
    for (const std::string& line : Lines(deep.out, "F\t")) {
        EXPECT_TRUE(line.ends_with("\t2048")) << line;
    }

    const auto loaded = RunCommand({VELANTRIX_CLI, "log", log, "--image", m_image});
    ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
    EXPECT_EQ(loaded.out, deep.out);
}

class DeepSearchOnFat : public ::testing::TestWithParam<const char*> {};

// A FAT volume whose boot sector is zeroed is found from its folders alone, searched as the
// file system chosen; the listing matches Basic Search's (which rebuilds its geometry the same
// way), and the log loads to the same listing.
TEST_P(DeepSearchOnFat, AVolumeWithoutBootSectorIsFoundFromItsFolders) {
    REQUIRE_TOOLS("mkfs.fat", "mcopy", "sfdisk");
    TempDir dir;
    const std::string kind = GetParam();
    const std::string image = dir / "disk.img";
    const auto made = RunCommand({"/bin/bash", kFatScript, kind, image, "--zero-boot"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const auto basic = RunCommand({VELANTRIX_CLI, "basic", "--image", image, "--partition", "1"});
    const std::string fs = kind == std::string("fat16") ? "FAT16" : "FAT32";
    const std::string log = dir / "deep.ZOR";
    const auto deep =
        RunCommand({VELANTRIX_CLI, "deep", "--image", image, "--fs", fs, "--write-log", log});
    ASSERT_EQ(deep.exitCode, 0) << deep.err;
    const auto volumes = Lines(deep.out, "V\t");
    ASSERT_EQ(volumes.size(), 1u) << deep.out;
    EXPECT_TRUE(volumes[0].starts_with("V\t1\t" + fs + "\t0\t")) << volumes[0];
    EXPECT_TRUE(volumes[0].ends_with("\tpair")) << volumes[0];
    if (basic.exitCode == 0) {
        std::string misc;
        std::string deepMisc;
        EXPECT_EQ(Difference(ParseOurListing(basic.out, misc), ParseOurListing(deep.out, deepMisc)),
                  "");
    }
    const auto loaded = RunCommand({VELANTRIX_CLI, "log", log, "--image", image});
    ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
    EXPECT_EQ(FiveColumns(loaded.out), FiveColumns(deep.out));
    EXPECT_EQ(loaded.out, deep.out);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DeepSearchOnFat, ::testing::Values("fat16", "fat32"));

}  // namespace
