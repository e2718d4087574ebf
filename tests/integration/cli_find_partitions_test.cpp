// 'velantrix find-partitions' and --search-partitions over disks made by sfdisk, mkfs.fat and
// mkntfs whose table was then deleted (tests/fixtures/make-lost-partitions.sh): sfdisk -d of the
// intact disk says where the volumes start, fsstat what they hold, and fls of the intact disk
// what a Basic Search of each find must list.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/listing.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace {

using testing_support::CommandResult;
using testing_support::Difference;
using testing_support::Listing;
using testing_support::RunCommand;
using testing_support::TempDir;

const std::string kFixtures = std::string(VELANTRIX_SOURCE_DIR) + "/tests/fixtures/";

CommandResult Shell(const std::string& script) {
    return RunCommand({"bash", "-c", "PATH=\"$PATH:/usr/sbin:/sbin\"; set -e; " + script});
}

CommandResult Velantrix(std::vector<std::string> args) {
    args.insert(args.begin(), VELANTRIX_CLI);
    return RunCommand(args);
}

struct Volume {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    std::string fs;  // as fsstat names it: NTFS, FAT16, FAT32
};

// LAYOUT.img (intact) and LAYOUT-lost.img (table deleted, sector 0 zeroed), with the volumes
// sfdisk -d gave before the damage, extended partitions left out.
struct LostDisk {
    TempDir dir;
    std::string intact;
    std::string lost;
    std::vector<Volume> volumes;
};

bool MakeDisk(const std::string& layout, LostDisk& disk) {
    const auto made = Shell(kFixtures + "make-lost-partitions.sh " + layout + " '" +
                            disk.dir.path().string() + "'");
    EXPECT_EQ(made.exitCode, 0) << made.err;
    disk.intact = disk.dir / (layout + ".img");
    disk.lost = disk.dir / (layout + "-lost.img");
    std::ifstream dump(disk.dir / (layout + ".sfdisk"));
    const std::regex line("start=\\s*(\\d+), size=\\s*(\\d+), type=(\\w+)");
    for (std::string text; std::getline(dump, text);) {
        std::smatch m;
        if (!std::regex_search(text, m, line) || m[3] == "5" || m[3] == "f") {
            continue;
        }
        Volume v{std::stoull(m[1]), std::stoull(m[2]), ""};
        const auto stat = RunCommand({"fsstat", "-o", std::to_string(v.start), disk.intact});
        std::smatch type;
        if (std::regex_search(stat.out, type, std::regex("File System Type: (\\w+)"))) {
            v.fs = type[1];
        }
        disk.volumes.push_back(v);
    }
    return made.exitCode == 0 && !disk.volumes.empty();
}

// Folders, files, long names and deleted entries in every volume of `image`: mtools for FAT,
// ntfscp (which cannot delete) for NTFS, on a copy of the volume put back in place.
bool Populate(const std::string& image, const std::vector<Volume>& volumes, const TempDir& dir) {
    const std::string file = dir / "content.txt";
    std::string script = "export MTOOLS_SKIP_CHECK=1; printf 'some text\\n' >'" + file + "'; ";
    for (const Volume& v : volumes) {
        if (v.fs == "NTFS") {
            const std::string copy = dir / "ntfs-volume.img";
            script +=
                "dd if='" + image + "' of='" + copy + "' bs=512 skip=" + std::to_string(v.start) +
                " count=" + std::to_string(v.size) + " status=none; ntfscp -f '" + copy + "' '" +
                file + "' '/Read me.txt' >/dev/null; dd if='" + copy + "' of='" + image +
                "' bs=512 seek=" + std::to_string(v.start) + " conv=notrunc status=none; ";
            continue;
        }
        const std::string at = "-i '" + image + "@@" + std::to_string(v.start * 512) + "' ";
        script += "mmd " + at + "::/DOCS '::/Long folder name'; mcopy " + at + "'" + file +
                  "' ::/DOCS/README.TXT; mcopy " + at + "'" + file +
                  "' '::/Long folder name/A long file name.txt'; mmd " + at + "::/OLD; mcopy " +
                  at + "'" + file + "' ::/OLD/INNER.TXT; mcopy " + at + "'" + file +
                  "' ::/GONE.TXT; mdel " + at + "::/GONE.TXT; mdeltree " + at + "::/OLD; ";
    }
    const auto done = Shell(script);
    EXPECT_EQ(done.exitCode, 0) << done.err;
    return done.exitCode == 0;
}

