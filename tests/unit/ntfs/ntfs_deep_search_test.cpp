/*
 * Tests RunNtfsDeepSearch, which sweeps a sector range in batches for MFT records and fills a
 * ResultsTree of folders and a FileTable of file rows; it also tests the volume finders
 * FindNtfsVolumes and VolumeOfRecord. TestDisk holds a disk image in memory, fails any read that
 * touches chosen sectors, and can request a stop when a read touches one given sector. Records
 * built with MftRecordBuilder are copied onto it with put. RunScan runs one search, and Render
 * flattens the tree and table into a set of strings so that each test compares one set. PutVolume
 * lays out NTFS system records and boot sectors for the volume tests.
 */
#include "ntfs/ntfs_deep_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "ntfs/mft_record.h"
#include "support/mft_builder.h"

namespace engine::ntfs {
namespace {

using B = testing_support::MftRecordBuilder;
using results::FileTable;
using results::MiscellaneousKey;
using results::ResultsTree;

// Record states passed to the builder: the tests expect 1 and 0 to give live and deleted files,
// and 3 and 2 to give live and deleted folders.
constexpr std::uint8_t kFile = 1, kDeletedFile = 0, kFolder = 3, kDeletedFolder = 2;
// Reference to record 5 with sequence 5, used as the parent of top-level entries; rows under it
// print parent key 5, as in "F 5 #9".
const std::uint64_t kRoot = B::Ref(5, 5);

// A disk in memory that fails on chosen sectors and can ask for a stop when it reads one.
class TestDisk final : public disk::SectorReader {
public:
    // A zero-filled image of 512-byte sectors.
    explicit TestDisk(std::uint64_t sectors) : bytes(sectors * 512) {}
    bool read(std::uint64_t lba, std::span<std::byte> buffer, disk::ReadError* error) override {
        // One past the last sector this read covers: a 16-sector read at lba 16 gives end 32.
        const std::uint64_t end = lba + buffer.size() / 512;
        // Requesting the stop does not fail the read; the batch is still returned with its data.
        if (stopAt >= lba && stopAt < end) {
            stop.request_stop();
        }
        // Any listed sector inside the read fails the whole read with a zeroed buffer. A test that
        // expects only the record over sector 26 to be lost therefore needs the scan to narrow its
        // reads.
        for (const std::uint64_t bad : badSectors) {
            if (bad >= lba && bad < end) {
                std::fill(buffer.begin(), buffer.end(), std::byte{0});
                if (error != nullptr) {
                    *error = {5, bad, "bad sector " + std::to_string(bad)};
                }
                return false;
            }
        }
        // Reads starting at or past the end fail without filling in an error.
        if (lba >= sectorCount()) {
            return false;
        }
        const std::size_t from = lba * 512;
        // A read running past the end copies what is left and zero-fills the rest: 16 sectors at
        // lba 40 of a 48-sector disk copy 8 and zero 8.
        const std::size_t take = std::min(buffer.size(), bytes.size() - from);
        std::memcpy(buffer.data(), bytes.data() + from, take);
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(take), buffer.end(), std::byte{0});
        return true;
    }
    std::uint64_t sectorCount() const override { return bytes.size() / 512; }
    const std::string& path() const override { return m_path; }

    // Data longer than 512 bytes runs on into the following sectors, which is how a record put at
    // sector 15 spans into sector 16.
    void put(std::uint64_t sector, const std::vector<std::byte>& data) {
        std::memcpy(bytes.data() + sector * 512, data.data(), data.size());
    }

