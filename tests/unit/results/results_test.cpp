/*
 * Exercises the results layer: the ResultsTree of recovered folders (one item per key and volume,
 * relocation of orphans and of over-long paths to QVK_Miscellaneous, check marks), the FileTable
 * of found file records, and the date, time and file-type texts a listing shows. ListNtfsFolder
 * ties these together: it reads the records of a folder's files through a sector reader, stores
 * what it found in the FileTable and returns rows built with the text helpers. Trees are built
 * with AddFolderItem, whose last argument is the volume value that findKey's second argument
 * matches.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ntfs/mft_record.h"
#include "ntfs/ntfs_folder_listing.h"
#include "results/date_time_text.h"
#include "results/file_table.h"
#include "results/file_type_text.h"
#include "results/folder_list.h"
#include "results/pending_folders.h"
#include "results/result_filter.h"
#include "results/results_tree.h"
#include "support/mft_builder.h"

namespace engine::results {
namespace {

using B = testing_support::MftRecordBuilder;

// Outside log loading a key maps to one item: a second add of key 40 returns the first item and
// keeps its name "a". While loading a log, each add makes a new item under the given parent, even
// when its parent key (40) equals its own key.
TEST(ResultsTree, AddFolderItemKeepsOneItemPerKeyUnlessLoadingALog) {
    ResultsTree tree;
    const TreeItem a = tree.AddFolderItem(0, "a", 40, 0, 0, 5, 0, 0);
    EXPECT_EQ(tree.AddFolderItem(tree.root(), "a again", 40, 0, 0, 5, 0, 0), a);
    EXPECT_EQ(tree.folderRecordCount(), 1u);
    EXPECT_EQ(tree.name(a), "a");

    tree.setLoadingFromLog(true);
    const TreeItem copy = tree.AddFolderItem(a, "copy", 40, 0, 0, 40, 0, 0);
    EXPECT_NE(copy, a);
    EXPECT_EQ(tree.findKey(40), copy);  // the last one added wins
    EXPECT_EQ(tree.folderRecordCount(), 2u);
    EXPECT_EQ(tree.parent(copy), a);
}

TEST(ResultsTree, TwoVolumesKeepTheirFoldersOfOneClusterApart) {
    // Volumes at cluster-0 sectors 1000 and 9000 both hold folders at clusters 3 (under the
    // root), 4 (under 3) and 6 (whose parent 20 is gone).
    ResultsTree tree;
    const auto rowsOf = [](std::string tag) {
        return std::vector<PendingFolder>{
            {"A" + tag, 3, 0, 0, 0, 0, false, false},
            {"B" + tag, 4, 3, 0, 0, 0, false, false},
            {"C" + tag, 6, 20, 0, 0, 0, false, false},
        };
    };
    std::vector<PendingFolder> first = rowsOf("1");
    // Only the first volume's rows carry the QVK_Miscellaneous row, and the tree keeps it with
    // volume value 0, as the expected "@0" path shows.
    first.insert(first.begin(), {std::string(kMiscellaneousName), MiscellaneousKey, 0});
    // Looked up on each call, so the second volume's pass finds the QVK_Miscellaneous item placed
    // during the first pass and both volumes share it.
    const auto misc = [&tree] { return tree.findKey(MiscellaneousKey); };
    for (const auto& [rows, volume] :
         {std::pair{first, std::uint64_t{1000}}, std::pair{rowsOf("2"), std::uint64_t{9000}}}) {
        auto pending = rows;
        // Each volume's rows are resolved and placed with that volume's value, so keys 3, 4 and 6
        // are matched only against folders of the same volume.
        ResolveOrphans(tree, pending, 0, {}, volume);
        PlacePendingFolders(tree, pending, 0, misc, volume);
    }
    // Each volume's folders under their own parents; one "QVK_Miscellaneous" for both.
    std::vector<std::string> paths;
    for (const RecoveredItem& f : tree.folderNodeList()) {
        std::string path(f.name);
        // The walk stops below the root, so paths leave out the root's name; the volume value
        // follows '@'.
        for (TreeItem up = tree.parent(f.treeItem); up != tree.root(); up = tree.parent(up)) {
            path = std::string(tree.name(up)) + "/" + path;
        }
        paths.push_back(path + "@" + std::to_string(f.furtherValue));
    }
    // The order is the one folderNodeList returns; C1 and C2, whose parent 20 exists on neither
    // volume, land under the one QVK_Miscellaneous.
    EXPECT_EQ(paths, (std::vector<std::string>{"A1@1000", "QVK_Miscellaneous@0", "A1/B1@1000",
                                               "QVK_Miscellaneous/C1@1000", "A2@9000",
                                               "QVK_Miscellaneous/C2@9000", "A2/B2@9000"}));
    EXPECT_NE(tree.findKey(4, 1000), tree.findKey(4, 9000));
    EXPECT_EQ(tree.findKey(4), 0u);  // no volume-less folder of that cluster
    // A folder repeated on one volume is still one folder.
    EXPECT_EQ(tree.AddFolderItem(0, "again", 3, 0, 0, 0, 0, 9000), tree.findKey(3, 9000));
}

TEST(ResultsTree, AFolderWhosePathWouldBeTooLongGoesToMiscellaneousWithWhatItHolds) {
    // A chain of 3000 nested folders named "dd": every third of a path's worth of levels the
    // chain starts again in "QVK_Miscellaneous", and no path passes the bound.
    for (const bool withMiscellaneous : {true, false}) {
        // Both runs must give the same tree, whether QVK_Miscellaneous exists before the chain or
        // is created at the first relocation.
        SCOPED_TRACE(withMiscellaneous ? "QVK_Miscellaneous made by the search"
                                       : "QVK_Miscellaneous made when first needed");
        ResultsTree tree;
        if (withMiscellaneous) {
            tree.AddFolderItem(0, std::string(kMiscellaneousName), MiscellaneousKey, 0, 7, 5, 0, 0);
        }
        TreeItem parent = tree.ensureRoot();
        std::uint32_t parentKey = kNtfsRootKey;
        std::size_t longest = 0;
        // Keys 100 to 3099 make 3000 levels, each a child of the one before; parentKey follows the
        // disk's parent, which the tree keeps even for a relocated folder.
        for (std::uint32_t key = 100; key < 3100; ++key) {
            parent = tree.AddFolderItem(parent, "dd", key, 0, 0, parentKey, 0, 0);
            ASSERT_NE(parent, 0u);
            EXPECT_EQ(tree.folder(parent)->parentKey, parentKey);  // as the disk says
            longest = std::max(longest, TreePath(tree, parent).size());
            parentKey = key;
        }
        EXPECT_LE(longest, kMaxFolderPathBytes);
        // "Root" plus 681 levels and "Root/QVK_Miscellaneous" (22 bytes) plus 675 levels both come
        // to 2047 bytes, so the longest path lies within three bytes of the bound.
        EXPECT_GT(longest, kMaxFolderPathBytes - 3);
        const TreeItem misc = tree.findKey(MiscellaneousKey);
        ASSERT_NE(misc, 0u);
        EXPECT_EQ(tree.parent(misc), tree.root());
        // Root/dd... holds 681 levels ("Root" + 681 * 3 bytes <= 2048), each chain after that
        // 675 below "Root/QVK_Miscellaneous".
        std::uint64_t chains = 0;
        for (TreeItem child = tree.firstChild(misc); child != 0; child = tree.nextSibling(child)) {
            ++chains;
        }
        EXPECT_EQ(tree.relocatedCount(), chains);
        // After the 681 levels under Root, 2319 remain; chains of at most 675 need four of them (3
        // * 675 = 2025, the last holding 294), and each chain's head counts as one relocation.
        EXPECT_EQ(chains, 4u);
        // Key 781 is the 682nd level, the first whose path would pass the bound, so it heads the
        // first chain directly under QVK_Miscellaneous.
        EXPECT_EQ(TreePath(tree, tree.findKey(100 + 681)), "Root/QVK_Miscellaneous/dd");
    }
}

TEST(ResultsTree, CheckMarksSpreadDownAndSumUp) {
    ResultsTree tree;
    const TreeItem top = tree.AddFolderItem(0, "top", 1, 0, 0, 5, 0, 0);
    const TreeItem left = tree.AddFolderItem(top, "left", 2, 0, 0, 1, 0, 0);
    const TreeItem right = tree.AddFolderItem(top, "right", 3, 0, 0, 1, 0, 0);
    const TreeItem deep = tree.AddFolderItem(left, "deep", 4, 0, 0, 2, 0, 0);
    // Checking top checks every item below it, and the root's state follows from its children.
    tree.toggleCheck(top);
    for (const TreeItem item : {top, left, right, deep}) {
        EXPECT_EQ(tree.checkState(item), CheckState::Checked);
    }
    EXPECT_EQ(tree.checkState(tree.root()), CheckState::Checked);
    tree.toggleCheck(right);
    EXPECT_EQ(tree.checkState(top), CheckState::PartlyChecked);
    EXPECT_EQ(tree.checkState(tree.root()), CheckState::PartlyChecked);
    // Unchecking left clears deep as well; with no checked child left, top becomes unchecked
    // rather than partly checked.
    tree.toggleCheck(left);
    EXPECT_EQ(tree.checkState(deep), CheckState::Unchecked);
    EXPECT_EQ(tree.checkState(top), CheckState::Unchecked);
}

// A reader over records placed at chosen sectors, counting its reads.
class CountingReader final : public disk::SectorReader {
public:
    explicit CountingReader(std::vector<std::byte> bytes) : m_inner(std::move(bytes)) {}
    // Counts every call, failed or not, before handing it to the in-memory reader; the listing
    // test compares the count with the records it expects to be read.
    bool read(std::uint64_t lba, std::span<std::byte> buffer, disk::ReadError* error) override {
        ++reads;
        return m_inner.read(lba, buffer, error);
    }
    std::uint64_t sectorCount() const override { return m_inner.sectorCount(); }
    const std::string& path() const override { return m_inner.path(); }
    int reads = 0;

private:
    disk::MemoryReader m_inner;
};

TEST(ListNtfsFolder, ReadsEachFileRecordOnceAndSkipsNamelessOnes) {
    std::vector<std::byte> bytes(64 * 512);
    // Copies a built record into the image at its sector, 512 bytes per sector.
    const auto put = [&](std::uint64_t sector, const std::vector<std::byte>& r) {
        std::memcpy(bytes.data() + sector * 512, r.data(), r.size());
    };
    // 7 March 2013, 14:05:09 UTC as a FILETIME.
    const std::uint64_t time = (1362665109ull + 11644473600ull) * 10'000'000ull;
    // A record with a $FILE_NAME under parent 40 and 300 bytes of resident data, which become the
    // row's size.
    put(10, B(1, 1).fileName(u"report.DOCX", B::Ref(40, 1), 1, time).residentData(300).build());
    put(20, B(1, 1).residentData(12).build());  // no $FILE_NAME
    CountingReader reader(bytes);

    ResultsTree tree;
    const TreeItem folder = tree.AddFolderItem(0, "docs", 40, 0, 0, 5, kFolderDeleted, 0);
    const TreeItem sub = tree.AddFolderItem(folder, "sub", 41, 0, 0, 40, 0, 0);
    FileTable files;
    // Rows at sectors 10 and 20 belong to folder 40; the row at sector 30 belongs to parent 99 and
    // is never read for this folder.
    files.add({.location = 10, .recordNumber = 3, .parentKey = 40});
    files.add({.location = 20, .recordNumber = 4, .parentKey = 40});
    files.add({.location = 30, .recordNumber = 5, .parentKey = 99});

    const ntfs::NtfsListingSource source{&reader, {}};
    // Lists the subfolder and the one named file; the nameless record at sector 20 is read but
    // gives no row, so sectors 10 and 20 are read once each.
    const FolderListing first = ntfs::ListNtfsFolder(tree, files, folder, source);
    ASSERT_EQ(first.rows.size(), 2u);
    EXPECT_EQ(CountsText(first), "1 Folders, 1 Files");
    EXPECT_TRUE(first.rows[0].isFolder);
    EXPECT_EQ(first.rows[0].treeItem, sub);
    EXPECT_TRUE(first.rows[0].deleted);  // listed under a deleted folder
    const ListRow& file = first.rows[1];
    EXPECT_EQ(file.name, "report.DOCX");
    EXPECT_EQ(file.typeText, "Microsoft Word File");
    EXPECT_EQ(file.size, 300u);
    EXPECT_EQ(file.dateText, "07-MAR-2013");
    EXPECT_EQ(file.timeText, "14:05:09");
    EXPECT_EQ(file.self, 10u);
    EXPECT_EQ(reader.reads, 2);
    // The row's first text joins parent key 40 and location 10 with '|', the second holds the name
    // read from the record.
    EXPECT_EQ(files.texts(0)[0], "40|10|");
    EXPECT_EQ(files.texts(0)[1], "report.DOCX");

    // The second listing is served from what the first stored in the file table, including that
    // record 20 has no name.
    const FolderListing second = ntfs::ListNtfsFolder(tree, files, folder, source);
    EXPECT_EQ(second.rows.size(), 2u);
    EXPECT_EQ(reader.reads, 2);  // nothing is read again, the nameless record neither
}

TEST(ListNtfsFolder, ReportsRecordsThatCannotBeRead) {
    disk::MemoryReader reader(std::vector<std::byte>(8 * 512));
    ResultsTree tree;
    tree.ensureRoot();
    FileTable files;
    files.add({.location = 100, .parentKey = kNtfsRootKey});
    // The image has 8 sectors, so reading location 100 fails; the row counts as unreadable, not as
    // a file, and the first error names the location.
    const FolderListing listing = ntfs::ListNtfsFolder(tree, files, tree.root(), {&reader, {}});
    EXPECT_EQ(listing.files, 0u);
    EXPECT_EQ(listing.unreadable, 1u);
    EXPECT_NE(listing.firstReadError.find("100"), std::string::npos);
}

TEST(FileTable, RowsOfAParentKeepTheOrderTheyWereFoundIn) {
    FileTable files;
    for (const std::uint32_t parent : {7u, 3u, 7u, MiscellaneousKey, 3u, 7u}) {
        FileRow row;
        row.parentKey = parent;
        files.add(row);
    }
    // rowsOfParent returns table indices, in the order rows were added.
    const auto of = [&](std::uint32_t parent) {
        const auto rows = files.rowsOfParent(parent);
        return std::vector<std::uint32_t>(rows.begin(), rows.end());
    };
    EXPECT_EQ(of(7), (std::vector<std::uint32_t>{0, 2, 5}));
    EXPECT_EQ(of(3), (std::vector<std::uint32_t>{1, 4}));
    EXPECT_EQ(of(MiscellaneousKey), (std::vector<std::uint32_t>{3}));
    EXPECT_TRUE(of(9).empty());
    // A moved row joins its new parent's rows in table order.
    files.setParentKey(5, 3);
    EXPECT_EQ(of(3), (std::vector<std::uint32_t>{1, 4, 5}));
    EXPECT_EQ(of(7), (std::vector<std::uint32_t>{0, 2}));
}

TEST(FileTable, NamesListedEmptyFirstOrOverAChunkBoundary) {
    // An empty name first (a damaged record's) once wrote through a chunk not yet made.
    FileTable files;
    const std::string longName(40000, 'n');
    // Four empty rows first, then names set in index order 0 to 3; each must read back whole, the
    // empty one included.
    for (int i = 0; i < 4; ++i) {
        files.add(FileRow{});
    }
    files.setListed(0, "", 1, 0);
    files.setListed(1, longName, 2, 0);
    files.setListed(2, longName + "x", 3, 0);  // does not fit the first chunk's rest
    files.setListed(3, "last", 4, 0);
    EXPECT_EQ(files.name(0), "");
    EXPECT_EQ(files.name(1), longName);
    EXPECT_EQ(files.name(2), longName + "x");
    EXPECT_EQ(files.name(3), "last");
}

TEST(DateTimeTexts, ShowCalendarFieldsWithoutATimeZone) {
    // A FILETIME counts 100 ns ticks from 1601-01-01, so 0 is that midnight; adding 11644473600
    // seconds turns a Unix time into one.
    EXPECT_EQ(FileTimeDateText(0), "01-JAN-1601");
    EXPECT_EQ(FileTimeTimeText(0), "00:00:00");
    EXPECT_EQ(FileTimeDateText((951782400ull + 11644473600ull) * 10'000'000ull), "29-FEB-2000");
    // DOS time packs hour << 11 | minute << 5 | seconds / 2: PackDosTime(14, 17, 33) gives 28672 +
    // 544 + 16 = 29232, which shows back as 14:17:32, since seconds are kept in twos.
    EXPECT_EQ(DosTimeText(29232), "14:17:32");
    // DOS date packs (year - 1980) << 9 | month << 5 | day, so 33, 3, 7 is 07-MAR-2013; month 13,
    // or 0 as in DosDateText(0), shows as ERR.
    EXPECT_EQ(DosDateText(static_cast<std::uint16_t>((33 << 9) | (3 << 5) | 7)), "07-MAR-2013");
    EXPECT_EQ(DosDateText(static_cast<std::uint16_t>((33 << 9) | (13 << 5) | 7)), "07-ERR-2013");
    EXPECT_EQ(PackDosTime(14, 17, 33), 29232);
    // Fields out of range are shown as they stand, two digits at least.
    EXPECT_EQ(DosTimeText(0xFFFF), "31:63:62");
    EXPECT_EQ(DosDateText(0), "00-ERR-1980");
    // The largest FILETIME still turns into a date, with a five-digit year.
    EXPECT_EQ(FileTimeDateText(~0ull), "28-MAY-60056");
    EXPECT_EQ(FileTimeTimeText(~0ull), "05:36:10");
}

// An extension matches a known type only when written all lower or all upper case; otherwise the
// type is the upper-cased extension plus " File". Only the text after the last dot counts (gz),
// trailing spaces are dropped, a name with no extension or ending in a dot gives "File", and
// upper-casing leaves non-ASCII bytes such as those of é as they are.
TEST(FileTypeText, MatchesExactlyLowerOrUpperCase) {
    const struct {
        const char* name;
        const char* type;
    } rows[] = {
        {"report.DOCX", "Microsoft Word File"},
        {"report.Docx", "DOCX File"},
        {"README", "File"},
        {"page.html", "Web file"},
        {"photo.JPEG", "Image File"},
        {"a.b.tar.gz", "Winzip File"},
        {"data.xyz", "XYZ File"},
        {"spaced.txt  ", "Text file"},
        {"dot.", "File"},
        {"x.ico", "Icon file"},
        {"archive.7Z", "Winzip File"},
        {"clip.Mp3", "MP3 File"},
        {"big.TORRENT", "BitTorrent File"},
        {"big.torrents", "TORRENTS File"},
        {"caf\u00e9.\u00e9t\u00e9", "\u00e9T\u00e9 File"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(FileTypeText(r.name), r.type) << r.name;
    }
}

}  // namespace
}  // namespace engine::results
