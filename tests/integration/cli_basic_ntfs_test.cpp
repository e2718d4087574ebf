#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/listing.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace {

using testing_support::Difference;
using testing_support::Listing;
using testing_support::ParseFlsListing;
using testing_support::ParseOurListing;
using testing_support::RunCommand;
using testing_support::TempDir;

const std::string kFixture =
    std::string(VELANTRIX_SOURCE_DIR) + "/tests/fixtures/ntfs/basic-search.img.zst";

// fls -r -p lines: "r/r 64-128-2:\tdocs/a.txt", "-/r * 77-128-2:\tdocs/old.txt".
Listing ParseOracle(const std::string& out) {
    return ParseFlsListing(out, [](char, std::string path) -> std::optional<std::string> {
        // The oracle's own conventions, each of which the Basic Search does differently:
        // alternate data streams are "name:stream" entries of their own (a Basic Search lists a
        // file once, and removes ":" from names); "$OrphanFiles" is its placeholder folder for
        // records without a findable parent (ours is "QVK_Miscellaneous", checked apart);
        // "(realloc)" names come from directory-index leftovers whose record now holds
        // another file (a Basic Search reads records, not indexes).
        const std::string name =
            path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
        if (name.find(':') != std::string::npos || path.rfind("$OrphanFiles", 0) == 0 ||
            path.find(" (realloc)") != std::string::npos) {
            return std::nullopt;
        }
        // The oracle prints a control character of a name as "^"; ours cleans it to a space.
        for (char& c : path) {
            if (c == '^') {
                c = ' ';
            }
        }
        return path;
    });
}

class BasicSearchOnNtfs : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOLS("zstd");
        const auto unpacked =
            RunCommand({"/usr/bin/env", "zstd", "-q", "-d", "-f", kFixture, "-o", m_image});
        ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
    }
    TempDir m_dir;
    std::string m_image = m_dir / "basic-search.img";
};

TEST_F(BasicSearchOnNtfs, AgreesWithTheSleuthKitOnPathsAndDeletedMarks) {
    REQUIRE_TOOLS("fls");
    const auto ours = RunCommand({VELANTRIX_CLI, "basic", "--image", m_image, "--partition", "1"});
    ASSERT_EQ(ours.exitCode, 0) << ours.err;
    const auto oracle = RunCommand({"/usr/bin/env", "fls", "-r", "-p", "-o", "2048", m_image});
    ASSERT_EQ(oracle.exitCode, 0) << oracle.err;

    std::string misc;
    const Listing found = ParseOurListing(ours.out, misc);
    const Listing expected = ParseOracle(oracle.out);
    // Nothing on this volume lacks its parent: the orphan folder is there, and empty.
    EXPECT_EQ(misc, "D\t0\t0\t268435455\tRoot/QVK_Miscellaneous\n");

    EXPECT_EQ(Difference(found, expected), "");
    EXPECT_EQ(Difference(expected, found), "");
    // The fixture holds what the comparison is meant to cover.
    for (const char* entry : {"D* old tree/sub/deeper", "F* old tree/sub/deeper/file.dat",
                              "F* docs/old-draft.txt", "F  frag/fragmented.bin", "F  Unicode/Юля",
                              "F  Unicode/tab in name.txt", "F  many/entry-1100.txt"}) {
        EXPECT_TRUE(found.contains(entry)) << entry;
    }
}

TEST_F(BasicSearchOnNtfs, PrintsSizesAndRecordSectors) {
    const auto ours = RunCommand({VELANTRIX_CLI, "basic", "--image", m_image, "--partition", "1"});
    ASSERT_EQ(ours.exitCode, 0) << ours.err;
    EXPECT_EQ(ours.out.substr(0, ours.out.find('\n')), "D\t0\t0\t5\tRoot");
    // Sizes: a resident 300-byte file and a non-resident one; keys: the record's own sector.
    EXPECT_NE(ours.out.find("\t300\t"), std::string::npos);
    const std::regex fragmented(R"(\nF\t0\t200000\t(\d+)\tRoot/frag/fragmented.bin\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(ours.out, m, fragmented)) << ours.out.substr(0, 2000);
    // The record sector lies inside the partition and holds an MFT record.
    const auto sector = std::stoull(m[1]);
    const auto record = RunCommand({"/usr/bin/env", "dd", "if=" + m_image, "bs=512",
                                    "skip=" + std::to_string(sector), "count=1", "status=none"});
    EXPECT_EQ(record.out.substr(0, 4), "FILE");
}

TEST(BasicSearchCli, APartitionThatIsNotNtfsIsExitCode2) {
    TempDir dir;
    const std::string image = dir / "blank.img";
    testing_support::MakeSparseFile(image, 4 << 20);
    const auto result = RunCommand({VELANTRIX_CLI, "basic", "--image", image, "--partition", "1"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("partition 1"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
}

}  // namespace
