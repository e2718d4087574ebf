#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/listing.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

// `velantrix deep` on FAT images made by mkfs.fat and mtools, damaged or not, against The
// Sleuth Kit on the undamaged image: the volume lines against fsstat, every path and deleted mark
// against fls -r -p, and the files saved against icat.
namespace {

using testing_support::Difference;
using testing_support::Listing;
using testing_support::RunCommand;
using testing_support::TempDir;

const std::string kMaker =
    std::string(VELANTRIX_SOURCE_DIR) + "/tests/fixtures/fat/make-deep-fat-image.sh";

struct MadeVolume {
    std::uint64_t start = 0;
    bool fat32 = false;
};

// Makes the image of `layout`; the volumes it holds, as the script prints them.
std::vector<MadeVolume> Make(const std::string& layout, const std::string& image, bool zeroBoot) {
    std::vector<std::string> argv = {"/bin/bash", kMaker, layout, image};
    if (zeroBoot) {
        argv.push_back("--zero-boot");
    }
    const auto made = RunCommand(argv);
    EXPECT_EQ(made.exitCode, 0) << made.err;
    std::vector<MadeVolume> volumes;
    std::istringstream lines(made.out);
    std::uint64_t start = 0;
    std::string kind;
    while (lines >> start >> kind) {
        volumes.push_back({start, kind == "fat32"});
    }
    return volumes;
}

// The geometry fsstat gives the volume at `start`: sectors per cluster, cluster 0, the FATs.
struct OracleGeometry {
    std::uint64_t spc = 0, cluster0 = 0, firstFat = 0, secondFat = 0;
};

OracleGeometry Fsstat(const std::string& image, std::uint64_t start) {
    const auto out = RunCommand({"/usr/bin/env", "fsstat", "-o", std::to_string(start), image}).out;
    std::smatch m;
    OracleGeometry g;
    const auto number = [&](const char* pattern) -> std::optional<std::uint64_t> {
        if (!std::regex_search(out, m, std::regex(pattern))) {
            return std::nullopt;
        }
        return std::stoull(m[1]);
    };
    const auto spc = number(R"(Cluster Size: (\d+))");
    const auto data = number(R"(\* Cluster Area: (\d+))");
    const auto first = number(R"(\* FAT 0: (\d+))");
    if (!spc || !data || !first) {
        ADD_FAILURE() << "fsstat gives no geometry:\n" << out;
        return g;
    }
    g.spc = *spc / 512;
    g.cluster0 = start + *data - 2 * g.spc;
    g.firstFat = start + *first;
    // A volume of one FAT: the first stands for the second.
    g.secondFat = start + number(R"(\* FAT 1: (\d+))").value_or(*first);
    return g;
}

// fls -r -p of the volume at `start`, and the inode of every file by path.
Listing Fls(const std::string& image, std::uint64_t start,
            std::map<std::string, std::string>& inodes) {
    const auto out =
        RunCommand({"/usr/bin/env", "fls", "-r", "-p", "-o", std::to_string(start), image}).out;
    const std::regex row(R"(^r/r (?:\* )?(\d+):\t(.*)$)");
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, m, row)) {
            inodes[m[2]] = m[1];
        }
    }
    // The volume label is no file; "$MBR", "$FAT1", "$FAT2", "$OrphanFiles" are the oracle's own.
    return testing_support::ParseFlsListing(
        out, [](char type, const std::string& path) -> std::optional<std::string> {
            if (type == 'v' || type == 'V' ||
                path.find("(Volume Label Entry)") != std::string::npos) {
                return std::nullopt;
            }
            return path;
        });
}

// One line of `velantrix deep`: its tab-separated fields.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) {
        fields.push_back(field);
    }
    return fields;
}

std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::string Sha256(const std::string& command) {
    const auto out = RunCommand({"/bin/sh", "-c", command + " | sha256sum"});
    EXPECT_EQ(out.exitCode, 0) << out.err;
    return out.out.substr(0, 64);
}

struct Scenario {
    const char* layout;
    bool zeroBoot;
    const char* fs;  // the file system chosen
    const char* how;
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.layout << (scenario.zeroBoot ? " zeroed" : "") << " as " << scenario.fs;
}

class DeepFatAgainstTheSleuthKit : public ::testing::TestWithParam<Scenario> {};