// fls -r -p, without the entries a Basic Search has no counterpart for, as the Basic Search
// tests of each file system list them: NTFS streams ("name:stream"), the oracle's
// "$OrphanFiles" and "(realloc)" names; FAT's volume label and virtual files ($MBR, $FAT1, ...).
Listing Oracle(const std::string& image, const Volume& v) {
    const auto fls =
        RunCommand({"/usr/bin/env", "fls", "-r", "-p", "-o", std::to_string(v.start), image});
    EXPECT_EQ(fls.exitCode, 0) << fls.err;
    return testing_support::ParseFlsListing(
        fls.out, [](char type, const std::string& path) -> std::optional<std::string> {
            const std::string name = path.substr(path.rfind('/') + 1);
            if (type == 'v' || type == 'V' || name.find(':') != std::string::npos ||
                path.rfind("$OrphanFiles", 0) == 0 ||
                path.find(" (realloc)") != std::string::npos ||
                path.find("(Volume Label Entry)") != std::string::npos) {
                return std::nullopt;
            }
            return path;
        });
}

// The lines find-partitions prints for `volumes` found on a disk without a table.
std::string FoundLines(const std::vector<Volume>& volumes) {
    std::string lines;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        const Volume& v = volumes[i];
        // An NTFS boot sector counts one sector fewer than its partition holds.
        const std::uint64_t end = v.start + v.size - (v.fs == "NTFS" ? 1 : 0);
        lines += "Partition - " + std::to_string(i + 1) + " ( " + v.fs + " )\t" +
                 std::to_string(v.start) + "\t" + std::to_string(end) + "\tfound\n";
    }
    return lines;
}

TEST(FindPartitionsCli, BothModesListEveryLostVolumeOnceAndAnIntactDiskOnlyItsTable) {
    REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "fsstat");
    for (const std::string layout : {"mbr", "gpt"}) {
        LostDisk disk;
        ASSERT_TRUE(MakeDisk(layout, disk));
        ASSERT_EQ(disk.volumes.size(), layout == "mbr" ? 6u : 4u);
        for (const std::string mode : {"standard", "advanced"}) {
            SCOPED_TRACE(layout + ", " + mode);
            const auto lost = Velantrix({"find-partitions", "--image", disk.lost, "--mode", mode});
            EXPECT_EQ(lost.exitCode, 0) << lost.err;
            EXPECT_EQ(lost.out, FoundLines(disk.volumes));
            EXPECT_EQ(lost.err, "velantrix: Found " + std::to_string(disk.volumes.size()) +
                                    " more partitions in selected Disk ( Disk - 0 )\n");

            const auto intact =
                Velantrix({"find-partitions", "--image", disk.intact, "--mode", mode});
            EXPECT_EQ(intact.exitCode, 0) << intact.err;
            std::istringstream lines(intact.out);
            std::size_t count = 0;
            for (std::string line; std::getline(lines, line); ++count) {
                EXPECT_TRUE(line.ends_with("\ttable")) << line;
            }
            EXPECT_EQ(count, disk.volumes.size());
            EXPECT_EQ(intact.err,
                      "velantrix: No more partitions found in selected Disk ( Disk - 0 )\n");
        }
    }
    // The default mode is Standard: the same finds.
    LostDisk disk;
    ASSERT_TRUE(MakeDisk("mbr", disk));
    EXPECT_EQ(Velantrix({"find-partitions", "--image", disk.lost}).out, FoundLines(disk.volumes));
}

