// Deep Search on NTFS volumes made by mkntfs and filled through ntfs-3g, as made and after
// their boot sectors and the partition table are gone, with The Sleuth Kit as the judge of
// paths, deleted marks, geometry and file bytes.
#include "ntfs/ntfs_deep_search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/prompter.h"
#include "disk/sector_reader.h"
#include "partition/partition_table.h"
#include "session/deep_search.h"
#include "session/file_saver.h"
#include "session/save_selection.h"
#include "session/search_session.h"
#include "support/listing.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace {

using engine::ntfs::DeepNtfsVolume;
using engine::ntfs::NtfsDeepOutcome;
using engine::ntfs::NtfsDeepRequest;
using testing_support::RunCommand;
using testing_support::TempDir;

const std::string kFixture =
    std::string(VELANTRIX_SOURCE_DIR) + "/tests/fixtures/ntfs/deep.img.zst";
// The NTFS partitions of the fixture: clusters of 512 bytes, 4 KiB and 64 KiB.
const std::vector<std::uint64_t> kStarts = {18432, 34816, 51200};
constexpr std::uint64_t kVolumeSectors = 16384;

testing_support::CommandResult Shell(const std::string& script, const std::string& image) {
    return RunCommand({"bash", "-c", script, image});
}

// What the oracle says of one volume: "D path" / "F path" entries ("*" for the space when
// deleted), and the SHA-256 of icat's bytes for every file.
struct Oracle {
    std::set<std::string> folders;
    std::set<std::string> files;
    std::map<std::string, std::string> sha;  // path -> SHA-256
    std::uint64_t clusterSize = 0;
};

Oracle ReadOracle(const std::string& image, std::uint64_t start) {
    Oracle oracle;
    const std::string o = std::to_string(start);
    const auto listed =
        Shell("fls -r -p -o " + o +
                  " \"$0\" | while IFS=$'\\t' read -r meta path; do"
                  "  sha=-; case \"$meta\" in ?/r*) inode=${meta##* }; inode=${inode%:};"
                  "    sha=$(icat -o " +
                  o +
                  " \"$0\" \"$inode\" | sha256sum | cut -c1-64);; esac;"
                  "  printf '%s\\t%s\\t%s\\n' \"$sha\" \"$meta\" \"$path\"; done",
              image);
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        const auto tab1 = line.find('\t');
        const auto tab2 = line.find('\t', tab1 + 1);
        const std::string sha = line.substr(0, tab1);
        const std::string meta = line.substr(tab1 + 1, tab2 - tab1 - 1);
        const std::string path = line.substr(tab2 + 1);
        const std::string name = path.substr(path.rfind('/') + 1);
        // The oracle's own conventions: alternate data streams as "name:stream" entries and its
        // "$OrphanFiles" folder (ours is "QVK_Miscellaneous").
        if (name.find(':') != std::string::npos || path.rfind("$OrphanFiles", 0) == 0) {
            continue;
        }
        const bool deleted = meta.find('*') != std::string::npos;
        const bool folder = meta[2] == 'd';
        (folder ? oracle.folders : oracle.files)
            .insert(std::string(folder ? "D" : "F") + (deleted ? "*" : " ") + " " + path);
        if (!folder) {
            oracle.sha[path] = sha;
        }
    }
    const auto stat = RunCommand({"fsstat", "-o", o, image});
    EXPECT_EQ(stat.exitCode, 0) << stat.err;
    const auto at = stat.out.find("Cluster Size: ");
    if (at != std::string::npos) {
        oracle.clusterSize = std::stoull(stat.out.substr(at + 14));
    }
    return oracle;
}

// What a Deep Search found, listed folder by folder as a front end lists it.
struct Found {
    NtfsDeepOutcome outcome;
    engine::results::ResultsTree tree;
    engine::results::FileTable files;
    engine::session::BasicSearchSession session;
    std::set<std::string> folders;
    std::map<std::uint64_t, std::set<std::string>> filesByVolume;  // by volume start
    std::map<std::pair<std::uint64_t, std::string>, engine::results::ListRow> rows;
};

