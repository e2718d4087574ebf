#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "disk/sector_reader.h"
#include "fat/fat_deep_search.h"
#include "session/save_selection.h"
#include "session/search_session.h"
#include "support/listing.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

// Deep Search on FAT over images made by mkfs.fat and mtools, damaged or not, against The Sleuth
// Kit on the undamaged image: the volumes' geometry (fsstat), every path and deleted mark
// (fls -r -p) and the bytes of the files (icat).
namespace {

using engine::fat::FatDeepVolume;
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
    const auto number = [&](const char* pattern) -> std::uint64_t {
        if (!std::regex_search(out, m, std::regex(pattern))) {
            ADD_FAILURE() << "fsstat says no " << pattern << ":\n" << out;
            return 0;
        }
        return std::stoull(m[1]);
    };
    g.spc = number(R"(Cluster Size: (\d+))") / 512;
    g.cluster0 = start + number(R"(\* Cluster Area: (\d+))") - 2 * g.spc;
    g.firstFat = start + number(R"(\* FAT 0: (\d+))");
    g.secondFat = start + number(R"(\* FAT 1: (\d+))");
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

struct Found {
    std::map<std::uint64_t, Listing> byVolume;              // by cluster-0 sector
    std::map<std::string, engine::results::ListRow> files;  // "volume|path"
    std::set<std::string> miscellaneous;                    // what "QVK_Miscellaneous" holds
};

// Walks every folder of the results as the command line does.
Found Walk(engine::results::ResultsTree& tree, engine::disk::SectorReader& reader,
           const std::vector<FatDeepVolume>& volumes) {
    Found found;
    std::vector<std::pair<engine::results::TreeItem, std::string>> stack{{tree.root(), ""}};
    while (!stack.empty()) {
        auto [item, path] = stack.back();
        stack.pop_back();
        for (const auto& row : engine::fat::ListDeepFatFolder(tree, item, reader, volumes).rows) {
            const std::string child = path.empty() ? row.name : path + "/" + row.name;
            const std::uint64_t volume =
                row.isFolder ? tree.folder(row.treeItem)->furtherValue : row.volume;
            if (row.isFolder) {
                stack.push_back({row.treeItem, child});
            } else {
                found.files[std::to_string(volume) + "|" + child] = row;
            }
            if (child.rfind("QVK_Miscellaneous", 0) == 0) {
                found.miscellaneous.insert(child);
                continue;
            }
            found.byVolume[volume].insert(std::string(row.isFolder ? "D" : "F") +
                                          (row.deleted ? "*" : " ") + " " + child);
        }
    }
    return found;
}

std::string ReadLocated(engine::disk::SectorReader& reader, const engine::session::LocatedFile& f) {
    std::string bytes;
    for (const auto& run : f.runs) {
        std::vector<std::byte> buffer(run.sectorCount * 512);
        EXPECT_TRUE(reader.read(run.startSector, buffer));
        bytes.append(reinterpret_cast<const char*>(buffer.data()), buffer.size());
    }
    bytes.resize(f.size);
    return bytes;
}

struct Scenario {
    const char* layout;
    bool zeroBoot;
    bool fat32;  // the file system chosen
    const char* how;
};

class DeepSearchOnFat : public ::testing::TestWithParam<Scenario> {};

TEST_P(DeepSearchOnFat, AgreesWithTheSleuthKit) {
    REQUIRE_TOOLS("mkfs.fat", "mcopy", "sfdisk", "fls", "fsstat", "icat");
    const Scenario s = GetParam();
    TempDir dir;
    const std::string intact = dir / "intact.img";
    const auto made = Make(s.layout, intact, false);
    std::string searched = intact;
    if (s.zeroBoot) {
        searched = dir / "zeroed.img";
        Make(s.layout, searched, true);
    }
    auto reader = engine::disk::DeviceReader::open(searched);
    ASSERT_NE(reader, nullptr);
    engine::results::ResultsTree tree;
    engine::ScanObserver quiet;
    const auto out = engine::fat::RunFatDeepSearch(
        *reader, {0, reader->sectorCount(), s.fat32, 0, 1024}, tree, quiet);
    EXPECT_EQ(out.unreadable.count, 0u);
    ASSERT_EQ(out.volumes.size(), made.size());

    const Found found = Walk(tree, *reader, out.volumes);
    EXPECT_EQ(found.miscellaneous, (std::set<std::string>{"QVK_Miscellaneous"}));
    engine::session::DeepFatFileLocator locator(*reader, out.volumes);
    for (std::size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE("volume at " + std::to_string(made[i].start));
        const FatDeepVolume& v = out.volumes[i];
        const OracleGeometry g = Fsstat(intact, made[i].start);
        EXPECT_EQ(engine::fat::DeepVolumeSourceText(v.source), s.how);
        EXPECT_EQ(v.bootSector, s.zeroBoot ? 0 : made[i].start);
        EXPECT_EQ(v.volume.fat32, made[i].fat32);
        EXPECT_EQ(v.volume.params.sectorsPerCluster, g.spc);
        EXPECT_EQ(v.volume.params.cluster0Sector, g.cluster0);
        EXPECT_EQ(v.volume.params.firstFatSector, g.firstFat);
        EXPECT_EQ(v.volume.params.secondFatSector, g.secondFat);

        std::map<std::string, std::string> inodes;
        const Listing expected = Fls(intact, made[i].start, inodes);
        const auto ours = found.byVolume.find(g.cluster0);
        ASSERT_NE(ours, found.byVolume.end());
        EXPECT_EQ(Difference(ours->second, expected), "");
        EXPECT_EQ(Difference(expected, ours->second), "");
        EXPECT_TRUE(expected.contains("F* Docs/Letters/Deleted letter.txt"));
        EXPECT_TRUE(expected.contains("D* Old/Inner"));

        // The files' bytes, but for the deleted one whose clusters were reused.
        int compared = 0;
        for (const auto& [path, inode] : inodes) {
            if (path == "Media/Gap-file.bin" || path.find("Volume Label") != std::string::npos) {
                continue;
            }
            SCOPED_TRACE(path);
            const auto row = found.files.find(std::to_string(g.cluster0) + "|" + path);
            ASSERT_NE(row, found.files.end());
            const auto data = locator.locate(row->second);
            ASSERT_TRUE(data.found) << data.whyNotFound;
            const auto oracle = RunCommand(
                {"/usr/bin/env", "icat", "-o", std::to_string(made[i].start), intact, inode});
            EXPECT_TRUE(ReadLocated(*reader, data) == oracle.out);
            ++compared;
        }
        EXPECT_EQ(compared, 11);
    }
    if (made.size() == 2) {
        // The two volumes hold folders of the same cluster numbers, each kept apart.
        std::set<std::uint32_t> first, shared;
        for (const auto& f : tree.folderNodeList()) {
            (f.furtherValue == out.volumes[0].volume.params.cluster0Sector ? first : shared)
                .insert(f.key);
        }
        std::erase_if(shared, [&](std::uint32_t key) { return !first.contains(key); });
        EXPECT_GE(shared.size(), 3u);
    }
}

INSTANTIATE_TEST_SUITE_P(Images, DeepSearchOnFat,
                         ::testing::Values(Scenario{"fat16+fat32", false, true, "boot"},
                                           Scenario{"fat32+fat32", true, true, "pair"},
                                           Scenario{"fat16", true, false, "pair"},
                                           Scenario{"fat32", true, true, "pair"}),
                         [](const ::testing::TestParamInfo<Scenario>& param) {
                             std::string name = std::string(param.param.layout) +
                                                (param.param.zeroBoot ? "_zeroed" : "");
                             std::replace(name.begin(), name.end(), '+', '_');
                             return name;
                         });

}  // namespace