TEST(FindPartitionsCli, ADiskWithoutAnyVolumeBecomesOnePartitionGuessedBySize) {
    TempDir dir;
    const struct {
        const char* size;
        const char* line;
    } rows[] = {
        {"40M", "Partition - 1 ( FAT32 )\t0\t81920\trange\n"},
        {"512K", "Unknown Partition\t0\t1024\trange\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.size);
        const std::string image = dir / (std::string(r.size) + ".img");
        ASSERT_EQ(RunCommand({"truncate", "-s", r.size, image}).exitCode, 0);
        const auto found = Velantrix({"find-partitions", "--image", image, "--mode", "advanced"});
        EXPECT_EQ(found.exitCode, 0) << found.err;
        EXPECT_EQ(found.out, r.line);
    }
}

// Each find of the damaged disk, scanned by number after the search, lists what the intact
// disk's volume at that start holds.
TEST(FindPartitionsCli, BasicSearchOfEachFindAgreesWithTheSleuthKitOnTheIntactDisk) {
    REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "fsstat", "fls", "mmd", "mcopy", "mdel",
                  "mdeltree", "ntfscp");
    for (const std::string layout : {"mbr", "gpt"}) {
        LostDisk disk;
        ASSERT_TRUE(MakeDisk(layout, disk));
        ASSERT_TRUE(Populate(disk.intact, disk.volumes, disk.dir));
        ASSERT_TRUE(Populate(disk.lost, disk.volumes, disk.dir));
        for (std::size_t k = 1; k <= disk.volumes.size(); ++k) {
            const Volume& v = disk.volumes[k - 1];
            SCOPED_TRACE(layout + ", partition " + std::to_string(k) + ", " + v.fs + " at " +
                         std::to_string(v.start));
            const auto ours = Velantrix({"basic", "--image", disk.lost, "--search-partitions",
                                         "advanced", "--partition", std::to_string(k)});
            ASSERT_EQ(ours.exitCode, 0) << ours.err;
            std::string misc;
            const Listing found = testing_support::ParseOurListing(ours.out, misc);
            const Listing expected = Oracle(disk.intact, v);
            EXPECT_EQ(Difference(found, expected), "");
            EXPECT_EQ(Difference(expected, found), "");
            // What the comparison is meant to cover is there.
            const std::vector<std::string> wanted =
                v.fs == "NTFS"
                    ? std::vector<std::string>{"F  Read me.txt", "F  $MFT"}
                    : std::vector<std::string>{"F  Long folder name/A long file name.txt",
                                               "F  DOCS/README.TXT", "F* _ONE.TXT", "D* _LD",
                                               "F* _LD/_NNER.TXT"};
            for (const std::string& entry : wanted) {
                EXPECT_TRUE(found.contains(entry)) << entry;
            }
        }
    }
}

// With its primary boot sector zeroed as well, a FAT32 volume is found by Advanced mode through
// the backup six sectors on, at the start the backup implies, and scanned as the intact one.
TEST(FindPartitionsCli, AdvancedFindsAFat32ThroughItsBackupBootSectorAndScansIt) {
    REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "fsstat", "fls", "mmd", "mcopy", "mdel",
                  "mdeltree", "ntfscp");
    LostDisk disk;
    ASSERT_TRUE(MakeDisk("mbr", disk));
    ASSERT_TRUE(Populate(disk.intact, disk.volumes, disk.dir));
    ASSERT_TRUE(Populate(disk.lost, disk.volumes, disk.dir));
    std::size_t k = 0;
    while (k < disk.volumes.size() && disk.volumes[k].fs != "FAT32") {
        ++k;
    }
    ASSERT_LT(k, disk.volumes.size());
    const Volume& fat32 = disk.volumes[k];
    const auto zeroed = Shell("dd if=/dev/zero of='" + disk.lost + "' bs=512 count=1 seek=" +
                              std::to_string(fat32.start) + " conv=notrunc status=none");
    ASSERT_EQ(zeroed.exitCode, 0) << zeroed.err;

    const auto found = Velantrix({"find-partitions", "--image", disk.lost, "--mode", "advanced"});
    EXPECT_EQ(found.exitCode, 0) << found.err;
    EXPECT_EQ(found.out, FoundLines(disk.volumes));

    const auto ours = Velantrix({"basic", "--image", disk.lost, "--search-partitions", "advanced",
                                 "--partition", std::to_string(k + 1)});
    ASSERT_EQ(ours.exitCode, 0) << ours.err;
    std::string misc;
    const Listing listed = testing_support::ParseOurListing(ours.out, misc);
    const Listing expected = Oracle(disk.intact, fat32);
    EXPECT_EQ(Difference(listed, expected), "");
    EXPECT_EQ(Difference(expected, listed), "");
    EXPECT_TRUE(listed.contains("F  DOCS/README.TXT"));
}