void Search(engine::disk::SectorReader& reader, const NtfsDeepRequest& request, Found& found) {
    engine::ScanObserver observer;
    found.outcome =
        engine::ntfs::RunNtfsDeepSearch(reader, request, found.tree, found.files, observer);
    auto& session = found.session;
    session.fileSystem = engine::partition::FileSystem::Ntfs;
    session.deep = true;
    session.searched = true;
    session.ntfsVolumes = found.outcome.volumes;
    session.ntfsFolderSectors = found.outcome.folderSectors;
    std::vector<std::pair<engine::results::TreeItem, std::string>> stack{{found.tree.root(), ""}};
    while (!stack.empty()) {
        auto [item, path] = stack.back();
        stack.pop_back();
        const auto listing =
            engine::session::ListFolder(session, reader, found.tree, found.files, item);
        for (const auto& row : listing.rows) {
            const std::string child = path.empty() ? row.name : path + "/" + row.name;
            const std::string entry =
                std::string(row.isFolder ? "D" : "F") + (row.deleted ? "*" : " ") + " " + child;
            const std::uint64_t volume =
                engine::session::VolumeStartOfRow(session, found.tree, row);
            if (row.isFolder) {
                found.folders.insert(entry);
                stack.push_back({row.treeItem, child});
            } else {
                found.filesByVolume[volume].insert(entry);
                found.rows[{volume, child}] = row;
            }
        }
    }
}

std::string Difference(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::string out;
    for (const auto& entry : a) {
        if (!b.contains(entry)) {
            out += entry + "\n";
        }
    }
    return out;
}

class NtfsDeepSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOLS("zstd", "fls", "icat", "fsstat", "sha256sum");
        const auto r = RunCommand({"zstd", "-q", "-d", "-f", kFixture, "-o", m_image});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The oracle reads the fixture as made, once for all the tests.
        static std::map<std::uint64_t, Oracle> oracle;
        if (oracle.empty()) {
            for (const std::uint64_t start : kStarts) {
                oracle[start] = ReadOracle(m_image, start);
            }
        }
        m_oracle = oracle;
    }

    // What a Deep Search of the whole disk must find of each volume, by the oracle.
    void expectAsOracle(const Found& found, const std::string& source) {
        ASSERT_EQ(found.outcome.volumes.size(), kStarts.size());
        std::set<std::string> oracleFolders;
        for (std::size_t i = 0; i < kStarts.size(); ++i) {
            const std::uint64_t start = kStarts[i];
            const DeepNtfsVolume& v = found.outcome.volumes[i];
            const Oracle& oracle = m_oracle.at(start);
            SCOPED_TRACE("volume at " + std::to_string(start));
            EXPECT_EQ(v.geometry.partitionStart, start);
            EXPECT_EQ(v.geometry.sectorsPerCluster * 512, oracle.clusterSize);
            EXPECT_EQ(engine::ntfs::VolumeSourceText(v.source), source);
            EXPECT_FALSE(v.mftRuns.empty()) << v.mftRunsError;

            // Differences that follow from how Deep Search reads records:
            std::set<std::string> expected = oracle.files;
            // records whose flags are no plain file or folder (the $Extend indexes, $Secure)
            // are files, named without the streams the oracle lists them by.
            for (const char* system :
                 {"F  $Secure", "F  $Extend/$Quota", "F  $Extend/$ObjId", "F  $Extend/$Reparse"}) {
                expected.insert(system);
            }
            EXPECT_EQ(Difference(found.filesByVolume.at(start), expected), "");
            EXPECT_EQ(Difference(expected, found.filesByVolume.at(start)), "");
            oracleFolders.insert(oracle.folders.begin(), oracle.folders.end());
        }
        // Folders are keyed by their record numbers: the three volumes, made alike, share one
        // tree, each folder listed once with the files of every volume in it.
        oracleFolders.insert("D  QVK_Miscellaneous");
        EXPECT_EQ(Difference(found.folders, oracleFolders), "");
        EXPECT_EQ(Difference(oracleFolders, found.folders), "");
        // The fixture holds what the comparison is meant to cover.
        for (const char* entry : {"D* old tree/sub", "D  parent/later/inner", "D  pieces"}) {
            EXPECT_TRUE(found.folders.contains(entry)) << entry;
        }
        // The copies of the first records in $MFTMirr are no files of their own.
        for (const DeepNtfsVolume& v : found.outcome.volumes) {
            int mft = 0;
            for (std::size_t i = 0; i < found.files.size(); ++i) {
                mft += found.files.name(i) == "$MFT" &&
                       engine::ntfs::VolumeOfRecord(found.outcome.volumes,
                                                    found.files.row(i).location) == &v;
            }
            EXPECT_EQ(mft, 1) << v.geometry.partitionStart;
        }
        for (const char* entry : {"F* old tree/sub/gone.txt", "F* docs/draft.txt",
                                  "F  pieces/scattered.bin", "F  docs/resident.bin"}) {
            EXPECT_TRUE(found.filesByVolume.at(kStarts[2]).contains(entry)) << entry;
        }
    }

    // Every file saved from what was found has the bytes icat reads (but for `changed`, whose
    // bytes the test changed after the oracle read them).
    void expectSavedAsOracle(engine::disk::SectorReader& reader, const Found& found,
                             const std::string& changed = {}) {
        engine::FixedAnswerPrompter prompter;
        engine::session::SaveControl control;
        engine::session::FileSaver saver(reader, prompter, control);
        ASSERT_TRUE(saver.setDestination(m_dir.path()));
        auto locator = engine::session::MakeFileLocator(found.session, {}, reader, found.files);
        int compared = 0;
        for (const std::uint64_t start : kStarts) {
            for (const auto& [path, sha] : m_oracle.at(start).sha) {
                if (path == changed) {
                    continue;
                }
                const auto row = found.rows.find({start, path});
                ASSERT_NE(row, found.rows.end()) << start << " " << path;
                const std::string out = m_dir / ("saved-" + std::to_string(compared++));
                const auto located = locator->locate(row->second);
                ASSERT_TRUE(located.found) << path << ": " << located.whyNotFound;
                EXPECT_EQ(located.incomplete, "") << path;
                ASSERT_EQ(saver.save(row->second.name, out, located),
                          engine::session::SaveOutcome::Written)
                    << path;
                const auto r = RunCommand({"sha256sum", out});
                EXPECT_EQ(r.out.substr(0, 64), sha) << start << " " << path;
            }
        }
        EXPECT_GT(compared, 100);
    }

    // Zeroes the partition table and every NTFS volume's boot sector and its backup.
    void damage() {
        std::fstream image(m_image, std::ios::in | std::ios::out | std::ios::binary);
        const std::string zeros(512, '\0');
        image.seekp(446);
        image.write(zeros.data(), 64);  // the partition entries
        for (const std::uint64_t start : kStarts) {
            for (const std::uint64_t sector : {start, start + kVolumeSectors - 1}) {
                image.seekp(static_cast<std::streamoff>(sector * 512));
                image.write(zeros.data(), 512);
            }
        }
    }

    TempDir m_dir;
    std::string m_image = m_dir / "deep.img";
    std::map<std::uint64_t, Oracle> m_oracle;
};

