/*
 * Checks that the velantrix CLI's --json output carries, field by field, the values of its
 * TAB-column output. The commands covered are the listing commands basic, log and deep, plus
 * params, disks and carve. Both runs a command twice, without and with --json, and the column
 * lines are then paired with the JSON objects by index. Objects reads the output as JSON Lines,
 * one object per line. ExpectSameListingRow holds the shared row rules; the NTFS and FAT tests add
 * checks on key, first_sector, location and times, the FAT ones against the geometry that params
 * reports.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_command.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using testing_support::RunCommand;
using testing_support::TempDir;

// std::getline drops each newline and still returns a last line that has none; empty text gives no
// lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A trailing TAB yields no empty last cell, while an empty cell between two TABs is kept.
std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, '\t');) {
        cells.push_back(cell);
    }
    return cells;
}

// Every line of `out` parsed on its own: JSON Lines, not one document.
std::vector<json> Objects(const std::string& out) {
    std::vector<json> objects;
    for (const std::string& line : Lines(out)) {
        objects.push_back(json::parse(line));  // throws, and fails the test, on a bad line
        EXPECT_TRUE(objects.back().is_object()) << line;
    }
    return objects;
}

// Strings are taken unquoted and anything else as its JSON text, so 512 compares as "512" and null
// as "null".
std::string Text(const json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

bool IsIsoUtcOrNull(const json& value) {
    // Static, so the pattern is compiled once; it accepts whole seconds in UTC with a Z only, with
    // no fraction and no offset.
    static const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
    return value.is_null() || (value.is_string() && std::regex_match(Text(value), iso));
}

// A listing line of basic, log or deep (D, F and, for deep, V rows) against its JSON object.
void ExpectSameListingRow(const std::string& line, const json& object, bool deep) {
    SCOPED_TRACE(line);
    const std::vector<std::string> cells = Cells(line);
    ASSERT_FALSE(cells.empty());
    EXPECT_EQ(object.at("kind"), cells[0]);
    // A V row carries its nine named fields after the kind, so it must have ten cells, each
    // compared as text.
    if (cells[0] == "V") {
        const char* names[] = {"number",
                               "file_system",
                               "boot_sector",
                               "sectors_per_cluster",
                               "cluster0_sector",
                               "first_fat_sector",
                               "second_fat_sector",
                               "end_sector",
                               "how"};
        ASSERT_EQ(cells.size(), std::size(names) + 1);
        for (std::size_t i = 0; i < std::size(names); ++i) {
            EXPECT_EQ(Text(object.at(names[i])), cells[i + 1]) << names[i];
        }
        return;
    }
    // D and F rows have kind, deleted, size, key and path; deep adds the volume number as a sixth
    // cell.
    ASSERT_EQ(cells.size(), deep ? 6u : 5u);
    EXPECT_EQ(object.at("deleted").get<bool>(), cells[1] == "1");
    EXPECT_EQ(object.at("size").get<std::uint64_t>(), std::stoull(cells[2]));
    EXPECT_EQ(object.at("key").get<std::uint64_t>(), std::stoull(cells[3]));
    // The fixtures' names need no escape in the TAB listing: the paths are the same text.
    EXPECT_EQ(object.at("path"), cells[4]);
    if (deep) {
        EXPECT_EQ(object.at("volume").get<std::uint64_t>(), std::stoull(cells[5]));
    }
    // at() throws when a time field is absent, so every row must carry all three, null when
    // unknown.
    for (const char* time : {"modified", "accessed", "created"}) {
        EXPECT_TRUE(IsIsoUtcOrNull(object.at(time))) << time << ": " << object.at(time);
    }
    // Only files are held to a location and a first_sector field; first_sector may be null, as the
    // FAT test shows.
    if (cells[0] == "F") {
        EXPECT_TRUE(object.at("location").is_string());
        EXPECT_TRUE(object.contains("first_sector"));
    }
}

class JsonListings : public testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOLS("zstd");
        const auto unpacked =
            RunCommand({"/usr/bin/env", "zstd", "-q", "-d", "-f",
                        VELANTRIX_SOURCE_DIR "/tests/fixtures/ntfs/saving.img.zst", "-o", m_ntfs});
        ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
    }

    // Runs `args` as given and with --json; both must succeed alike.
    std::pair<std::string, std::vector<json>> Both(std::vector<std::string> args) {
        args.insert(args.begin(), VELANTRIX_CLI);
        const auto columns = RunCommand(args);
        args.push_back("--json");
        const auto objects = RunCommand(args);
        EXPECT_EQ(columns.exitCode, objects.exitCode) << columns.err << objects.err;
        // Only equal exit codes are checked here; the plain run's text is returned raw and the
        // JSON run's output parsed, for the caller to pair line by line.
        return {columns.out, Objects(objects.out)};
    }

    // m_dir is declared first so it exists when m_ntfs's initialiser uses it.
    TempDir m_dir;
    std::string m_ntfs = m_dir / "ntfs.img";
};

TEST_F(JsonListings, EachListingCommandGivesTheColumnsValuesByName) {
    const std::string log = m_dir / "basic.ZOR";
    // The log command needs a log written by basic with --write-log before it can list from it.
    ASSERT_EQ(RunCommand({VELANTRIX_CLI, "basic", "--image", m_ntfs, "--partition", "1",
                          "--write-log", log})
                  .exitCode,
              0);
    const struct {
        const char* why;
        std::vector<std::string> args;
        bool deep;
    } rows[] = {
        {"basic", {"basic", "--image", m_ntfs, "--partition", "1"}, false},
        {"basic filtered",
         {"basic", "--image", m_ntfs, "--partition", "1", "--type", "txt"},
         false},
        {"log", {"log", log, "--image", m_ntfs}, false},
        {"deep", {"deep", "--image", m_ntfs, "--fs", "NTFS"}, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        const auto [columns, objects] = Both(r.args);
        const std::vector<std::string> lines = Lines(columns);
        // Equal counts let row i of the columns be checked against object i; requiring more than
        // three rows keeps the check from passing on an almost empty listing.
        ASSERT_EQ(lines.size(), objects.size());
        ASSERT_GT(lines.size(), 3u);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            ExpectSameListingRow(lines[i], objects[i], r.deep);
        }
    }
}

TEST_F(JsonListings, NtfsFilesCarryTheirRecordAndTimes) {
    const auto [columns, objects] = Both({"basic", "--image", m_ntfs, "--partition", "1"});
    std::size_t files = 0;
    for (const json& object : objects) {
        if (object.at("kind") != "F") {
            continue;
        }
        ++files;
        SCOPED_TRACE(object.dump());
        // On NTFS a file's key is the sector of its record, which is where its data is found.
        EXPECT_EQ(object.at("first_sector"), object.at("key"));
        EXPECT_TRUE(std::regex_match(Text(object.at("location")), std::regex("MFT record \\d+")));
        // ntfs-3g wrote every file: each record has its times.
        EXPECT_FALSE(object.at("modified").is_null());
        EXPECT_FALSE(object.at("accessed").is_null());
        EXPECT_FALSE(object.at("created").is_null());
    }
    EXPECT_GT(files, 3u);
}

TEST_F(JsonListings, FatFilesPointAtTheirFirstClusterAndKeepTheirDates) {
    REQUIRE_TOOLS("mkfs.fat", "mcopy", "sfdisk");
    const std::string image = m_dir / "fat.img";
    const auto made = testing_support::RunProgram(
        {"/bin/bash", VELANTRIX_SOURCE_DIR "/tests/fixtures/fat/make-fat-image.sh", "fat32",
         image});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const auto [columns, objects] = Both({"basic", "--image", image, "--partition", "1"});
    const std::vector<std::string> lines = Lines(columns);
    ASSERT_EQ(lines.size(), objects.size());
    const auto params =
        RunCommand({VELANTRIX_CLI, "params", "--image", image, "--partition", "1", "--json"});
    ASSERT_EQ(params.exitCode, 0) << params.err;
    const json geometry = json::parse(params.out);
    // Cluster0Start and SPC come from params --json and give the first sector of any cluster
    // number.
    const auto cluster0 = geometry.at("Cluster0Start").get<std::int64_t>();
    const auto perCluster = geometry.at("SPC").get<std::int64_t>();
    std::size_t dated = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ExpectSameListingRow(lines[i], objects[i], false);
        const json& object = objects[i];
        if (object.at("kind") != "F") {
            continue;
        }
        const auto cluster = object.at("key").get<std::int64_t>();
        EXPECT_EQ(object.at("location"), "cluster " + std::to_string(cluster));
        // With Cluster0Start 100 and SPC 8, cluster 3 begins at sector 100 + 3 * 8 = 124; a key
        // below 2 must instead have a null first_sector.
        if (cluster >= 2) {
            EXPECT_EQ(object.at("first_sector").get<std::int64_t>(),
                      cluster0 + cluster * perCluster);
        } else {
            EXPECT_TRUE(object.at("first_sector").is_null());
        }
        dated += object.at("modified").is_null() ? 0 : 1;
    }
    EXPECT_GT(dated, 3u);
}

TEST_F(JsonListings, ParamsDisksAndCarvingByName) {
    {
        SCOPED_TRACE("params");
        const auto [columns, objects] = Both({"params", "--image", m_ntfs, "--partition", "1"});
        ASSERT_EQ(objects.size(), 1u);
        const std::vector<std::string> lines = Lines(columns);
        // The one params object must have exactly one key per "name TAB value" line, each value
        // compared as text.
        ASSERT_EQ(objects[0].size(), lines.size());
        for (const std::string& line : lines) {
            const auto cells = Cells(line);
            ASSERT_EQ(cells.size(), 2u);
            EXPECT_EQ(Text(objects[0].at(cells[0])), cells[1]) << cells[0];
        }
    }
    {
        SCOPED_TRACE("disks");
        const auto [columns, objects] = Both({"disks", "--images-only", "--image", m_ntfs});
        // TAB form: the label, its properties, its partitions indented, a blank line.
        const std::vector<std::string> lines = Lines(columns);
        ASSERT_GE(objects.size(), 2u);
        EXPECT_EQ(objects[0].at("kind"), "disk");
        EXPECT_EQ(objects[0].at("label"), lines.at(0));
        const json& properties = objects[0].at("properties");
        std::size_t at = 1;
        // Property lines follow the label: they hold a TAB and are not indented by two spaces. The
        // first indented partition line, or a blank line without a TAB, ends them.
        for (; at < lines.size() && lines[at].find('\t') != std::string::npos &&
               lines[at].rfind("  ", 0) != 0;
             ++at) {
            const auto cells = Cells(lines[at]);
            // value() gives "?" for a missing key so the mismatch shows; a property printed with
            // an empty value has only one cell and compares as "".
            EXPECT_EQ(properties.value(cells.at(0), "?"), cells.size() > 1 ? cells[1] : "");
        }
        // The first line is the label, so at - 1 property lines must match the object's property
        // count exactly.
        EXPECT_EQ(properties.size(), at - 1);
        // Every object after the disk is one of its partitions, printed in the same order as
        // indented label, start and end lines.
        for (std::size_t i = 1; i < objects.size(); ++i) {
            const json& part = objects[i];
            EXPECT_EQ(part.at("kind"), "partition");
            EXPECT_EQ(part.at("disk"), lines.at(0));
            EXPECT_EQ(lines.at(at++), "  " + Text(part.at("label")) + '\t' +
                                          Text(part.at("start_sector")) + '\t' +
                                          Text(part.at("end_sector")));
        }
    }
}

TEST(JsonCarving, ListsEachFileByName) {
    TempDir dir;
    const std::string image = dir / "planted.img";
    const auto made =
        RunCommand({VELANTRIX_PYTHON3, VELANTRIX_SOURCE_DIR "/tests/fixtures/make_carve_image.py",
                    image, dir / "manifest.tsv"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // Each mode is run with and without --json, and the two outputs are compared row by row.
    for (const std::string mode : {"--list-only", "--dest"}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> args{VELANTRIX_CLI, "carve",     "--image", image,
                                      "--mode",      "signature", mode};
        if (mode == "--dest") {
            args.push_back(dir / "carved-tsv");
        }
        const auto columns = RunCommand(args);
        ASSERT_EQ(columns.exitCode, 0) << columns.err;
        if (mode == "--dest") {
            // The JSON run saves into its own folder, so it does not meet the files the column run
            // already wrote.
            args.back() = dir / "carved-json";
        }
        args.push_back("--json");
        const auto objects = RunCommand(args);
        ASSERT_EQ(objects.exitCode, 0) << objects.err;
        const std::vector<std::string> lines = Lines(columns.out);
        const std::vector<json> parsed = Objects(objects.out);
        ASSERT_EQ(lines.size(), parsed.size());
        ASSERT_GT(lines.size(), 5u);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto cells = Cells(lines[i]);
            // Carve rows hold pass, name, first sector, byte count and saved path; a null saved
            // field is printed as "-".
            ASSERT_EQ(cells.size(), 5u);
            const json& o = parsed[i];
            EXPECT_EQ(o.at("pass"), cells[0]);
            EXPECT_EQ(o.at("name"), cells[1]);
            EXPECT_EQ(Text(o.at("first_sector")), cells[2]);
            EXPECT_EQ(Text(o.at("bytes")), cells[3]);
            EXPECT_EQ(o.at("saved").is_null() ? "-" : Text(o.at("saved")), cells[4]);
        }
    }
}

}  // namespace