    std::vector<std::byte> bytes;
    std::vector<std::uint64_t> badSectors;
    // No sector has this number, so by default no stop is ever requested.
    std::uint64_t stopAt = ~0ull;
    std::stop_source stop;

private:
    std::string m_path = "test disk";
};

// A folder record whose single file name names its parent; the sequence lets a test give a reused
// record number a new sequence.
std::vector<std::byte> Folder(std::uint32_t number, std::u16string name, std::uint64_t parent,
                              std::uint8_t state = kFolder, std::uint16_t sequence = 1) {
    return B(state, sequence).number(number).fileName(name, parent).build();
}
// A file record with a file name and a small resident data attribute.
std::vector<std::byte> File(std::uint32_t number, std::u16string name, std::uint64_t parent,
                            std::uint8_t state = kFile) {
    return B(state, 1).number(number).fileName(name, parent).residentData(10).build();
}

// Every folder of the tree as "D path" ("D*" when deleted), and every file row as
// "F <parent key> #<record>" ("F*" when deleted).
std::set<std::string> Render(const ResultsTree& tree, const FileTable& files) {
    std::set<std::string> out;
    // Walks depth-first with an explicit stack, carrying each folder's path so that a child prints
    // as its parent's path, then "/", then its name.
    std::vector<std::pair<results::TreeItem, std::string>> stack{{tree.root(), ""}};
    while (!stack.empty()) {
        auto [item, path] = stack.back();
        stack.pop_back();
        for (auto child = tree.firstChild(item); child != 0; child = tree.nextSibling(child)) {
            const std::string childPath = path + "/" + std::string(tree.name(child));
            const bool deleted = (tree.folder(child)->flags & results::kFolderDeleted) != 0;
            out.insert(std::string(deleted ? "D* " : "D ") + childPath);
            stack.push_back({child, childPath});
        }
    }
    // File rows print their parent key rather than a path, so a row whose parent went under
    // QVK_Miscellaneous shows MiscellaneousKey.
    for (const auto& row : files.rows()) {
        const bool deleted = (row.flags & results::kFileDeleted) != 0;
        out.insert(std::string(deleted ? "F* " : "F ") + std::to_string(row.parentKey) + " #" +
                   std::to_string(row.recordNumber));
    }
    return out;
}

// What one search left: the outcome counters, the tree and table it filled, and their rendering.
struct Scan {
    NtfsDeepOutcome outcome;
    ResultsTree tree;
    FileTable files;
    std::set<std::string> rendered;
};

// Scans from start up to end in batches of `batch` sectors; a default stop token never requests a
// stop.
Scan RunScan(TestDisk& disk, std::uint64_t start, std::uint64_t end, std::uint32_t batch,
             std::stop_token stop = {}) {
    Scan scan;
    NtfsDeepRequest request;
    request.start = start;
    request.end = end;
    request.batchSectors = batch;
    ScanObserver observer;
    scan.outcome = RunNtfsDeepSearch(disk, request, scan.tree, scan.files, observer, stop);
    scan.rendered = Render(scan.tree, scan.files);
    return scan;
}

// The folder the search adds for folders it cannot place; every expected set of the scans includes
// it, even when nothing lies under it.
const std::string kMisc = "D /QVK_Miscellaneous";
// The parent key printed for file rows moved under that folder.
const std::string kMiscKey = std::to_string(MiscellaneousKey);

// Records placed across batches of 16 sectors, each showing one rule of the scan.
TEST(NtfsDeepSearch, PlacesFoldersAndFilesAsTheirRecordsSay) {
    TestDisk disk(96);
    disk.put(0, Folder(40, u"A", kRoot));
    // B is deleted but keeps its place under A, and prints as "D*".
    disk.put(2, Folder(41, u"B", B::Ref(40, 1), kDeletedFolder));
    disk.put(4, File(42, u"f.txt", B::Ref(40, 1)));
    disk.put(6, File(43, u"gone.txt", B::Ref(41, 1), kDeletedFile));
    // Met before its parent, which comes in a later batch.
    disk.put(8, Folder(45, u"child", B::Ref(44, 1)));
    disk.put(40, Folder(44, u"parent", kRoot));
    // A parent never found.
    disk.put(10, Folder(46, u"lost", B::Ref(99, 1)));
    // The same folder found again (a stale copy): listed once.
    disk.put(12, Folder(40, u"A", kRoot));
    // Its record in the last sector of a batch: the second sector comes from the next one.
    disk.put(15, Folder(48, u"edge", kRoot));
    // 4096 bytes at 0x1C: no record of this engine.
    auto big = Folder(47, u"big", kRoot);
    // Writes 4096 as a 4-byte value at 0x1C; nothing named big appears below, not even under
    // QVK_Miscellaneous.
    B::Put(big, 0x1C, 4096, 4);
    disk.put(18, big);
    // The number of "QVK_Miscellaneous" itself.
    disk.put(20, Folder(MiscellaneousKey, u"impostor", kRoot));
    // A parent whose record now holds another folder (sequence 3, not the 1 it was named by).
    disk.put(22, Folder(52, u"reused", kRoot, kFolder, 3));
    // Its reference 52/1 does not match record 52's sequence 3, so stale goes under
    // QVK_Miscellaneous and stale.txt gets MiscellaneousKey as its parent. fine.txt names 52/3 and
    // stays with reused.
    disk.put(24, Folder(53, u"stale", B::Ref(52, 1)));
    disk.put(26, File(54, u"stale.txt", B::Ref(52, 1)));
    disk.put(28, File(55, u"fine.txt", B::Ref(52, 3)));
    // A file named only in an extension record: one row, for the base record.
    disk.put(30, B(kFile, 4).number(60).attributeList({{0x30, B::Ref(61, 1)}}).build());
    // Extension record 61 points back to base 60 with sequence 4; the expected row is "F 40 #60",
    // the base's number with the extension's parent.
    disk.put(32, B(kFile, 1)
                     .number(61)
                     .baseRecord(B::Ref(60, 4))
                     .fileName(u"ext.txt", B::Ref(40, 1))
                     .build());
    // Flags beyond 0-3 make a file too.
    disk.put(34, B(0x09, 1).number(9).fileName(u"$Secure", kRoot).build());

    // Six batches of 16 sectors over 96 sectors.
    const Scan scan = RunScan(disk, 0, 96, 16);
    // impostor is absent: a record numbered MiscellaneousKey neither replaces nor joins that
    // folder.
    EXPECT_EQ(scan.rendered, (std::set<std::string>{
                                 "D /A",
                                 "D* /A/B",
                                 "D /parent",
                                 "D /parent/child",
                                 kMisc,
                                 "D /QVK_Miscellaneous/lost",
                                 "D /QVK_Miscellaneous/stale",
                                 "D /edge",
                                 "D /reused",
                                 "F 40 #42",
                                 "F* 41 #43",
                                 "F " + kMiscKey + " #54",
                                 "F 52 #55",
                                 "F 40 #60",
                                 "F 5 #9",
                             }));
    EXPECT_EQ(scan.outcome.end, ScanEnd::Completed);
    EXPECT_EQ(scan.outcome.unreadable.count, 0u);
    EXPECT_EQ(scan.outcome.sectorsScanned, 96u);
    // Eight folders found (A, B, parent, child, lost, stale, edge, reused) plus QVK_Miscellaneous;
    // the second copy of A, big and impostor add nothing.
    EXPECT_EQ(scan.outcome.folders, 9u);  // QVK_Miscellaneous with them
    // Records 42, 43, 54, 55, 60 and 9.
    EXPECT_EQ(scan.outcome.files, 6u);
    // The sector each folder was found at; the first copy wins.
    EXPECT_EQ(scan.outcome.folderSectors.at(40), 0u);
    EXPECT_EQ(scan.outcome.folderSectors.at(48), 15u);
}

// Where the range ends, what lies past it and what cannot be read.
TEST(NtfsDeepSearch, ReadsWholeBatchesAndSkipsOnlyWhatCannotBeRead) {
    // Each case gives the range, the unreadable sectors, the expected rendering, how many sectors
    // count as scanned, and the unreadable count with the first such sector.
    const struct {
        const char* why;
        std::uint64_t start, end;
        std::vector<std::uint64_t> bad;
        std::set<std::string> expected;
        std::uint64_t scanned, unreadable, firstUnreadable;
    } cases[] = {
        {"the range ends in a batch: the rest of the batch is read too",
         0,
         20,
         {},
         {kMisc, "D /a", "D /b", "D /c"},
         20,
         0,
         0},
        {"a record in the last sector of the last batch is read on into the next sector",
         0,
         16,
         {},
         {kMisc, "D /a"},
         16,
         0,
         0},
        {"a range past the end of the disk ends with the disk",
         0,
         1'000'000,
         {},
         {kMisc, "D /a", "D /b", "D /c", "D /d"},
         48,
         0,
         0},
        {"a range that starts inside a record does not see it",
         16,
         48,
         {},
         {kMisc, "D /b", "D /c", "D /d"},
         32,
         0,
         0},
        {"an unreadable sector costs the record it lies in, not its batch",
         0,
         48,
         {26},
         {kMisc, "D /a", "D /c", "D /d"},
         48,
         1,
         26},
        {"an unreadable first sector of a batch loses the record carried into it",
         0,
         48,
         {16},
         {kMisc, "D /b", "D /c", "D /d"},
         48,
         1,
         16},
    };
    // Batches start at 0, 16 and 32. In the first case only 20 sectors count as scanned, yet b at
    // 25 and c at 30 are found because all of batch 16-31 is read. With sector 16 bad, a is lost
    // but b and c in that batch survive.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TestDisk disk(48);
        // Sectors 15 and 16, so a is lost when sector 16 is bad or when the range starts at 16.
        disk.put(15, Folder(40, u"a", kRoot));  // across the first two batches
        disk.put(25, Folder(41, u"b", kRoot));
        disk.put(30, Folder(42, u"c", kRoot));
        // Sectors 46-47; a range up to 1,000,000 still finds it and counts only the disk's 48
        // sectors.
        disk.put(46, Folder(43, u"d", kRoot));  // the disk's last two sectors
        disk.badSectors = c.bad;
        const Scan scan = RunScan(disk, c.start, c.end, 16);
        EXPECT_EQ(scan.rendered, c.expected);
        EXPECT_EQ(scan.outcome.sectorsScanned, c.scanned);
        EXPECT_EQ(scan.outcome.unreadable.count, c.unreadable);
        EXPECT_EQ(scan.outcome.unreadable.first, c.firstUnreadable);
    }
}

