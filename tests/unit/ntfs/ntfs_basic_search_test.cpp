/*
 * Runs RunNtfsBasicSearch on SampleVolume, a small $MFT image whose records meet reused, stale,
 * cyclic, nameless and deleted parents, names held in an extension record and a record without a
 * name. Render checks the folder tree the search builds by listing every folder back through
 * ListNtfsFolder. TestReader wraps a MemoryReader to fail one chosen sector and to request a stop
 * when a chosen sector is read. With it, the tests show how bad sectors, a lost root record, a
 * stopped scan and a missing run list each change the tree. UnnamedFolderCounter numbers nameless
 * folders and keeps counting across scans.
 */
#include "ntfs/ntfs_basic_search.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "ntfs/mft_record.h"
#include "ntfs/ntfs_folder_listing.h"
#include "results/folder_list.h"
#include "support/mft_builder.h"

namespace engine::ntfs {
namespace {

using testing_support::MftImage;
using B = testing_support::MftRecordBuilder;
using results::FileTable;
using results::ResultsTree;

// Record flags as the builder takes them: the low bit marks a record in use and the 2 bit a
// folder, so a deleted folder is 2 and a live one 3.
constexpr std::uint8_t kFile = 1, kDeletedFile = 0, kFolder = 3, kDeletedFolder = 2;

// A reader that fails on chosen sectors, and can ask for a stop when it reads one.
class TestReader final : public disk::SectorReader {
public:
    explicit TestReader(std::vector<std::byte> bytes) : m_inner(std::move(bytes)) {}
    // Counts each read and requests a stop when the range holds stopAt, then fails it if it holds
    // badSector. The stop is requested without failing the read, so the batch that asks for it
    // still comes back.
    bool read(std::uint64_t lba, std::span<std::byte> buffer, disk::ReadError* error) override {
        ++reads;
        const std::uint64_t end = lba + buffer.size() / 512;
        if (stopAt >= lba && stopAt < end) {
            stop.request_stop();
        }
        if (badSector >= lba && badSector < end) {
            if (error != nullptr) {
                *error = {5, badSector, "bad sector " + std::to_string(badSector)};
            }
            return false;
        }
        return m_inner.read(lba, buffer, error);
    }
    std::uint64_t sectorCount() const override { return m_inner.sectorCount(); }
    const std::string& path() const override { return m_inner.path(); }