// A volume copied out to a file of its own is a logical drive: one row, at sector 0, whatever
// backup copy of its boot sector it holds.
TEST(FindPartitionsCli, AVolumeCopiedOutListsItselfOnce) {
    REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "fsstat");
    LostDisk disk;
    ASSERT_TRUE(MakeDisk("mbr", disk));
    for (const std::string fs : {"NTFS", "FAT16", "FAT32"}) {
        SCOPED_TRACE(fs);
        const auto v = std::find_if(disk.volumes.begin(), disk.volumes.end(),
                                    [&](const Volume& x) { return x.fs == fs; });
        ASSERT_NE(v, disk.volumes.end());
        const std::string volume = disk.dir / (fs + ".img");
        ASSERT_EQ(Shell("dd if='" + disk.intact + "' of='" + volume +
                        "' bs=512 skip=" + std::to_string(v->start) +
                        " count=" + std::to_string(v->size) + " status=none")
                      .exitCode,
                  0);
        const auto found = Velantrix({"find-partitions", "--volume", volume});
        EXPECT_EQ(found.exitCode, 0) << found.err;
        const std::uint64_t end = v->size - (fs == "NTFS" ? 1 : 0);
        // Recognised number, file system, start, end, size, the geometry, the count, partType.
        const std::regex row("Recognised1\\t" + fs + "\\t0\\t" + std::to_string(end) +
                             "\\t[^\\t]+ MB(\\t\\d*){8}\\t" + std::to_string(end) + "\\t\\n");
        EXPECT_TRUE(std::regex_match(found.out, row)) << found.out;
        EXPECT_EQ(found.err, "velantrix: Found 1 more partitions in selected Drive ( Drive - " +
                                 volume + " )\n");
    }
}

TEST(FindPartitionsCli, RefusesWhatItCannotSearchWithExitCode2AndTheReason) {
    TempDir dir;
    const std::string image = dir / "disk.img";
    ASSERT_EQ(RunCommand({"truncate", "-s", "8M", image}).exitCode, 0);
    const std::string missing = dir / "missing.img";
    const struct {
        std::vector<std::string> args;
        const char* says;  // a part of what standard error says
    } rows[] = {
        {{"find-partitions", "--image", missing}, "missing.img"},
        {{"find-partitions", "--volume", missing}, "missing.img"},
        {{"find-partitions", "--disk", "4000"}, "no disk 4000"},
        {{"find-partitions"}, "--image,--disk,--volume"},
        {{"find-partitions", "--image", image, "--mode", "quick"}, "--mode"},
        {{"find-partitions", "--volume", image, "--mode", "advanced"}, "--mode"},
        {{"find-partitions", "--image", image, "--volume", image}, "2 were given"},
        {{"find-partitions", "--volume", image, "--partition", "1"}, "--partition"},
        {{"basic", "--volume", image, "--search-partitions", "standard"}, "--search-partitions"},
        {{"basic", "--image", image, "--search-partitions", "deep", "--partition", "1"},
         "--search-partitions"},
        {{"basic", "--image", image, "--search-partitions", "standard", "--partition", "2"},
         "has no partition 2"},
        {{"deep", "--image", image, "--fs", "NTFS", "--search-partitions", "advanced"},
         "--search-partitions requires --partition"},
    };
    for (const auto& r : rows) {
        std::string line;
        for (const auto& a : r.args) {
            line += a + " ";
        }
        SCOPED_TRACE(line);
        const auto refused = Velantrix(r.args);
        EXPECT_EQ(refused.exitCode, 2) << refused.out;
        EXPECT_NE(refused.err.find(r.says), std::string::npos) << refused.err;
    }
}

}  // namespace
