/*
 * Tests the result filter in five areas. It covers wildcard matching of names and paths, parsing
 * of file type lists, and turning listed FAT and NTFS times into Unix seconds. It also covers
 * judging one file against each criterion, and the counting pass that decides which folders a
 * filtered listing keeps. CountMatchesTest builds a small ResultsTree and serves each folder's
 * listing from a map, counting how often each folder is listed. With that, the tests check that
 * CountMatches lists each folder once and that NarrowListing then shows only matching files and
 * the folders leading to them.
 */
#include "results/result_filter.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace engine::results {
namespace {

// Case is ignored on both sides, ? takes one UTF-8 character rather than one byte, * may span
// slashes, and an empty pattern does not match a non-empty name.
TEST(ResultFilter, WildcardsMatchCaseInsensitivelyAndBacktrack) {
    const struct {
        const char* pattern;
        const char* text;
        bool matches;
    } rows[] = {
        {"*.JPG", "holiday.jpg", true},
        {"*.jpg", "holiday.jpeg", false},
        {"report?.doc", "Report7.DOC", true},
        {"report?.doc", "report.doc", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"*", "", true},
        {"?", "\xc3\xa9", true},  // one UTF-8 character, two bytes
        {"??", "\xc3\xa9", false},
        {"Root/*/x.txt", "Root/a/b/x.txt", true},  // "*" crosses folders
        {"", "x", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.pattern) + " ~ " + r.text);
        EXPECT_EQ(WildcardMatches(r.pattern, r.text), r.matches);
    }
}

// Entries are split at commas, trimmed, stripped of a leading dot and lowered, keeping their
// order; a group name adds that group's extensions, such as jpg for pictures.
TEST(ResultFilter, TypeListTakesExtensionsAndGroups) {
    std::vector<std::string> ext;
    std::string bad;
    ASSERT_TRUE(AddTypeList(".DOCX, pdf,pictures", ext, bad));
    EXPECT_EQ(ext[0], "docx");
    EXPECT_EQ(ext[1], "pdf");
    EXPECT_NE(std::find(ext.begin(), ext.end(), "jpg"), ext.end());
    for (const char* group : {"pictures", "documents", "audio", "video", "archives"}) {
        EXPECT_FALSE(TypeGroup(group).empty()) << group;
    }
    // An empty list, an empty entry between or after commas, and a lone dot are each refused.
    for (const char* list : {"", "jpg,,png", "jpg,", " . "}) {
        SCOPED_TRACE(list);
        ext.clear();
        EXPECT_FALSE(AddTypeList(list, ext, bad));
    }
}

TEST(ResultFilter, ListedTimesBecomeSeconds) {
    // 2024-03-05 13:45:58 as a DOS date and time, and as a FILETIME.
    const std::uint64_t dos = ((44u << 9 | 3u << 5 | 5u) << 16) | (13u << 11 | 45u << 5 | 29u);
    EXPECT_EQ(ListedTimeSeconds(dos, FolderTimes::Dos), 1709646358);
    EXPECT_EQ(
        ListedTimeSeconds((1709646358ull + 11644473600ull) * 10'000'000, FolderTimes::FileTime),
        1709646358);
    // A zero stamp means no time, in either form.
    EXPECT_EQ(ListedTimeSeconds(0, FolderTimes::FileTime), std::nullopt);
    EXPECT_EQ(ListedTimeSeconds(0, FolderTimes::Dos), std::nullopt);                 // day 0
    // Setting all five hour bits gives hour 31, which no clock has.
    EXPECT_EQ(ListedTimeSeconds(dos | 0x1F << 11, FolderTimes::Dos), std::nullopt);  // hour 31
}

// Builds a listed file whose time holds the given Unix seconds as a FILETIME, leaving modified
// untouched.
ListRow File(std::string name, std::uint64_t size, bool deleted, std::int64_t seconds) {
    ListRow row;
    row.name = std::move(name);
    row.size = size;
    row.deleted = deleted;
    row.time = static_cast<std::uint64_t>(seconds + 11644473600) * 10'000'000;
    return row;
}