TEST_F(NtfsDeepSearchTest, FindsEveryVolumeOfTheDiskAsTheSleuthKitReadsIt) {
    auto reader = engine::disk::DeviceReader::open(m_image);
    ASSERT_NE(reader, nullptr);
    NtfsDeepRequest request;
    request.end = reader->sectorCount();
    for (const auto& entry :
         engine::partition::ListDiskPartitions(*reader, 0, reader->sectorCount()).table.entries) {
        engine::partition::PartitionParams p;
        p.fileSystem = entry.fileSystem;
        p.startSector = entry.startSector;
        p.endSector = entry.endSector;
        request.partitions.push_back(p);
    }
    ASSERT_EQ(request.partitions.size(), 4u);  // the FAT16 partition first
    Found found;
    Search(*reader, request, found);
    EXPECT_EQ(found.outcome.unreadable.count, 0u);
    expectAsOracle(found, "table");
    for (std::size_t i = 0; i < kStarts.size(); ++i) {
        const DeepNtfsVolume& v = found.outcome.volumes[i];
        EXPECT_EQ(v.bootSector, kStarts[i]);
        EXPECT_EQ(v.endSector, kStarts[i] + kVolumeSectors);
    }
    expectSavedAsOracle(*reader, found);
}

TEST_F(NtfsDeepSearchTest, FindsTheVolumesByTheirRecordsWhenBootSectorsAndTableAreGone) {
    damage();
    auto reader = engine::disk::DeviceReader::open(m_image);
    ASSERT_NE(reader, nullptr);
    NtfsDeepRequest request;
    request.end = reader->sectorCount();
    Found found;
    Search(*reader, request, found);
    expectAsOracle(found, "records");
    for (const DeepNtfsVolume& v : found.outcome.volumes) {
        EXPECT_EQ(v.bootSector, 0u);
        EXPECT_EQ(v.endSector, request.end);
    }
    // $Boot holds the boot sector that was zeroed.
    expectSavedAsOracle(*reader, found, "$Boot");
    // A recovery log keeps only the file rows; they find the same volumes.
    const auto again = engine::ntfs::FindNtfsVolumes(*reader, request, found.files);
    ASSERT_EQ(again.size(), found.outcome.volumes.size());
    for (std::size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(again[i].geometry.partitionStart,
                  found.outcome.volumes[i].geometry.partitionStart);
        EXPECT_EQ(again[i].geometry.sectorsPerCluster,
                  found.outcome.volumes[i].geometry.sectorsPerCluster);
        EXPECT_EQ(again[i].mftRuns.size(), found.outcome.volumes[i].mftRuns.size());
    }
    // And each folder's record again, so that it is listed with the same volume.
    const auto folderSectors = engine::ntfs::FindFolderSectors(*reader, again, found.tree);
    for (const auto& [key, sector] : found.outcome.folderSectors) {
        EXPECT_EQ(
            engine::ntfs::VolumeOfRecord(again, folderSectors.at(key))->geometry.partitionStart,
            engine::ntfs::VolumeOfRecord(found.outcome.volumes, sector)->geometry.partitionStart)
            << key;
    }
}