TEST_P(DeepFatAgainstTheSleuthKit, VolumesPathsAndSavedFiles) {
    REQUIRE_TOOLS("mkfs.fat", "mcopy", "sfdisk", "fls", "fsstat", "icat", "sha256sum");
    const Scenario s = GetParam();
    TempDir dir;
    const std::string intact = dir / "intact.img";
    const auto made = Make(s.layout, intact, false);
    std::string searched = intact;
    if (s.zeroBoot) {
        searched = dir / "zeroed.img";
        Make(s.layout, searched, true);
    }
    // A volume far into a sparse image is searched over a range around it alone.
    std::vector<std::string> range;
    if (made.size() == 1 && made[0].start > 0xFFFFFFFFull) {
        range = {"--start", std::to_string(made[0].start - 1000), "--end",
                 std::to_string(made[0].start + 81920 + 1000)};
    }
    const auto withRange = [&range](std::vector<std::string> argv) {
        argv.insert(argv.end(), range.begin(), range.end());
        return argv;
    };
    const std::string log = dir / "deep.ZOR";
    const auto deep = RunCommand(
        withRange({VELANTRIX_CLI, "deep", "--image", searched, "--fs", s.fs, "--write-log", log}));
    ASSERT_EQ(deep.exitCode, 0) << deep.err;
    // The log keeps every volume: loaded, it lists the same.
    const auto loaded = RunCommand({VELANTRIX_CLI, "log", log, "--image", searched});
    ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
    EXPECT_EQ(loaded.out, deep.out);

    // The volume lines, and the items by the cluster-0 sector of their volume (the last field).
    std::vector<std::vector<std::string>> volumes;
    std::map<std::string, Listing> items;
    std::map<std::string, std::set<std::string>> folderClusters;
    std::istringstream lines(deep.out);
    for (std::string line; std::getline(lines, line);) {
        const auto f = Fields(line);
        if (!f.empty() && f[0] == "V") {
            volumes.push_back(f);
            continue;
        }
        ASSERT_EQ(f.size(), 6u) << line;
        const std::string& path = f[4];
        if (path == "Root") {
            continue;
        }
        ASSERT_TRUE(path.starts_with("Root/")) << line;
        if (path.starts_with("Root/QVK_Miscellaneous")) {
            // Every folder found its parent: nothing is in it.
            EXPECT_EQ(line, "D\t0\t0\t268435455\tRoot/QVK_Miscellaneous\t0");
            continue;
        }
        items[f[5]].insert(f[0] + (f[1] == "1" ? "*" : " ") + " " + path.substr(5));
        if (f[0] == "D") {
            folderClusters[f[5]].insert(f[3]);
        }
    }
    if (made.size() == 2) {
        // The volumes share cluster numbers of folders, and each keeps its own.
        std::vector<std::string> shared;
        const auto& a = folderClusters.begin()->second;
        const auto& b = std::next(folderClusters.begin())->second;
        std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(shared));
        EXPECT_GE(shared.size(), 3u);
    }
    ASSERT_EQ(volumes.size(), made.size()) << deep.out;
    EXPECT_EQ(items.size(), made.size());

    for (std::size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE("volume at " + std::to_string(made[i].start));
        const auto& v = volumes[i];
        const OracleGeometry g = Fsstat(intact, made[i].start);
        ASSERT_EQ(v.size(), 10u);
        EXPECT_EQ(v[1], std::to_string(i + 1));
        EXPECT_EQ(v[2], made[i].fat32 ? "FAT32" : "FAT16");
        EXPECT_EQ(v[3], s.zeroBoot ? "0" : std::to_string(made[i].start));
        EXPECT_EQ(v[4], std::to_string(g.spc));
        EXPECT_EQ(v[5], std::to_string(g.cluster0));
        EXPECT_EQ(v[6], std::to_string(g.firstFat));
        EXPECT_EQ(v[7], std::to_string(g.secondFat));
        EXPECT_EQ(v[9], s.how);

        std::map<std::string, std::string> inodes;
        const Listing expected = Fls(intact, made[i].start, inodes);
        EXPECT_EQ(Difference(items[v[5]], expected), "");
        EXPECT_EQ(Difference(expected, items[v[5]]), "");
        EXPECT_TRUE(expected.contains("F* Docs/Letters/Deleted letter.txt"));
        EXPECT_TRUE(expected.contains("D* Old/Inner"));

        // Saved alone (its partition, or the whole partition image): every file as icat reads
        // it, but for the deleted one whose clusters were reused.
        const std::string destination = dir / ("saved" + std::to_string(i));
        std::filesystem::create_directory(destination);
        std::vector<std::string> save = {VELANTRIX_CLI, "deep", "--image", searched,
                                         "--fs",        s.fs,   "--save",  destination};
        if (made.size() > 1) {
            save.insert(save.end(), {"--partition", std::to_string(i + 1)});
        }
        const auto saved = RunCommand(withRange(save));
        EXPECT_EQ(saved.exitCode, 0) << saved.out << saved.err;
        int compared = 0;
        for (const auto& [path, inode] : inodes) {
            if (path == "Media/Gap-file.bin" || path.find("Volume Label") != std::string::npos) {
                continue;
            }
            ASSERT_TRUE(std::filesystem::is_regular_file(destination + "/Root/" + path)) << path;
            EXPECT_EQ(Sha256("cat " + Quoted(destination + "/Root/" + path)),
                      Sha256("icat -o " + std::to_string(made[i].start) + " " + Quoted(intact) +
                             " " + inode))
                << path;
            ++compared;
        }
        EXPECT_EQ(compared, 11);
    }
    if (made.size() == 1) {
        // Saved after loading the log: the same files.
        const std::string again = dir / "saved-from-log";
        std::filesystem::create_directory(again);
        const auto saved =
            RunCommand({VELANTRIX_CLI, "log", log, "--image", searched, "--save", again});
        EXPECT_EQ(saved.exitCode, 0) << saved.out << saved.err;
        const auto diff = RunCommand({"/usr/bin/env", "diff", "-r", dir / "saved0", again});
        EXPECT_EQ(diff.exitCode, 0) << diff.out << diff.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Images, DeepFatAgainstTheSleuthKit,
                         ::testing::Values(Scenario{"fat16+fat32", false, "FAT32", "boot"},
                                           Scenario{"fat32+fat32", true, "FAT32", "pair"},
                                           Scenario{"fat16", true, "FAT16", "pair"},
                                           Scenario{"fat32", true, "FAT32", "pair"},
                                           Scenario{"fat16-one-fat", false, "FAT16", "boot"},
                                           Scenario{"fat16-one-fat", true, "FAT16", "pair"},
                                           Scenario{"fat32-past-2tib", false, "FAT32", "boot"},
                                           Scenario{"fat32-past-2tib", true, "FAT32", "pair"}),
                         [](const ::testing::TestParamInfo<Scenario>& param) {
                             std::string name = std::string(param.param.layout) +
                                                (param.param.zeroBoot ? "_zeroed" : "");
                             std::replace(name.begin(), name.end(), '+', '_');
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
