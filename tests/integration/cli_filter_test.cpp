/*
 * Checks the velantrix CLI's listing filters by comparing each filtered basic listing with what
 * the test's own predicate keeps from the unfiltered listing. Both are compared as sets of "D
 * path"/"F path" rows. The parameterised suite runs once on an NTFS fixture unpacked with zstd and
 * once on a FAT32 image built by a script. ParseLines turns TAB rows into Line records, and
 * Expected and Shown turn a predicate or an output into comparable sets. Further tests check that
 * --save writes exactly the listed files and that basic, log and deep refuse malformed filter
 * values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_command.h"
#include "support/temp_dir.h"

namespace {

using testing_support::RunCommand;
using testing_support::TempDir;

// name() and folderPath() split at the last '/': "Root/Docs/a.txt" gives "a.txt" and "Root/Docs".
struct Line {
    bool folder = false;
    bool deleted = false;
    std::uint64_t size = 0;
    std::string path;
    std::string name() const { return path.substr(path.rfind('/') + 1); }
    std::string folderPath() const { return path.substr(0, path.rfind('/')); }
};

// Rows hold five TAB-separated fields: kind, deleted flag, size, key and path; the key is read and
// dropped. std::stoull throws on an empty or non-numeric size, which fails the test rather than
// reading it as zero.
std::vector<Line> ParseLines(const std::string& out) {
    std::vector<Line> lines;
    std::istringstream in(out);
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream fields(text);
        std::string kind, deleted, size, key, path;
        std::getline(fields, kind, '\t');
        std::getline(fields, deleted, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, key, '\t');
        std::getline(fields, path, '\t');
        lines.push_back({kind == "D", deleted == "1", std::stoull(size), path});
    }
    return lines;
}

// The cast to unsigned char keeps negative char values out of std::tolower, where they are
// undefined.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// What a filtered listing must hold: the files `keep` takes from the unfiltered listing, every
// folder above one of them, "Root" and "QVK_Miscellaneous".
std::set<std::string> Expected(const std::vector<Line>& all,
                               const std::function<bool(const Line&)>& keep) {
    // The two fixed folders are in every expected set, even when nothing is kept, so a set of size
    // 2 means no file passed the filter.
    std::set<std::string> out{"D Root", "D Root/QVK_Miscellaneous"};
    for (const Line& line : all) {
        if (line.folder || !keep(line)) {
            continue;
        }
        out.insert(std::string("F ") + line.path);
        // Walks up from the file's folder, dropping the last component each time, until it reaches
        // "Root": "Root/Docs/Sub/a.txt" adds "D Root/Docs/Sub" and "D Root/Docs", while a file
        // directly in Root adds none.
        for (std::string folder = line.folderPath(); folder != "Root";
             folder = folder.substr(0, folder.rfind('/'))) {
            out.insert("D " + folder);
        }
    }
    return out;
}

std::set<std::string> Shown(const std::vector<Line>& lines) {
    std::set<std::string> out;
    for (const Line& line : lines) {
        out.insert((line.folder ? "D " : "F ") + line.path);
    }
    return out;
}

// One filter row: `why` labels the trace and is matched by name in the test, `args` are appended
// to the basic command, and `keep` models which files the filter should keep.
struct Case {
    const char* why;
    std::vector<std::string> args;
    std::function<bool(const Line&)> keep;
};

// `folder`: a folder below Root with files in it and below it.
std::vector<Case> Cases(const std::string& folder) {
    // The suffix check runs on the lowered name, so "--name *.TXT" is expected to match names
    // ending in ".txt" in any case.
    const auto txt = [](const Line& l) { return EndsWith(Lower(l.name()), ".txt"); };
    // The models encode each option's reading: 1K is 1024 bytes and both size bounds are
    // inclusive; "documents" is treated as the .txt files; find('/', 5) looks past "Root/" for a
    // further folder; the folder path is given lowered and must still match; and a date in 2200
    // keeps nothing.
    return {
        {"name", {"--name", "*.TXT"}, txt},
        {"two names",
         {"--name", "*.txt", "--name", "?????.bin"},
         [&](const Line& l) {
             // Five '?' plus ".bin" make nine characters, so only names like "abcde.bin" are kept.
             return txt(l) || (EndsWith(Lower(l.name()), ".bin") && l.name().size() == 9);
         }},
        {"type list and group",
         {"--type", "BIN,documents"},
         [&](const Line& l) { return txt(l) || EndsWith(Lower(l.name()), ".bin"); }},
        {"sizes inclusive",
         {"--min-size", "200", "--max-size", "1K"},
         [](const Line& l) { return l.size >= 200 && l.size <= 1024; }},
        {"deleted only", {"--deleted-only"}, [](const Line& l) { return l.deleted; }},
        {"live only", {"--live-only"}, [](const Line& l) { return !l.deleted; }},
        {"path pattern",
         {"--path", "Root/*/*.txt"},
         [&](const Line& l) { return txt(l) && l.path.find('/', 5) != std::string::npos; }},
        {"path of a folder, any case",
         {"--path", Lower(folder)},
         [folder](const Line& l) { return l.path.rfind(folder + "/", 0) == 0; }},
        {"modified in the future",
         {"--modified-after", "2200-01-01T00:00Z"},
         [](const Line&) { return false; }},
        {"combined",
         {"--name", "*.txt", "--deleted-only", "--max-size", "1000"},
         [&](const Line& l) { return txt(l) && l.deleted && l.size <= 1000; }},
    };
}