// The command line: one volume line each with fsstat's geometry, and a log that loads to the
// same listing, volume column and all; after the damage the same items, the volumes found by
// their records.
TEST_F(NtfsDeepSearchTest, DeepCommandPrintsEachVolumeAndItsLogLoadsTheSame) {
    std::string listings[2];
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "as made");
        if (damaged) {
            damage();
        }
        const std::string log = m_dir / (damaged ? "damaged.ZOR" : "intact.ZOR");
        const auto deep = RunCommand(
            {VELANTRIX_CLI, "deep", "--image", m_image, "--fs", "NTFS", "--write-log", log});
        ASSERT_EQ(deep.exitCode, 0) << deep.err;
        std::vector<std::string> volumes;
        std::istringstream lines(deep.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("V\t", 0) == 0) {
                volumes.push_back(line);
            }
        }
        const std::uint64_t diskEnd = std::filesystem::file_size(m_image) / 512;
        ASSERT_EQ(volumes.size(), kStarts.size()) << deep.out;
        for (std::size_t i = 0; i < kStarts.size(); ++i) {
            const std::uint64_t start = kStarts[i];
            const std::string spc = std::to_string(m_oracle.at(start).clusterSize / 512);
            const std::string expected =
                damaged
                    ? "V\t" + std::to_string(i + 1) + "\tNTFS\t0\t" + spc + "\t" +
                          std::to_string(start) + "\t0\t0\t" + std::to_string(diskEnd) + "\trecords"
                    : "V\t" + std::to_string(i + 1) + "\tNTFS\t" + std::to_string(start) + "\t" +
                          spc + "\t" + std::to_string(start) + "\t0\t0\t" +
                          std::to_string(start + kVolumeSectors) + "\ttable";
            EXPECT_EQ(volumes[i], expected);
        }
        // Every volume's paths and deleted marks, as in the oracle (see expectAsOracle).
        std::string misc;
        const auto ours = testing_support::ParseOurListing(deep.out, misc);
        std::set<std::string> expected = {"F  $Secure", "F  $Extend/$Quota", "F  $Extend/$ObjId",
                                          "F  $Extend/$Reparse"};
        for (const auto& [start, oracle] : m_oracle) {
            expected.insert(oracle.folders.begin(), oracle.folders.end());
            expected.insert(oracle.files.begin(), oracle.files.end());
        }
        EXPECT_EQ(Difference(ours, expected), "");
        EXPECT_EQ(Difference(expected, ours), "");
        EXPECT_EQ(misc, "D\t0\t0\t268435455\tRoot/QVK_Miscellaneous\t0\n");

        const auto loaded = RunCommand({VELANTRIX_CLI, "log", log, "--image", m_image});
        ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
        EXPECT_EQ(loaded.out, deep.out);
        listings[damaged ? 1 : 0] = deep.out.substr(deep.out.find("\nD\t") + 1);
    }
    EXPECT_EQ(listings[1], listings[0]);
}

}  // namespace