    // ~0 matches no sector, so by default neither the failure nor the stop happens.
    std::uint64_t badSector = ~0ull;
    std::uint64_t stopAt = ~0ull;
    std::stop_source stop;
    int reads = 0;

private:
    disk::MemoryReader m_inner;
};

// Every folder and file of the results as "D* path" lines (the * marks deleted ones), the way
// the command line walks them.
std::set<std::string> Render(ResultsTree& tree, FileTable& files, disk::SectorReader& reader,
                             const MftRunList& runs) {
    std::set<std::string> out;
    const NtfsListingSource source{&reader, runs};
    // Walks the tree depth first from the root with an empty path, so top-level entries render as
    // "/name"; collecting into a set makes the walk's order irrelevant.
    std::vector<std::pair<results::TreeItem, std::string>> stack{{tree.root(), ""}};
    while (!stack.empty()) {
        auto [item, path] = stack.back();
        stack.pop_back();
        // ListNtfsFolder is given the reader and the runs, which is why the tests clear their bad
        // sector before rendering.
        for (const auto& row : ListNtfsFolder(tree, files, item, source).rows) {
            const std::string child = path + "/" + row.name;
            out.insert(std::string(row.isFolder ? "D" : "F") + (row.deleted ? "*" : " ") + child);
            if (row.isFolder) {
                stack.push_back({row.treeItem, child});
            }
        }
    }
    return out;
}

// The $MFT of 32 records at sector 144 of a volume that starts at 64.
MftImage SampleVolume() {
    MftImage image(4096, 64, 10, 8);
    const auto root = B::Ref(5, 5);
    image.put(16, B(kFolder, 1).fileName(u"A", root).build());
    image.put(17, B(kDeletedFolder, 2).fileName(u"B", B::Ref(16, 1)).build());
    // A chain met backwards: grandchild, child, then their parent.
    image.put(18, B(kFolder, 1).fileName(u"G", B::Ref(19, 1)).build());
    image.put(19, B(kFolder, 1).fileName(u"C", B::Ref(20, 1)).build());
    // Records 18 and 19 name parents that come later, so their placement must wait until P at
    // record 20 has been read.
    image.put(20, B(kFolder, 1).fileName(u"P", root).build());
    // Parent record reused by a file.
    image.put(21, B(kFolder, 1).fileName(u"reused-by-file", B::Ref(22, 1)).build());
    // Record 22 is a file, so folder 21, which names it as parent, goes to QVK_Miscellaneous,
    // while the file itself lands at the root.
    image.put(22, B(kFile, 2).fileName(u"reuser.txt", root).residentData(3).build());
    // Parent reference written for an earlier life of folder A's record.
    image.put(23, B(kFolder, 1).fileName(u"stale", B::Ref(16, 7)).build());
    // Record 25 has sequence number 3, so stale.txt's reference to (25, 1) is stale too and goes
    // to QVK_Miscellaneous, while Later itself sits at the root.
    image.put(24, B(kFile, 1).fileName(u"stale.txt", B::Ref(25, 1)).build());
    image.put(25, B(kFolder, 3).fileName(u"Later", root).build());
    // A cycle of parent links.
    image.put(26, B(kFolder, 1).fileName(u"X", B::Ref(27, 1)).build());
    // Neither X nor Y reaches the root; the cycle ends up under QVK_Miscellaneous, with Y holding
    // X.
    image.put(27, B(kFolder, 1).fileName(u"Y", B::Ref(26, 1)).build());
    // A folder with an empty name under A; with an UnnamedFolderCounter set, it is listed as
    // DIR_1.
    image.put(28, B(kFolder, 1).fileName(u"", B::Ref(16, 1)).build());
    image.put(29, B(kFile, 1).fileName(u"a.txt", B::Ref(16, 1)).residentData(42).build());
    // Deleted in a deleted folder: freeing B raised its sequence number from 1 to 2.
    image.put(30, B(kDeletedFile, 3).fileName(u"gone.txt", B::Ref(17, 1)).build());
    // A file whose name lives in an extension record; the extension is no file of its own.
    image.put(14,
              B(kFile, 3).fileName(u"ext.txt", B::Ref(16, 1)).baseRecord(B::Ref(15, 1)).build());
    // Base record 15 lists extension record 14, which carries the name, so the file is listed
    // once, as ext.txt under A.
    image.put(15, B(kFile, 1)
                      .attributeList({{0x10, B::Ref(15, 1)}, {0x30, B::Ref(14, 3)}})
                      .residentData(5)
                      .build());
    // A file without any name is dropped.
    image.put(31, B(kFile, 1).residentData(5).build());
    return image;
}

BasicSearchRequest RequestFor(const MftImage& image) {
    BasicSearchRequest request;
    request.geometry = {image.partitionStart, 8, image.mftSector(), 2};
    // The orphan folder takes this value as its second time stamp, as the first test checks.
    request.miscellaneousTime = 29232;
    return request;
}

TEST(BasicSearch, PlacesEveryFolderAndFileUnderItsRightParent) {
    const MftImage image = SampleVolume();
    TestReader reader(image.bytes);
    ResultsTree tree;
    FileTable files;
    ScanObserver observer;
    UnnamedFolderCounter counter;
    auto request = RequestFor(image);
    request.unnamedFolders = &counter;
    const auto outcome = RunNtfsBasicSearch(reader, request, tree, files, observer);
    EXPECT_EQ(outcome.end, ScanEnd::Completed);
    EXPECT_EQ(outcome.runListError, "");
    // 64 sectors, the 32 records of 2 sectors each.
    EXPECT_EQ(outcome.mftSectors, 64u);

    const std::set<std::string> expected = {
        "D /QVK_Miscellaneous",
        "D /A",
        "D*/A/B",
        "F*/A/B/gone.txt",
        "D /A/DIR_1",
        "F /A/a.txt",
        "F /A/ext.txt",
        "D /P",
        "D /P/C",
        "D /P/C/G",
        "D /Later",
        "F /reuser.txt",
        "D /QVK_Miscellaneous/reused-by-file",
        "D /QVK_Miscellaneous/stale",
        "F /QVK_Miscellaneous/stale.txt",
        "D /QVK_Miscellaneous/Y",
        "D /QVK_Miscellaneous/Y/X",
        "F /$MFT",
    };
    EXPECT_EQ(Render(tree, files, reader, outcome.runs), expected);
    // The orphan folder is looked up by its fixed key rather than by a record number.
    const auto* misc = tree.folder(tree.findKey(results::MiscellaneousKey));
    ASSERT_NE(misc, nullptr);
    EXPECT_EQ(misc->secondTimeStamp, 29232u);
}

TEST(BasicSearch, ALostRootRecordStillListsTheRootFolder) {
    // Record 5 is the root by its number: losing it must not send the whole volume to
    // "QVK_Miscellaneous" nor hide it.
    const MftImage sample = SampleVolume();
    TestReader intact(sample.bytes);
    ResultsTree tree;
    FileTable files;
    ScanObserver observer;
    // The listing of the undamaged volume is what every damaged row must still give.
    const auto whole = RunNtfsBasicSearch(intact, RequestFor(sample), tree, files, observer);
    EXPECT_EQ(whole.rootRecordProblem, "");
    const std::set<std::string> expected = Render(tree, files, intact, whole.runs);

    const struct {
        const char* why;
        std::function<void(MftImage&, TestReader&)> damage;
    } rows[] = {
        {"unreadable", [](MftImage& i, TestReader& r) { r.badSector = i.sectorOf(5) + 1; }},
        {"overwritten", [](MftImage& i, TestReader&) { i.put(5, std::vector<std::byte>(1024)); }},
        {"a new sequence number",
         [](MftImage& i, TestReader&) {
             // A root with a new sequence number and a self reference to match; its children still
             // refer to (5, 5), and no problem is reported for it.
             i.put(5, B(kFolder, 9).fileName(u".", B::Ref(5, 9), 3).build());
         }},
        {"marked a file",
         [](MftImage& i, TestReader&) {
             // Flag 1 without the folder bit: record 5 claims to be a file.
             i.put(5, B(kFile, 5).fileName(u".", B::Ref(5, 5), 3).build());
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        MftImage image = SampleVolume();
        // The damage lambda rewrites the image or sets a bad sector; the probe only collects the
        // latter, and the reader is built after it so it reads the rewritten bytes.
        TestReader probe(image.bytes);
        r.damage(image, probe);
        TestReader reader(image.bytes);
        reader.badSector = probe.badSector;
        const auto outcome = RunNtfsBasicSearch(reader, RequestFor(image), tree, files, observer);
        EXPECT_EQ(outcome.runListError, "");
        if (std::string(r.why) == "a new sequence number") {
            EXPECT_EQ(outcome.rootRecordProblem, "");
        } else {
            EXPECT_EQ(outcome.rootRecordProblem,
                      "The root folder's MFT record 5 is missing, unreadable or damaged (sector " +
                          std::to_string(image.sectorOf(5)) +
                          " of memory); what lies in the root folder is listed under Root all "
                          "the same");
        }
        // The bad sector is cleared before listing, so Render can read the records it needs.
        reader.badSector = ~0ull;
        EXPECT_EQ(Render(tree, files, reader, outcome.runs), expected);
    }
}

TEST(BasicSearch, UnnamedFolderNumbersRunOnAcrossScans) {
    const MftImage image = SampleVolume();
    disk::MemoryReader reader(image.bytes);
    UnnamedFolderCounter counter;
    auto request = RequestFor(image);
    request.unnamedFolders = &counter;
    ResultsTree tree;
    FileTable files;
    ScanObserver observer;
    RunNtfsBasicSearch(reader, request, tree, files, observer);
    RunNtfsBasicSearch(reader, request, tree, files, observer);
    // The nameless folder is keyed by its record number, 28. The counter kept its count from the
    // first scan, so the second scan names it DIR_2.
    EXPECT_EQ(tree.folder(tree.findKey(28))->name, "DIR_2");
}

TEST(BasicSearch, AFailedBatchCostsOnlyItsUnreadableRecords) {
    const MftImage image = SampleVolume();
    TestReader reader(image.bytes);
    // The second sector of record 29 fails, so only a.txt's record should be lost.
    reader.badSector = image.sectorOf(29) + 1;
    ResultsTree tree;
    FileTable files;
    ScanObserver observer;
    const auto outcome = RunNtfsBasicSearch(reader, RequestFor(image), tree, files, observer);
    // Only the record holding the bad sector counts as unreadable, not the whole batch it was read
    // with, so gone.txt in record 30 and ext.txt in records 14 and 15 still appear.
    EXPECT_EQ(outcome.unreadableRecords, 1u);
    EXPECT_EQ(outcome.firstUnreadableSector, image.sectorOf(29) + 1);
    EXPECT_NE(outcome.firstReadError.find("bad sector"), std::string::npos);
    reader.badSector = ~0ull;
    const auto found = Render(tree, files, reader, outcome.runs);
    EXPECT_FALSE(found.contains("F /A/a.txt"));
    EXPECT_TRUE(found.contains("F*/A/B/gone.txt"));
    EXPECT_TRUE(found.contains("F /A/ext.txt"));
}

TEST(BasicSearch, AStoppedScanKeepsAWholeTreeOfWhatItFound) {
    const MftImage image = SampleVolume();
    TestReader reader(image.bytes);
    reader.stopAt = image.sectorOf(19);  // the batch that holds records 18 and 19
    auto request = RequestFor(image);
    // 4-sector batches hold two records each.
    request.batchSectors = 4;
    ResultsTree tree;
    FileTable files;
    ScanObserver observer;
    const auto outcome =
        RunNtfsBasicSearch(reader, request, tree, files, observer, reader.stop.get_token());
    // The batch holding record 19 is still read; the scan then stops before record 20.
    EXPECT_EQ(outcome.end, ScanEnd::Stopped);
    EXPECT_EQ(outcome.sectorsRead, 40u);  // records 0 to 19
    // G and C wait for P, which was never read: they are kept, under "QVK_Miscellaneous".
    const std::set<std::string> expected = {
        "D /QVK_Miscellaneous",
        "D /QVK_Miscellaneous/C",
        "D /QVK_Miscellaneous/C/G",
        "D /A",
        "D*/A/B",
        "F /A/ext.txt",
        "F /$MFT",
    };
    EXPECT_EQ(Render(tree, files, reader, outcome.runs), expected);
}

TEST(BasicSearch, NoRunListGivesRootWithTheOrphanFolderOnly) {
    MftImage image = SampleVolume();
    // Record 0 is replaced by a file record with a name and no $DATA, so no run list can be loaded
    // and no other record is read.
    image.put(0, B(kFile, 1).fileName(u"$MFT", B::Ref(5, 5)).build());
    disk::MemoryReader reader(image.bytes);
    ResultsTree tree;
    FileTable files;
    ScanObserver observer;
    const auto outcome = RunNtfsBasicSearch(reader, RequestFor(image), tree, files, observer);
    EXPECT_NE(outcome.runListError, "");
    // Only the orphan folder remains; without runs even $MFT is not listed.
    EXPECT_EQ(Render(tree, files, reader, outcome.runs),
              std::set<std::string>{"D /QVK_Miscellaneous"});
}

}  // namespace
}  // namespace engine::ntfs