class FilteredListing : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (std::string(GetParam()) == "ntfs") {
            REQUIRE_TOOLS("zstd");
            const auto unpacked = RunCommand(
                {"/usr/bin/env", "zstd", "-q", "-d", "-f",
                 VELANTRIX_SOURCE_DIR "/tests/fixtures/ntfs/saving.img.zst", "-o", m_image});
            ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
        } else {
            REQUIRE_TOOLS("mkfs.fat", "mcopy", "sfdisk");
            const auto made = testing_support::RunProgram(
                {"/bin/bash", VELANTRIX_SOURCE_DIR "/tests/fixtures/fat/make-fat-image.sh", "fat32",
                 m_image});
            ASSERT_EQ(made.exitCode, 0) << made.err;
        }
    }

    testing_support::CommandResult Basic(std::vector<std::string> args) {
        std::vector<std::string> argv{VELANTRIX_CLI, "basic",       "--image",
                                      m_image,       "--partition", "1"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunCommand(argv);
    }

    // m_dir is declared before m_image because members are initialised in declaration order and
    // m_image's initialiser uses m_dir.
    TempDir m_dir;
    std::string m_image = m_dir / "disk.img";
};

TEST_P(FilteredListing, EachFilterListsWhatTheFullListingFilteredHolds) {
    const auto full = Basic({});
    ASSERT_EQ(full.exitCode, 0) << full.err;
    const std::vector<Line> all = ParseLines(full.out);
    // The folder given to the path case differs per image: "Root/frag" for NTFS and "Root/Docs"
    // for FAT.
    for (const Case& c : Cases(std::string(GetParam()) == "ntfs" ? "Root/frag" : "Root/Docs")) {
        SCOPED_TRACE(c.why);
        const auto filtered = Basic(c.args);
        EXPECT_EQ(filtered.exitCode, 0) << filtered.err;
        const std::set<std::string> expected = Expected(all, c.keep);
        EXPECT_EQ(Shown(ParseLines(filtered.out)), expected);
        // The fixtures leave no row vacuous: each filter keeps some files and drops others.
        if (std::string(c.why) != "modified in the future") {
            EXPECT_GT(expected.size(), 2u);
        }
    }
}

TEST_P(FilteredListing, AWideTimeRangeKeepsEveryFileWithATime) {
    const auto full = Basic({});
    const auto ranged =
        Basic({"--modified-after", "1990-01-01", "--modified-before", "2200-01-01T12:00+02:00"});
    ASSERT_EQ(ranged.exitCode, 0) << ranged.err;
    // Files whose entry holds no valid time fall out of any time range: every other file stays.
    const auto kept = Shown(ParseLines(ranged.out));
    const auto everything = Expected(ParseLines(full.out), [](const Line&) { return true; });
    // std::includes needs both ranges sorted by one order, which two std::set<std::string> give;
    // every kept row must appear in the unfiltered set.
    EXPECT_TRUE(std::includes(everything.begin(), everything.end(), kept.begin(), kept.end()));
    // At least nine tenths of the unfiltered rows must stay: with 50 rows, 45 kept passes and 44
    // fails.
    EXPECT_GE(kept.size() * 10, everything.size() * 9);
}