TEST(NtfsDeepSearch, AStopLeavesAWholeTree) {
    TestDisk disk(64);
    disk.put(2, Folder(41, u"child", B::Ref(40, 1)));
    disk.put(4, File(42, u"f.txt", B::Ref(41, 1)));
    disk.put(40, Folder(40, u"parent", kRoot));
    // Sector 20 lies in the second batch (16-31), so the stop comes long before parent at sector
    // 40 is read.
    disk.stopAt = 20;
    const Scan scan = RunScan(disk, 0, 64, 16, disk.stop.get_token());
    EXPECT_EQ(scan.outcome.end, ScanEnd::Stopped);
    EXPECT_LT(scan.outcome.sectorsScanned, 64u);
    // The parent was never reached: what waited for it is under QVK_Miscellaneous.
    EXPECT_EQ(scan.rendered,
              (std::set<std::string>{kMisc, "D /QVK_Miscellaneous/child", "F 41 #42"}));
}

// A volume's system records as mkntfs lays them out: record 0 at the $MFT's first cluster and
// its copy at $MFTMirr's, record 1 behind each; its boot sector and backup when `boot`.
void PutVolume(TestDisk& disk, std::uint64_t start, std::uint32_t spc, std::uint64_t mftCluster,
               std::uint64_t mirrCluster, std::uint64_t sectors, bool boot) {
    // Record 0 with a 16 KiB data attribute (32 sectors) as one run of 32/spc clusters, at least
    // 1: 8 clusters when spc is 4, 32 when spc is 1.
    const auto mft = B(kFile, 1)
                         .number(0)
                         .fileName(u"$MFT", kRoot)
                         .nonResident(0x80, 16 * 1024,
                                      B::Runs({B::Run(16 * 2 / spc == 0 ? 1 : 16 * 2 / spc,
                                                      static_cast<std::int64_t>(mftCluster))}))
                         .build();
    // Record 1 with one cluster of data at mirrCluster.
    const auto mirr =
        B(kFile, 1)
            .number(1)
            .fileName(u"$MFTMirr", kRoot)
            .nonResident(0x80, 4096, B::Runs({B::Run(1, static_cast<std::int64_t>(mirrCluster))}))
            .build();
    // Each copy holds records 0 and 1, two sectors apart.
    for (const std::uint64_t cluster : {mftCluster, mirrCluster}) {
        disk.put(start + cluster * spc, mft);
        disk.put(start + cluster * spc + 2, mirr);
    }
    // Records 5 and 16 sit only in the $MFT, at two sectors per record: 5*2=10 and 16*2=32, the
    // latter just past the 32-sector run.
    disk.put(start + mftCluster * spc + 10, Folder(5, u".", kRoot));
    disk.put(start + mftCluster * spc + 32, File(16, u"data.bin", kRoot));
    if (boot) {
        // Identifier at 3, bytes per sector at 11, sectors per cluster at 13, total sectors at 40,
        // $MFT and $MFTMirr clusters at 48 and 56, the values at 64 and 68, and the 0xAA55
        // signature at 510.
        std::vector<std::byte> sector(512);
        std::memcpy(sector.data() + 3, "NTFS    ", 8);
        B::Put(sector, 11, 512, 2);
        B::Put(sector, 13, spc, 1);
        B::Put(sector, 40, sectors - 1, 8);
        B::Put(sector, 48, mftCluster, 8);
        B::Put(sector, 56, mirrCluster, 8);
        B::Put(sector, 64, 0xF6, 4);
        B::Put(sector, 68, 0xF4, 4);
        B::Put(sector, 510, 0xAA55, 2);
        disk.put(start, sector);
        // The backup copy goes in the volume's last sector, start + sectors - 1.
        disk.put(start + sectors - 1, sector);
    }
}