// One deleted 1000-byte file under Root/office is judged by each criterion alone, then by all
// together; a criterion left unset never excludes it.
TEST(ResultFilter, EachCriterionAloneAndCombined) {
    const ListRow file = File("Budget.XLSX", 1000, true, 1'700'000'000);
    const std::string path = "Root/office/Budget.XLSX";
    // Only the first field is set, because these bounds are judged against FileTime listings.
    const TimeBound at{1'700'000'000, 0};
    const TimeBound later{1'700'000'001, 0};
    // Starts from a default filter and applies one change, so each row differs from the
    // nothing-asked row only by what it sets.
    const auto with = [](auto change) {
        ResultFilter f;
        change(f);
        return f;
    };
    // The path pattern may match the file's full path or any folder above it, but only as whole
    // steps, so Root/off matches neither Root/office nor the file. Size bounds include their
    // value, modifiedAfter includes its instant, and modifiedBefore excludes it.
    const struct {
        const char* why;
        ResultFilter filter;
        bool matches;
    } rows[] = {
        {"nothing asked", {}, true},
        {"name", with([](ResultFilter& f) {
             // Any one of the names may match, and budget* matches Budget.XLSX without regard to
             // case.
             f.names = {"*.pdf", "budget*"};
         }),
         true},
        {"no name", with([](ResultFilter& f) { f.names = {"*.pdf"}; }), false},
        {"path of a folder above", with([](ResultFilter& f) { f.path = "root/off*"; }), true},
        {"path of the file", with([](ResultFilter& f) { f.path = "*/budget.xlsx"; }), true},
        {"path elsewhere", with([](ResultFilter& f) { f.path = "Root/home"; }), false},
        {"path prefix is no folder", with([](ResultFilter& f) { f.path = "Root/off"; }), false},
        {"type", with([](ResultFilter& f) { f.extensions = {"xlsx"}; }), true},
        {"group", with([](ResultFilter& f) { f.extensions = {"pdf"}; }), false},
        {"min = size", with([](ResultFilter& f) { f.minSize = 1000; }), true},
        {"min > size", with([](ResultFilter& f) { f.minSize = 1001; }), false},
        {"max = size", with([](ResultFilter& f) { f.maxSize = 1000; }), true},
        {"max < size", with([](ResultFilter& f) { f.maxSize = 999; }), false},
        {"after = time", with([&](ResultFilter& f) { f.modifiedAfter = at; }), true},
        {"after > time", with([&](ResultFilter& f) { f.modifiedAfter = later; }), false},
        {"before = time", with([&](ResultFilter& f) { f.modifiedBefore = at; }), false},
        {"before > time", with([&](ResultFilter& f) { f.modifiedBefore = later; }), true},
        {"deleted only", with([](ResultFilter& f) { f.deleted = DeletedFilter::DeletedOnly; }),
         true},
        {"live only", with([](ResultFilter& f) { f.deleted = DeletedFilter::LiveOnly; }), false},
        {"all at once", with([&](ResultFilter& f) {
             f.names = {"b*"};
             f.path = "Root/*";
             f.extensions = {"xlsx"};
             f.minSize = 1;
             f.maxSize = 1000;
             f.modifiedAfter = at;
             f.modifiedBefore = later;
             f.deleted = DeletedFilter::DeletedOnly;
         }),
         true},
        {"all but one", with([&](ResultFilter& f) {
             // The name and type match, but LiveOnly rejects the deleted file, so one failing
             // criterion is enough to exclude it.
             f.names = {"b*"};
             f.extensions = {"xlsx"};
             f.deleted = DeletedFilter::LiveOnly;
         }),
         false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(FileMatches(r.filter, file, path, FolderTimes::FileTime), r.matches);
    }
    // FAT keeps the wall clock: the bound's wall form is what counts.
    ListRow fat = file;
    // The same DOS stamp as above, so the listed time is 1709646358 wall seconds, equal to the
    // bound.
    fat.time = ((44u << 9 | 3u << 5 | 5u) << 16) | (13u << 11 | 45u << 5 | 29u);
    ResultFilter after;
    after.modifiedAfter = TimeBound{0, 1709646358};
    EXPECT_TRUE(FileMatches(after, fat, path, FolderTimes::Dos));
    // One second past the listed time, the inclusive after bound now excludes the file.
    after.modifiedAfter->wall += 1;
    EXPECT_FALSE(FileMatches(after, fat, path, FolderTimes::Dos));

    // An NTFS file created long before its last change: the range judges the change, and only a
    // row whose record was never read falls back to the creation time.
    ListRow changed = File("Budget.XLSX", 1000, true, 1'000'000'000);
    changed.modified = file.time;
    ResultFilter since;
    since.modifiedAfter = at;
    EXPECT_TRUE(FileMatches(since, changed, path, FolderTimes::FileTime));
    // With modified zero the row counts as never read, so the creation time of 1'000'000'000 is
    // judged instead and falls before the bound.
    changed.modified = 0;
    EXPECT_FALSE(FileMatches(since, changed, path, FolderTimes::FileTime));
}

// Root { docs { old { a.txt } b.pdf } empty { } QVK_Miscellaneous { } c.txt }
class CountMatchesTest : public testing::Test {
protected:
    void SetUp() override {
        // Builds the tree drawn above: old is marked deleted, and the miscellaneous folder uses
        // its reserved key and name.
        root = tree.ensureRoot();
        docs = tree.AddFolderItem(root, "docs", 40, 0, 0, 5, 0, 0);
        old = tree.AddFolderItem(docs, "old", 41, 0, 0, 40, kFolderDeleted, 0);
        empty = tree.AddFolderItem(root, "empty", 42, 0, 0, 5, 0, 0);
        misc = tree.AddFolderItem(root, std::string(kMiscellaneousName), MiscellaneousKey, 0, 0, 5,
                                  0, 0);
        // files holds the file rows that each folder's listing adds after its subfolder rows.
        files[old] = {File("a.txt", 10, true, 100)};
        files[docs] = {File("b.pdf", 20, false, 200)};
        files[root] = {File("c.txt", 30, false, 300)};
    }

    FolderListing List(TreeItem item) {
        // Counts listings per folder; Shown lists through here too, so the once-each check must
        // run before any call to Shown.
        ++listed[item];
        FolderListing listing;
        // Folder rows come from the tree itself, file rows from the map.
        AppendFolderRows(tree, item, FolderTimes::FileTime, listing);
        for (const ListRow& row : files[item]) {
            listing.rows.push_back(row);
            ++listing.files;
        }
        return listing;
    }

    // Names shown under `item` by the narrowed listing.
    std::set<std::string> Shown(TreeItem item, const FilterCounts& counts,
                                const ResultFilter& filter) {
        // Lists the folder afresh and keeps the names that NarrowListing lets through, given the
        // counts from CountMatches.
        std::set<std::string> names;
        for (const ListRow& row :
             NarrowListing(List(item), tree, item, counts, filter, FolderTimes::FileTime).rows) {
            names.insert(row.name);
        }
        return names;
    }

    ResultsTree tree;
    TreeItem root = 0, docs = 0, old = 0, empty = 0, misc = 0;
    std::map<TreeItem, std::vector<ListRow>> files;
    std::map<TreeItem, int> listed;
};

TEST_F(CountMatchesTest, KeepsFoldersThatLeadToMatchesAndCountsThem) {
    ResultFilter txt;
    txt.names = {"*.TXT"};
    const FilterCounts counts = CountMatches(
        tree, [&](TreeItem item) { return List(item); }, txt, FolderTimes::FileTime, nullptr);
    EXPECT_FALSE(counts.stopped);
    // All five folders are listed: Root, docs, old, empty and the miscellaneous folder.
    EXPECT_EQ(counts.foldersListed, 5u);
    for (const auto& [item, times] : listed) {
        EXPECT_EQ(times, 1) << "each folder is listed once";
    }
    // Root counts a.txt two levels down plus its own c.txt, while empty has none.
    EXPECT_EQ(counts.matchesBelow(root), 2u);
    EXPECT_EQ(counts.matchesBelow(docs), 1u);
    EXPECT_EQ(counts.matchesBelow(old), 1u);
    EXPECT_EQ(counts.matchesBelow(empty), 0u);
    // docs stays because old below it holds a match, empty is dropped, the miscellaneous folder
    // stays although it holds no match, and b.pdf is dropped for its name.
    EXPECT_EQ(Shown(root, counts, txt),
              (std::set<std::string>{"docs", std::string(kMiscellaneousName), "c.txt"}));
    EXPECT_EQ(Shown(docs, counts, txt), (std::set<std::string>{"old"}));
    EXPECT_EQ(Shown(old, counts, txt), (std::set<std::string>{"a.txt"}));

    // A deleted folder does not make its files deleted: each file is judged by its own mark.
    ResultFilter live;
    live.deleted = DeletedFilter::LiveOnly;
    // Under LiveOnly, b.pdf and c.txt match and a.txt does not, so old leads to nothing and is
    // hidden from docs.
    const FilterCounts liveCounts = CountMatches(
        tree, [&](TreeItem item) { return List(item); }, live, FolderTimes::FileTime, nullptr);
    EXPECT_EQ(liveCounts.matchesBelow(root), 2u);
    EXPECT_EQ(Shown(docs, liveCounts, live), (std::set<std::string>{"b.pdf"}));
}

// A listing stopped part way must still give counts for what was read and hide whatever was never
// read.
TEST_F(CountMatchesTest, AStoppedListingFiltersWhatWasRead) {
    class StopAfterFirst final : public ScanObserver {
    public:
        explicit StopAfterFirst(std::stop_source& s) : m_stop(s) {}
        void progress(std::uint64_t done, std::uint64_t total) override {
            EXPECT_LE(done, total);
            // Asks to stop once progress reaches two folders done, before old is listed.
            if (done == 2) {
                m_stop.request_stop();
            }
        }

    private:
        std::stop_source& m_stop;
    };
    std::stop_source stop;
    StopAfterFirst observer(stop);
    ResultFilter txt;
    txt.names = {"*.txt"};
    const FilterCounts counts = CountMatches(
        tree, [&](TreeItem item) { return List(item); }, txt, FolderTimes::FileTime, &observer,
        stop.get_token());
    EXPECT_TRUE(counts.stopped);
    EXPECT_EQ(counts.foldersListed, 2u);  // Root, then docs
    // Only c.txt was read as a match; a.txt lies in old, which was never listed, so docs counts
    // nothing and is hidden from Root.
    EXPECT_EQ(counts.matchesBelow(root), 1u);
    EXPECT_EQ(Shown(root, counts, txt),
              (std::set<std::string>{std::string(kMiscellaneousName), "c.txt"}));
    EXPECT_TRUE(Shown(old, counts, txt).empty());  // never listed: nothing of it is shown
}

}  // namespace
}  // namespace engine::results