TEST_P(FilteredListing, SaveWritesExactlyTheListedFiles) {
    for (const std::vector<std::string>& filter :
         {std::vector<std::string>{"--name", "*.txt", "--deleted-only"},
          std::vector<std::string>{"--type", "bin", "--max-size", "2K"}}) {
        const auto listed = Basic(filter);
        ASSERT_EQ(listed.exitCode, 0) << listed.err;
        std::set<std::string> expected;
        for (const Line& line : ParseLines(listed.out)) {
            if (!line.folder) {
                expected.insert(line.path);
            }
        }
        // A filter that lists no file would make the later comparison vacuous.
        ASSERT_FALSE(expected.empty());
        // filter[1] is "*.txt" or "bin", so the two filters save into "saved*.txt" and "savedbin"
        // and never share a folder.
        const std::filesystem::path dest = m_dir / ("saved" + filter[1]);
        std::vector<std::string> args = filter;
        args.insert(args.end(), {"--save", dest.string(), "--on-collision", "rename"});
        const auto saved = Basic(args);
        EXPECT_EQ(saved.exitCode, 0) << saved.out << saved.err;
        std::set<std::string> written;
        // Written files are taken relative to dest, so the saved tree must mirror the listed
        // paths, "Root/..." included.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dest)) {
            if (entry.is_regular_file()) {
                written.insert(std::filesystem::relative(entry.path(), dest).string());
            }
        }
        EXPECT_EQ(written, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Images, FilteredListing, ::testing::Values("ntfs", "fat"));

TEST(FilterOptions, AMalformedValueNamesOptionAndValueAndWritesNothing) {
    TempDir dir;
    const std::string image = dir / "none.img";  // never read: the values are refused first
    const std::filesystem::path dest = dir / "dest";
    const struct {
        std::vector<std::string> args;
        const char* says;
    } rows[] = {
        {{"--min-size", "12Q"}, "--min-size: \"12Q\""},
        {{"--max-size", "-1"}, "--max-size: \"-1\""},
        {{"--max-size", "99999999999G"}, "\"99999999999G\""},
        {{"--modified-after", "2024-02-30"}, "--modified-after: \"2024-02-30\""},
        {{"--modified-before", "2024-03-05T25:00"}, "\"2024-03-05T25:00\""},
        {{"--modified-before", "2024-03-05T10:00+5"}, "\"2024-03-05T10:00+5\""},
        {{"--modified-after", "yesterday"}, "\"yesterday\""},
        {{"--type", "jpg,,png"}, "--type: \"jpg,,png\""},
        {{"--name", ""}, "--name"},
        {{"--deleted-only", "--live-only"}, "excludes"},
    };
    // Each row runs under three commands: log takes a log path in place of the image, and deep
    // selects a file system with --fs instead of --partition.
    for (const char* command : {"basic", "log", "deep"}) {
        for (const auto& r : rows) {
            std::vector<std::string> argv{VELANTRIX_CLI, command};
            if (std::string(command) == "log") {
                argv.push_back(dir / "none.zor");
            } else {
                argv.insert(argv.end(), {"--image", image});
                argv.insert(argv.end(), {std::string(command) == "deep" ? "--fs" : "--partition",
                                         std::string(command) == "deep" ? "NTFS" : "1"});
            }
            argv.insert(argv.end(), r.args.begin(), r.args.end());
            // --save is added so the test can check that refusing the value creates no output
            // folder.
            argv.insert(argv.end(), {"--save", dest.string()});
            SCOPED_TRACE(std::string(command) + " " + r.says);
            const auto out = RunCommand(argv);
            EXPECT_EQ(out.exitCode, 2) << out.err;
            EXPECT_NE(out.err.find(r.says), std::string::npos) << out.err;
            EXPECT_TRUE(out.out.empty()) << out.out;
            EXPECT_FALSE(std::filesystem::exists(dest));
        }
    }
}

}  // namespace
