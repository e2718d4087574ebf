#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The value of `name` in the output of 'velantrix params'.
std::uint64_t ParamOf(const std::string& image, const std::string& name) {
    const auto r = RunCommand({VELANTRIX_CLI, "params", "--image", image, "--partition", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto at = r.out.find(name + "\t");
    return at == std::string::npos ? 0 : std::stoull(r.out.substr(at + name.size() + 1));
}

TEST_F(BasicSearchOnNtfs, ALostRootOrMftRecordStillListsTheVolume) {
    const auto intact =
        RunCommand({VELANTRIX_CLI, "basic", "--image", m_image, "--partition", "1"});
    ASSERT_EQ(intact.exitCode, 0) << intact.err;
    const std::uint64_t mft = ParamOf(m_image, "mftSector");
    const std::uint64_t mirror = ParamOf(m_image, "mftMirrSector");
    ASSERT_NE(mft, 0u);
    ASSERT_NE(mirror, 0u);
    std::string withoutMft = intact.out;
    const std::string mftLine = "F\t0\t1344512\t" + std::to_string(mft) + "\tRoot/$MFT\n";
    ASSERT_NE(withoutMft.find(mftLine), std::string::npos) << intact.out.substr(0, 300);
    withoutMft.erase(withoutMft.find(mftLine), mftLine.size());

    const std::string damaged = m_dir / "damaged.img";
    const struct {
        const char* why;
        std::uint64_t record;  // zeroed
        std::string listing;   // what is listed then
        std::string message;
    } rows[] = {
        {"record 5, the root folder", 5, intact.out,
         "velantrix: The root folder's MFT record 5 is missing, unreadable or damaged (sector " +
             std::to_string(mft + 10) + " of " + damaged +
             "); what lies in the root folder is listed under Root all the same\n"},
        // Record 0 no longer checks out, so the $MFT's cluster is not known either.
        {"record 0, the $MFT's own", 0, withoutMft,
         "velantrix: The boot sector's $MFT cluster holds no MFT record; the $MFT's run list was "
         "taken from its copy in $MFTMirr (sector " +
             std::to_string(mirror) + " of " + damaged + ")\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        std::filesystem::copy_file(m_image, damaged,
                                   std::filesystem::copy_options::overwrite_existing);
        testing_support::WriteAt(damaged, (mft + 2 * r.record) * 512, std::vector<std::byte>(1024));
        const auto result =
            RunCommand({VELANTRIX_CLI, "basic", "--image", damaged, "--partition", "1"});
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_NE(result.err.find(r.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, r.listing);
    }
}

TEST_F(BasicSearchOnNtfs, AnMftCutShortBySourceEndIsListedAsFarAsItGoes) {
    // The volume alone (its first sector is the boot sector), cut inside the $MFT.
    const std::uint64_t start = ParamOf(m_image, "startSector");
    const std::uint64_t mft = ParamOf(m_image, "mftSector") - start;
    const auto whole = RunCommand({VELANTRIX_CLI, "basic", "--image", m_image, "--partition", "1"});
    const std::string volume = m_dir / "volume.img";
    const auto cut = RunCommand({"/usr/bin/env", "dd", "if=" + m_image, "of=" + volume, "bs=512",
                                 "skip=" + std::to_string(start),
                                 "count=" + std::to_string(mft + 1400), "status=none"});
    ASSERT_EQ(cut.exitCode, 0) << cut.err;

    const auto result = RunCommand({VELANTRIX_CLI, "basic", "--image", volume, "--partition", "1"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("velantrix: The $MFT's run lies past the end of the source: it ends "
                              "at sector "),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(", the source at sector " + std::to_string(mft + 1399) + " (" +
                              volume + "); the MFT records past the source's end are not read"),
              std::string::npos)
        << result.err;
    // The first 700 records are listed, at the same paths as on the whole volume.
    std::string misc;
    const auto found = testing_support::ParseOurListing(result.out, misc);
    const auto all = testing_support::ParseOurListing(whole.out, misc);
    EXPECT_GT(found.size(), 500u);
    EXPECT_LT(found.size(), all.size());
    EXPECT_EQ(Difference(found, all), "");
}

// Rewrites, in the MFT record at `sector` of `image`, every UTF-16 occurrence of `from` with
// `to` (of the same length); `emptyIt` sets the name length before each to 0 instead.
void EditName(const std::string& image, std::uint64_t sector, const std::u16string& from,
              const std::u16string& to, bool emptyIt = false) {
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    std::string record(1024, '\0');
    file.seekg(static_cast<std::streamoff>(sector * 512));
    file.read(record.data(), 1024);
    const auto bytes = [](const std::u16string& text) {
        std::string out;
        for (const char16_t c : text) {
            out += static_cast<char>(c & 0xFF);
            out += static_cast<char>(c >> 8);
        }
        return out;
    };
    std::size_t found = 0;
    for (std::size_t at = 0; (at = record.find(bytes(from), at)) != std::string::npos; ++at) {
        if (emptyIt) {
            record[at - 2] = '\0';  // the name's length in characters
        } else {
            record.replace(at, 2 * from.size(), bytes(to));
        }
        ++found;
    }
    ASSERT_GT(found, 0u);
    file.seekp(static_cast<std::streamoff>(sector * 512));
    file.write(record.data(), 1024);
}

TEST_F(BasicSearchOnNtfs, SlashesInNamesAreEscapedAndPathsSelectThemBack) {
    const std::uint64_t mft = ParamOf(m_image, "mftSector");
    const auto intact =
        RunCommand({VELANTRIX_CLI, "basic", "--image", m_image, "--partition", "1"});
    const std::regex notes(R"(\nF\t0\t6\t(\d+)\tRoot/docs/notes.txt\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(intact.out, m, notes)) << intact.out.substr(0, 1000);
    const std::uint64_t notesSector = std::stoull(m[1]);
    const std::string notesName = "FILE_" + std::to_string((notesSector - mft) / 2);
    // Folder names keep what the disk says: "docs" becomes "d/cs", "reports" "r\ports"; the
    // name of docs/notes.txt becomes empty.
    EditName(m_image, mft + 2 * 64, u"docs", u"d/cs");
    EditName(m_image, mft + 2 * 65, u"reports", u"r\\ports");
    EditName(m_image, notesSector, u"notes.txt", u"", true);

    const auto listed =
        RunCommand({VELANTRIX_CLI, "basic", "--image", m_image, "--partition", "1"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    for (const std::string& line : {
             std::string("D\t0\t0\t64\tRoot/d\\/cs\n"),
             std::string("D\t0\t0\t65\tRoot/d\\/cs/r\\\\ports\n"),
             "F\t0\t6\t" + std::to_string(notesSector) + "\tRoot/d\\/cs/" + notesName + "\n",
             std::string("\tRoot/d\\/cs/r\\\\ports/2013/q1.txt\n"),
         }) {
        EXPECT_NE(listed.out.find(line), std::string::npos) << line << listed.out.substr(0, 1500);
    }
    EXPECT_EQ(listed.out.find("Root/d/cs"), std::string::npos);

    // --path reads a listed path back: each folder is found by the names it was listed with.
    const struct {
        std::string path;
        std::string file;  // one file it saves, below the destination
        std::uint64_t size;
    } rows[] = {
        {"Root/d\\/cs/r\\\\ports", "r\\ports/2013/q1.txt", 10},
        {"Root/d\\/cs", "d_cs/" + notesName, 6},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        const auto dest = m_dir / "saved";
        std::filesystem::remove_all(dest);
        const auto saved = RunCommand({VELANTRIX_CLI, "basic", "--image", m_image, "--partition",
                                       "1", "--save", dest, "--path", r.path});
        EXPECT_EQ(saved.exitCode, 0) << saved.out << saved.err;
        ASSERT_TRUE(std::filesystem::exists(dest / r.file)) << saved.out << saved.err;
        EXPECT_EQ(std::filesystem::file_size(dest / r.file), r.size);
    }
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