// One line per volume holding its source, geometry, boot sector, end, $MFT start and run count, so
// that cases compare as strings.
std::string Describe(const DeepNtfsVolume& v) {
    return std::string(VolumeSourceText(v.source)) + " start " +
           std::to_string(v.geometry.partitionStart) + " spc " +
           std::to_string(v.geometry.sectorsPerCluster) + " boot " + std::to_string(v.bootSector) +
           " end " + std::to_string(v.endSector) + " mft " +
           std::to_string(v.geometry.mftStartSector) + " runs " + std::to_string(v.mftRuns.size());
}

TEST(NtfsDeepSearch, FindsTheVolumeInFrontOfEachRecord) {
    const struct {
        const char* why;
        bool boot1, boot2;
        bool table;  // the partition list names the second volume
        bool wipeBoot1Only;
        std::vector<std::string> expected;
    } cases[] = {
        {"boot sectors met in the range",
         true,
         true,
         false,
         false,
         {"boot start 100 spc 4 boot 100 end 1124 mft 140 runs 1",
          "boot start 1200 spc 1 boot 1200 end 1712 mft 1264 runs 1"}},
        {"boot sectors zeroed: the $MFT and $MFTMirr copies",
         false,
         false,
         false,
         false,
         {"records start 100 spc 4 boot 0 end 4096 mft 140 runs 1",
          "records start 1200 spc 1 boot 0 end 4096 mft 1264 runs 1"}},
        {"only the backup boot sector left",
         true,
         false,
         false,
         true,
         {"boot start 100 spc 4 boot 0 end 1124 mft 140 runs 1",
          "records start 1200 spc 1 boot 0 end 4096 mft 1264 runs 1"}},
        {"the partition list first",
         true,
         true,
         true,
         false,
         {"boot start 100 spc 4 boot 100 end 1124 mft 140 runs 1",
          "table start 1200 spc 1 boot 1200 end 1712 mft 1264 runs 1"}},
    };
    // Without boot sectors, the two copies still fix the geometry: 140 - 112 = 28 sectors for 10 -
    // 3 = 7 clusters gives 4 per cluster, and 140 - 10*4 gives start 100. The end then falls back
    // to the range end, 4096.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TestDisk disk(4096);
        // $MFTMirr before the $MFT on one, after it on the other.
        PutVolume(disk, 100, 4, 10, 3, 1024, c.boot1);
        // Start 1200, 1 sector per cluster, $MFT at 1264, $MFTMirr at 1500, 512 sectors so end
        // 1712.
        PutVolume(disk, 1200, 1, 64, 300, 512, c.boot2);
        if (c.wipeBoot1Only) {
            // Zeroes only the boot sector at 100; the backup at 1123 remains, so the expected
            // source stays "boot" with boot 0.
            std::fill_n(disk.bytes.begin() + 100 * 512, 512, std::byte{0});
        }
        NtfsDeepRequest request;
        request.start = 0;
        request.end = 4096;
        request.batchSectors = 64;
        // The listed partition matches volume 2, whose source then reads "table".
        if (c.table) {
            partition::PartitionParams p;
            p.fileSystem = partition::FileSystem::Ntfs;
            p.startSector = 1200;
            p.endSector = 1712;
            request.partitions.push_back(p);
        }
        ResultsTree tree;
        FileTable files;
        ScanObserver observer;
        const auto outcome = RunNtfsDeepSearch(disk, request, tree, files, observer);
        std::vector<std::string> found;
        for (const auto& v : outcome.volumes) {
            found.push_back(Describe(v));
            EXPECT_EQ(v.mftRunsError, "") << Describe(v);
        }
        EXPECT_EQ(found, c.expected);
        // A recovery log keeps the file rows alone: they find the same volumes, but for the
        // backup boot sector, which only the scan meets.
        if (!c.wipeBoot1Only) {
            std::vector<std::string> again;
            for (const auto& v : FindNtfsVolumes(disk, request, files)) {
                again.push_back(Describe(v));
            }
            EXPECT_EQ(again, c.expected);
        }
        ASSERT_EQ(outcome.volumes.size(), 2u);
        // A sector maps to the last volume starting at or before it: 99 lies before both volumes,
        // and 1199 lies past volume 1's end of 1124 yet still maps to it.
        EXPECT_EQ(VolumeOfRecord(outcome.volumes, 99), nullptr);
        EXPECT_EQ(VolumeOfRecord(outcome.volumes, 1199), &outcome.volumes[0]);
        EXPECT_EQ(VolumeOfRecord(outcome.volumes, 1264), &outcome.volumes[1]);
    }
}

TEST(NtfsDeepSearch, RecordsWithNothingInFrontGetTheDefaultVolume) {
    TestDisk disk(256);
    disk.put(50, File(70, u"lonely.txt", kRoot));
    NtfsDeepRequest request;
    request.start = 10;
    request.end = 200;
    ResultsTree tree;
    FileTable files;
    ScanObserver observer;
    // Only one file record at sector 50, with no boot sector or system records: the single volume
    // takes the range's start 10 and end 200, 8 sectors per cluster and no $MFT runs, and sets
    // mftRunsError.
    const auto outcome = RunNtfsDeepSearch(disk, request, tree, files, observer);
    ASSERT_EQ(outcome.volumes.size(), 1u);
    EXPECT_EQ(Describe(outcome.volumes[0]), "default start 10 spc 8 boot 0 end 200 mft 0 runs 0");
    EXPECT_NE(outcome.volumes[0].mftRunsError, "");
}

}  // namespace
}  // namespace engine::ntfs
