/*
 * Checks the recovery log: its length-prefixed text encoding, a round trip of results tree, file
 * table and volume data through EncodeRecoveryLog and LoadRecoveryLog, and how a load ends on cut,
 * altered or padded bytes, on values that fail its checks, on a changed set of drives, and on a
 * wrong window mode or magic. World holds the sparse disk images a load may open, each with an
 * NTFS or FAT16 volume at sector 2048, and builds the LogLoadRequest whose openDevice lends them
 * out through Borrowed. LogDataFor takes the log's volume data from a Basic Search description of
 * such a volume, while FillTree and FillFiles supply contents that stress the name encoding.
 */
#include "session/recovery_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "partition/partition_params.h"
#include "session/recovery_log_format.h"
#include "support/sparse_disk.h"
#include "support/temp_dir.h"

namespace {

using namespace engine;
using namespace engine::results;
using namespace engine::session;
using partition::FileSystem;
using testing_support::SparseDisk;

constexpr std::uint64_t kDiskSectors = 400000;
constexpr std::uint64_t kStart = 2048;

// Plain numbers, so encoded prefixes compare as byte values.
std::vector<std::uint8_t> Bytes(const std::vector<std::byte>& bytes) {
    std::vector<std::uint8_t> out;
    for (const std::byte b : bytes) {
        out.push_back(std::to_integer<std::uint8_t>(b));
    }
    return out;
}

// A log as an earlier version wrote it: without the checksum line that ends it now.
std::vector<std::byte> WithoutChecksum(std::vector<std::byte> bytes) {
    // Drops exactly kLogChecksumLineBytes from the end; the loader still accepts what is left as a
    // log without a checksum.
    EXPECT_GE(bytes.size(), kLogChecksumLineBytes);
    bytes.resize(bytes.size() - kLogChecksumLineBytes);
    return bytes;
}

// A reader that hands out a disk the test keeps.
class Borrowed final : public disk::SectorReader {
public:
    explicit Borrowed(SparseDisk& disk) : m_disk(disk) {}
    bool read(std::uint64_t lba, std::span<std::byte> buffer, disk::ReadError* error) override {
        return m_disk.read(lba, buffer, error);
    }
    std::uint64_t sectorCount() const override { return m_disk.sectorCount(); }
    const std::string& path() const override { return m_disk.path(); }

private:
    // A reference only: the SparseDisk stays owned by World::disks, which must outlive every
    // reader handed out.
    SparseDisk& m_disk;
};

disk::PhysicalDisk DiskEntry(std::uint32_t number, const std::string& path,
                             const std::string& model = "Image.img") {
    // The descriptor joins model, size text, sector count and disk number with "||", e.g.
    // "Image.img||195.31 MB||400000||0" for disk 0 (400000 * 512 bytes is 195.31 MiB); the same
    // image under another number gets another descriptor.
    disk::PhysicalDisk d;
    d.number = number;
    d.devicePath = path;
    d.totalSectors = kDiskSectors;
    d.model = model;
    d.descriptor =
        model + "||195.31 MB||" + std::to_string(kDiskSectors) + "||" + std::to_string(number);
    return d;
}

// Disks by device path, each with an NTFS or FAT16 volume at kStart; and what the log needs.
struct World {
    // Owns the images by device path; readers from request borrow them, so a World must outlive
    // every load it serves.
    std::map<std::string, std::unique_ptr<SparseDisk>> disks;
    // Filled in step with add, so entries[0] describes the first disk added.
    std::vector<disk::PhysicalDisk> entries;
    std::vector<std::string> logicalDrives;
    // Answers every question with 0, which the loads here take as accepting; a FixedAnswerPrompter
    // of 1 declines.
    FixedAnswerPrompter prompter{0};

    SparseDisk& add(const std::string& path, FileSystem fs, std::uint32_t number,
                    std::uint8_t sectorsPerCluster = 8) {
        // NTFS volumes span 100000 sectors; FAT16 ones 64000, taken from the 32-bit total since
        // the 16-bit one is 0, with 4 reserved sectors, 512 root entries and 250 sectors per FAT.
        auto disk = std::make_unique<SparseDisk>(kDiskSectors, path);
        if (fs == FileSystem::Ntfs) {
            testing_support::NtfsBootFields f;
            f.sectorsPerCluster = sectorsPerCluster;
            f.totalSectors = 100000;
            testing_support::WriteNtfsVolume(*disk, kStart, f);
        } else {
            testing_support::FatBootFields f;
            f.fat32 = false;
            f.sectorsPerCluster = sectorsPerCluster;
            f.reserved = 4;
            f.rootEntries = 512;
            f.sectorsPerFat = 250;
            f.totalSectors16 = 0;
            f.totalSectors32 = 64000;
            testing_support::WriteFatVolume(*disk, kStart, f);
        }
        // Taken before the unique_ptr moves into the map; the object itself stays put, so the
        // reference remains valid.
        SparseDisk& ref = *disk;
        disks[path] = std::move(disk);
        entries.push_back(DiskEntry(number, path));
        return ref;
    }

    LogLoadRequest request(std::uint32_t mode = kBasicSearchMode) {
        LogLoadRequest r;
        r.windowMode = mode;
        // Copies of the disk entries and logical drives as they stand now, whereas openDevice
        // looks disks up each time it is called.
        r.disks = entries;
        r.logicalDrives = logicalDrives;
        r.prompter = &prompter;
        r.openDevice = [this](const std::string& path,
                              disk::ReadError* error) -> std::unique_ptr<disk::SectorReader> {
            const auto found = disks.find(path);
            if (found == disks.end()) {
                // An unknown path gives a null reader, with this message written through error.
                error->message = "no such device";
                return nullptr;
            }
            return std::make_unique<Borrowed>(*found->second);
        };
        return r;
    }
};

// The log of a Basic Search of the volume at kStart of `disk`.
RecoveryLogData LogDataFor(SparseDisk& disk, const disk::PhysicalDisk& entry, FileSystem fs,
                           const FileTable& files) {
    // The partition spans kStart to kStart + 64000, the FAT16 size add writes;
    // ComputePartitionParams fills in the rest from the boot sector, and only the FAT part goes
    // into the session. A failed description is reported and an empty RecoveryLogData returned, so
    // the test carries on and fails on what follows.
    partition::PartitionParams p;
    p.fileSystem = fs;
    p.startSector = kStart;
    p.endSector = kStart + 64000;
    EXPECT_TRUE(partition::ComputePartitionParams(disk, p));
    BasicSearchSource source;
    source.nodeKind = engine::disk::NodeKind::Partition;
    source.disk = &entry;
    source.driveEndSector = kDiskSectors;
    source.scanned = p;
    BasicSearchSession session;
    session.fileSystem = fs;
    session.searched = true;
    session.fat.volume.params = p.fat;
    std::string why;
    auto data = DescribeBasicSearch(source, session, files, why);
    EXPECT_TRUE(data.has_value()) << why;
    return data.value_or(RecoveryLogData{});
}

// Every item in pre-order: depth, name, and the record's numbers.
std::vector<std::string> Dump(const ResultsTree& tree) {
    // Children are pushed in reverse so the first child is popped next and output follows sibling
    // order. Items with a record add key, parent key, both time stamps and flags, so two trees
    // compare field by field; items without one show only depth and name.
    std::vector<std::string> out;
    std::vector<std::pair<TreeItem, int>> stack{{tree.root(), 0}};
    while (!stack.empty()) {
        const auto [item, depth] = stack.back();
        stack.pop_back();
        const RecoveredItem* f = tree.folder(item);
        out.push_back(std::to_string(depth) + ":" + std::string(tree.name(item)) +
                      (f == nullptr
                           ? std::string()
                           : "|" + std::to_string(f->key) + "|" + std::to_string(f->parentKey) +
                                 "|" + std::to_string(f->firstTimeStamp) + "|" +
                                 std::to_string(f->secondTimeStamp) + "|" +
                                 std::to_string(f->flags)));
        std::vector<std::pair<TreeItem, int>> children;
        for (TreeItem c = tree.firstChild(item); c != 0; c = tree.nextSibling(c)) {
            children.push_back({c, depth + 1});
        }
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return out;
}

// A tree whose names test the label lines: tabs and line breaks, the longest one-byte length
// and the first two-byte one, bytes that are not UTF-8, a name equal to the end marker.
void FillTree(ResultsTree& tree) {
    // Docs carries a nonzero first time stamp and "tab\there" nonzero stamps and flags, so the
    // record fields are checked as well as the names.
    const TreeItem root = tree.ensureRoot();
    const TreeItem docs = tree.AddFolderItem(root, "Docs", 30, 131000000000000000ull, 0, 5, 0, 0);
    const TreeItem deep = tree.AddFolderItem(docs, "tab\there", 31, 1, 2, 30, 1, 0);
    tree.AddFolderItem(deep, "line\r\nbreak", 32, 0, 0, 31, 0, 0);
    // 254 and 255 bytes lie on either side of the one-byte length form shown in
    // LengthFormsAndMarker.
    tree.AddFolderItem(deep, std::string(254, 'a'), 33, 0, 0, 31, 0, 0);
    tree.AddFolderItem(docs, std::string(255, 'b'), 34, 0, 0, 30, 0, 0);
    tree.AddFolderItem(root, "caf\xc3\xa9 \xff\xfe", 35, 0, 0, 5, 1, 0);
    // Stored as an ordinary name; the load must not stop the tree early at it.
    tree.AddFolderItem(root, std::string(kLogEndMarker), 36, 0, 0, 5, 0, 0);
    tree.AddFolderItem(root, "", 37, 0, 0, 5, 0, 0);
    // The reserved key with a nonzero second time stamp, kept through the round trip like any
    // other record.
    tree.AddFolderItem(root, "QVK_Miscellaneous", MiscellaneousKey, 0, 0x5a5a, 0, 0, 0);
}

void FillFiles(FileTable& files) {
    // Row 0 is listed with name, size and time; row 1 stays unlisted, so both kinds go through the
    // log's file table.
    FileRow row;
    row.location = 4000;
    row.parentKey = 30;
    files.add(row);
    files.setListed(0, "report.txt", 1234, 131000000000000000ull);
    row.location = 4002;
    row.parentKey = 31;
    files.add(row);  // never listed: name, size and time stay empty
}

// Text is written wide: FF FE FF, a length, then two bytes per character. Lengths up to 254 take
// one byte; from 255 to 65533, FF and a 16-bit little-endian length (255 is FF FF 00, 65533 is FF
// FD FF); from 65534 on, FF, the 16-bit value FF FF and a 32-bit length, 65534 being FE FF 00 00.
TEST(LogText, LengthFormsAndMarker) {
    const struct {
        std::size_t length;
        std::vector<std::uint8_t> prefix;
    } rows[] = {
        {0, {0xFF, 0xFE, 0xFF, 0x00}},
        {254, {0xFF, 0xFE, 0xFF, 0xFE}},
        {255, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0x00}},
        {65533, {0xFF, 0xFE, 0xFF, 0xFF, 0xFD, 0xFF}},
        {65534, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.length);
        const std::string text(r.length, 'x');
        LogEncoder out;
        out.text(text);
        const auto bytes = Bytes(out.bytes());
        // Prefix plus two bytes for each 'x'.
        ASSERT_EQ(bytes.size(), r.prefix.size() + 2 * r.length);
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + r.prefix.size()),
                  r.prefix);
        LogDecoder in(out.bytes());
        std::string back;
        ASSERT_TRUE(in.text(back, "t")) << in.error();
        EXPECT_EQ(back, text);
        // The decoder must have used exactly the prefix and the characters, no more.
        EXPECT_TRUE(in.atEnd());
    }
}

// Without the FF FE FF marker the text is narrow, one byte per character, with the same length
// forms. In the wide row the unit 0xDCFF comes back as the single byte 0xFF, which is how bytes
// that are not UTF-8 survive. A second marker, a length past the input, the 64-bit length 2^63
// reached through the FF, FF FF and FF FF FF FF forms, and input ending inside a length are all
// refused with an error.
TEST(LogText, ReadsTextsWithoutMarkerAndRejectsBadLengths) {
    const struct {
        const char* why;
        std::vector<std::uint8_t> bytes;
        bool ok;
        std::string text;
    } rows[] = {
        {"narrow, one-byte length", {3, 'a', 'b', 'c'}, true, "abc"},
        {"narrow, two-byte length", {0xFF, 2, 0, 'h', 'i'}, true, "hi"},
        {"wide, not UTF-8 bytes kept", {0xFF, 0xFE, 0xFF, 1, 0xFF, 0xDC}, true, "\xff"},
        {"marker twice", {0xFF, 0xFE, 0xFF, 0xFF, 0xFE, 0xFF, 0}, false, ""},
        {"length past the end", {0xFF, 0xFE, 0xFF, 3, 'a', 0}, false, ""},
        {"u64 length of 2^63",
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0x80},
         false,
         ""},
        {"ends inside the length", {0xFF, 0xFE}, false, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        std::vector<std::byte> bytes;
        for (const std::uint8_t b : r.bytes) {
            bytes.push_back(std::byte{b});
        }
        LogDecoder in(bytes);
        std::string text;
        EXPECT_EQ(in.text(text, "t"), r.ok) << in.error();
        if (r.ok) {
            EXPECT_EQ(text, r.text);
        } else {
            EXPECT_FALSE(in.error().empty());
        }
    }
}

class RecoveryLogRoundTrip : public ::testing::TestWithParam<FileSystem> {};

TEST_P(RecoveryLogRoundTrip, LoadsWhatWasWritten) {
    // Data, tree and file table are encoded and loaded back into fresh objects against the same
    // world's disks; only NTFS gets file rows.
    World world;
    SparseDisk& disk = world.add("disk-a", GetParam(), 0);
    ResultsTree tree;
    FileTable files;
    FillTree(tree);
    if (GetParam() == FileSystem::Ntfs) {
        FillFiles(files);
    }
    const RecoveryLogData data = LogDataFor(disk, world.entries[0], GetParam(), files);
    const auto bytes = EncodeRecoveryLog(data, tree, files);

    ResultsTree loadedTree;
    FileTable loadedFiles;
    const auto loaded = LoadRecoveryLog(bytes, world.request(), loadedTree, loadedFiles);
    ASSERT_EQ(loaded.end, LogLoadEnd::Loaded) << loaded.message;
    // Finding the same disk under the same number asks nothing.
    EXPECT_TRUE(world.prompter.messages().empty());
    EXPECT_EQ(loaded.devicePath, "disk-a");
    EXPECT_EQ(Dump(loadedTree), Dump(tree));
    // The log's node count is the number of folder records, as the tree counts them.
    EXPECT_EQ(loaded.data.nodeCount, tree.folderRecordCount());
    EXPECT_EQ(loaded.data.volume, data.volume);
    EXPECT_EQ(loaded.data.savedVolume, data.savedVolume);
    EXPECT_EQ(loaded.data.binding.descriptor, world.entries[0].descriptor);
    EXPECT_EQ(loaded.params.startSector, kStart);
    ASSERT_EQ(loadedFiles.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(loadedFiles.texts(i), files.texts(i));
        // Not kept by the log: read from the record when the folder is listed.
        EXPECT_NE(loadedFiles.row(i).flags & kFileDeletedUnread, 0);
    }
    // The same results written again give the same bytes.
    EXPECT_EQ(EncodeRecoveryLog(loaded.data, loadedTree, loadedFiles), bytes);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, RecoveryLogRoundTrip,
                         ::testing::Values(FileSystem::Ntfs, FileSystem::Fat16));

TEST(RecoveryLog, KeepsNtfsClustersAbove64KiB) {
    // 2 MiB clusters: the boot sector's byte 0xF4 stands for 4096 sectors, which the log keeps
    // as the count. The FAT limit of 128 sectors stays.
    World world;
    SparseDisk& disk = world.add("disk-a", FileSystem::Ntfs, 0, 0xF4);
    const testing_support::NtfsBootFields fields;
    // With 4096-sector clusters the MFT and its mirror start at cluster * 4096 sectors past the
    // volume's start, so their record text is written there.
    disk.putText(kStart + fields.mftCluster * 4096, 0, "FILE0");
    disk.putText(kStart + fields.mftMirrCluster * 4096, 0, "FILE0");
    ResultsTree tree;
    FileTable files;
    tree.ensureRoot();
    const RecoveryLogData data = LogDataFor(disk, world.entries[0], FileSystem::Ntfs, files);
    EXPECT_EQ(data.volume.sectorsPerCluster, 4096u);
    const auto loaded =
        LoadRecoveryLog(EncodeRecoveryLog(data, tree, files), world.request(), tree, files);
    ASSERT_EQ(loaded.end, LogLoadEnd::Loaded) << loaded.message << loaded.reason;
    EXPECT_EQ(loaded.params.ntfs.sectorsPerCluster, 4096u);
    EXPECT_EQ(loaded.params.ntfs.mftSector, kStart + fields.mftCluster * 4096);

    // 8192 is a power of two beyond the NTFS limit and 3 is no power of two; the encoder writes
    // either, and the loader must refuse both.
    for (const std::uint32_t spc : {8192u, 3u}) {
        SCOPED_TRACE(spc);
        RecoveryLogData damaged = data;
        damaged.volume.sectorsPerCluster = spc;
        const auto out =
            LoadRecoveryLog(EncodeRecoveryLog(damaged, tree, files), world.request(), tree, files);
        EXPECT_EQ(out.end, LogLoadEnd::Invalid);
        EXPECT_NE(out.reason.find("are not a power of two up to 4096"), std::string::npos)
            << out.reason;
    }
}

TEST(RecoveryLog, EmptyTreeHoldsRootItsRecordAndTheMarker) {
    World world;
    SparseDisk& disk = world.add("disk-a", FileSystem::Fat16, 0);
    ResultsTree tree;
    tree.ensureRoot();
    FileTable files;
    const auto bytes = EncodeRecoveryLog(
        LogDataFor(disk, world.entries[0], FileSystem::Fat16, files), tree, files);
    const auto body = WithoutChecksum(bytes);
    // An empty tree ends with node count 0, the "Root" line, the root's record (its name, two
    // 32-bit and two 64-bit zeros and a 32-bit zero), the end marker, and the checksum line of
    // everything before it.
    LogEncoder tail;
    tail.u64(0);
    tail.line("Root");
    tail.text("Root_Item");
    for (int i = 0; i < 2; ++i)
        tail.u32(0);
    for (int i = 0; i < 2; ++i)
        tail.u64(0);
    tail.u32(0);
    tail.line(kLogEndMarker);
    tail.line(LogChecksumText(body));
    ASSERT_GE(bytes.size(), tail.bytes().size());
    EXPECT_TRUE(std::equal(tail.bytes().begin(), tail.bytes().end(),
                           bytes.end() - static_cast<std::ptrdiff_t>(tail.bytes().size())));
    ResultsTree loaded;
    const auto out = LoadRecoveryLog(bytes, world.request(), loaded, files);
    ASSERT_EQ(out.end, LogLoadEnd::Loaded) << out.message;
    // The root is an item, but not counted among the nodes.
    EXPECT_EQ(loaded.itemCount(), 1u);
    EXPECT_EQ(out.data.nodeCount, 0u);
}

// A FAT log whose tree section is `section` (written after the node count).
std::vector<std::byte> WithTree(World& world, SparseDisk& disk, const LogEncoder& section) {
    // The encoded log ends, before its checksum, with the empty-tree tail rebuilt below; that tail
    // is cut off and section takes its place. No checksum line is added, so the result loads as a
    // log of the older kind.
    ResultsTree tree;
    tree.ensureRoot();
    FileTable files;
    auto bytes = WithoutChecksum(EncodeRecoveryLog(
        LogDataFor(disk, world.entries[0], FileSystem::Fat16, files), tree, files));
    LogEncoder tail;  // what an empty tree ends with: node count, "Root", its record, marker
    tail.u64(0);
    tail.line("Root");
    tail.text("Root_Item");
    tail.u32(0), tail.u32(0), tail.u64(0), tail.u64(0), tail.u32(0);
    tail.line(kLogEndMarker);
    // This relies on the tail matching the encoder's output byte for byte.
    bytes.resize(bytes.size() - tail.bytes().size());
    bytes.insert(bytes.end(), section.bytes().begin(), section.bytes().end());
    return bytes;
}

void Record(LogEncoder& out, const std::string& name, std::uint32_t key) {
    // Writes a record as the loader reads it: the name, the key, then zeros for every other field.
    out.text(name);
    out.u32(key), out.u32(0), out.u64(0), out.u64(0), out.u32(0);
}

std::vector<std::string> Paths(const ResultsTree& tree) {
    // Unlike the walk in the results tests this one goes up to item 0, so every path starts with
    // the root's name.
    std::vector<std::string> out;
    for (const RecoveredItem& f : tree.folderNodeList()) {
        std::string path = f.name;
        for (TreeItem up = tree.parent(f.treeItem); up != 0; up = tree.parent(up)) {
            path = std::string(tree.name(up)) + "/" + path;
        }
        out.push_back(path);
    }
    return out;
}

// Each line's tab count gives its level, counted from the first line's tabs. A jump of two levels
// still makes a child, which then counts as one level down, so C at level 2 becomes B's sibling
// under A. Going back up attaches to the open item of that level, and level 0 or less goes under
// Root. With "\t\tRoot", levels start at 2: 3 tabs is level 1 and 1 tab falls under Root.
TEST(RecoveryLog, IndentationPlacesItems) {
    const struct {
        const char* why;
        std::string rootLine;
        std::vector<std::pair<int, std::string>> lines;
        std::vector<std::string> paths;
    } rows[] = {
        {"one level at a time",
         "Root",
         {{1, "A"}, {2, "B"}, {1, "C"}},
         {"Root/A", "Root/A/B", "Root/C"}},
        {"a jump of two levels is a child",
         "Root",
         {{1, "A"}, {3, "B"}, {2, "C"}, {1, "D"}},
         {"Root/A", "Root/A/B", "Root/A/C", "Root/D"}},
        {"back up by two levels",
         "Root",
         {{1, "A"}, {2, "B"}, {3, "C"}, {1, "D"}},
         {"Root/A", "Root/A/B", "Root/A/B/C", "Root/D"}},
        {"the top level and above it go under Root",
         "Root",
         {{1, "A"}, {0, "B"}},
         {"Root/A", "Root/B"}},
        {"indentation counts from the first line's",
         "\t\tRoot",
         {{3, "A"}, {4, "B"}, {1, "C"}},
         {"Root/A", "Root/A/B", "Root/C"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        World world;
        SparseDisk& disk = world.add("disk-a", FileSystem::Fat16, 0);
        LogEncoder section;
        // The node count matches the lines written after Root.
        section.u64(r.lines.size());
        section.line(r.rootLine);
        Record(section, "Root_Item", 0);
        std::uint32_t key = 10;
        for (const auto& [tabs, name] : r.lines) {
            section.line(std::string(static_cast<std::size_t>(tabs), '\t') + name);
            Record(section, name, key++);
        }
        section.line("");  // empty lines are skipped
        section.line(kLogEndMarker);
        ResultsTree tree;
        FileTable files;
        const auto out =
            LoadRecoveryLog(WithTree(world, disk, section), world.request(), tree, files);
        ASSERT_EQ(out.end, LogLoadEnd::Loaded) << out.message;
        EXPECT_EQ(Paths(tree), r.paths);
    }
}

// A log of the filled tree (and, on NTFS, file table) of disk "disk-a" of a world.
struct SampleLog {
    // Members are built before the constructor body runs, so world, tree and files exist when it
    // fills them.
    explicit SampleLog(FileSystem fs) {
        SparseDisk& disk = world.add("disk-a", fs, 0);
        FillTree(tree);
        if (fs == FileSystem::Ntfs) {
            FillFiles(files);
        }
        bytes = EncodeRecoveryLog(LogDataFor(disk, world.entries[0], fs, files), tree, files);
    }
    World world;
    ResultsTree tree;
    FileTable files;
    std::vector<std::byte> bytes;
};

TEST(RecoveryLog, EveryCutIsAnInvalidLog) {
    for (const FileSystem fs : {FileSystem::Ntfs, FileSystem::Fat16}) {
        SampleLog log(fs);
        const auto& bytes = log.bytes;
        World& world = log.world;
        // Every prefix shorter than the whole log is refused, with a reason and a message ending
        // in kInvalidLogText, except the one that drops exactly the checksum line.
        for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
            ResultsTree loaded;
            FileTable loadedFiles;
            const auto out =
                LoadRecoveryLog(std::span(bytes).first(cut), world.request(), loaded, loadedFiles);
            if (cut == bytes.size() - kLogChecksumLineBytes) {
                // Without its checksum line it is a log as earlier versions wrote them.
                ASSERT_EQ(out.end, LogLoadEnd::Loaded) << out.message;
                continue;
            }
            ASSERT_EQ(out.end, LogLoadEnd::Invalid) << "cut at " << cut;
            ASSERT_FALSE(out.reason.empty());
            ASSERT_TRUE(out.message.ends_with(kInvalidLogText));
        }
    }
}

// Every byte of a log changed in turn: the log is refused, or it loads exactly what was written
// (a change that only spoils the checksum line's prefix leaves it a log of the older kind with
// bytes after its end, which are reported).
TEST(RecoveryLog, NoChangedByteLoadsChangedResults) {
    for (const FileSystem fs : {FileSystem::Ntfs, FileSystem::Fat16}) {
        SCOPED_TRACE(fs == FileSystem::Ntfs ? "NTFS" : "FAT16");
        SampleLog log(fs);
        const auto& good = log.bytes;
        const ResultsTree& tree = log.tree;
        const FileTable& files = log.files;
        World& world = log.world;
        std::size_t loadedWithNotice = 0;
        for (std::size_t at = 0; at < good.size(); ++at) {
            auto bytes = good;
            // Flips the lowest bit of one byte at a time.
            bytes[at] ^= std::byte{0x01};
            ResultsTree loaded;
            FileTable loadedFiles;
            const auto out = LoadRecoveryLog(bytes, world.request(), loaded, loadedFiles);
            if (out.end != LogLoadEnd::Loaded) {
                continue;
            }
            // A load that still succeeds must come from a flip inside the checksum line, report it
            // in the notice and give exactly the original tree and file count.
            ASSERT_GE(at, good.size() - kLogChecksumLineBytes) << "byte " << at;
            ASSERT_FALSE(out.notice.empty()) << "byte " << at;
            ASSERT_EQ(Dump(loaded), Dump(tree)) << "byte " << at;
            ASSERT_EQ(loadedFiles.size(), files.size());
            ++loadedWithNotice;
        }
        // Only a change in the prefix of the checksum line ("VelantrixLogSHA256:").
        EXPECT_LE(loadedWithNotice, 2 * kLogChecksumPrefix.size());
    }
}

TEST(RecoveryLog, BytesAfterTheEnd) {
    SampleLog log(FileSystem::Ntfs);
    const auto& good = log.bytes;
    const ResultsTree& tree = log.tree;
    World& world = log.world;
    // 5 << 20 is 5242880 bytes, the count the notice must name.
    const std::vector<std::byte> junk(5 << 20, std::byte{0x5A});
    const auto plus = [](std::vector<std::byte> bytes, std::span<const std::byte> more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return bytes;
    };
    auto otherChecksum = good;
    otherChecksum[good.size() - 4 * 2] ^= std::byte{0x01};  // a hex digit of the checksum
    const struct {
        const char* why;
        std::vector<std::byte> bytes;
        LogLoadEnd end;
        // The checksum covers everything before its line: junk after it is only reported, but four
        // zero bytes put before it change the hashed bytes and spoil the match, and dropping 7
        // bytes leaves a checksum line that cannot be read.
        const char* says;  // in the notice when loaded, else in the reason
    } rows[] = {
        {"an older log with junk after it", plus(WithoutChecksum(good), junk), LogLoadEnd::Loaded,
         "5242880 bytes after the end of the log"},
        {"a log with junk after its checksum", plus(good, junk), LogLoadEnd::Loaded,
         "5242880 bytes after the end of the log"},
        {"junk after a checksum that does not match", plus(otherChecksum, junk),
         LogLoadEnd::Invalid, "checksum does not match"},
        {"a checksum that does not match", otherChecksum, LogLoadEnd::Invalid,
         "checksum does not match"},
        {"a checksum line cut short", std::vector<std::byte>(good.begin(), good.end() - 7),
         LogLoadEnd::Invalid, "is cut short or damaged"},
        {"junk between the tables and the checksum",
         plus(plus(WithoutChecksum(good), std::vector<std::byte>(4, std::byte{0})),
              std::vector<std::byte>(good.end() - kLogChecksumLineBytes, good.end())),
         LogLoadEnd::Invalid, "checksum does not match"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        ResultsTree loaded;
        FileTable loadedFiles;
        const auto out = LoadRecoveryLog(r.bytes, world.request(), loaded, loadedFiles);
        ASSERT_EQ(out.end, r.end) << out.message;
        // A loaded log explains itself in the notice, a refused one in the reason.
        const std::string& said = r.end == LogLoadEnd::Loaded ? out.notice : out.reason;
        EXPECT_NE(said.find(r.says), std::string::npos) << said;
        if (r.end == LogLoadEnd::Loaded) {
            EXPECT_EQ(Dump(loaded), Dump(tree));
            EXPECT_TRUE(out.message.starts_with(kLogLoadedText));
            EXPECT_TRUE(out.message.ends_with(out.notice));
        }
    }
    // A log as written loads with nothing to report.
    ResultsTree loaded;
    FileTable loadedFiles;
    const auto out = LoadRecoveryLog(good, world.request(), loaded, loadedFiles);
    ASSERT_EQ(out.end, LogLoadEnd::Loaded) << out.message;
    // With no notice, the message is kLogLoadedText alone.
    EXPECT_TRUE(out.notice.empty());
    EXPECT_EQ(out.message, kLogLoadedText);
}

TEST(RecoveryLog, RandomDamageNeverCrashesOrHangs) {
    World world;
    SparseDisk& disk = world.add("disk-a", FileSystem::Ntfs, 0);
    ResultsTree tree;
    FileTable files;
    FillTree(tree);
    FillFiles(files);
    const auto good =
        EncodeRecoveryLog(LogDataFor(disk, world.entries[0], FileSystem::Ntfs, files), tree, files);
    // A fixed seed makes every run repeat the same damage.
    std::mt19937 random(20240601);
    std::uniform_int_distribution<std::size_t> at(0, good.size() - 1);
    std::uniform_int_distribution<int> value(0, 255);
    std::uniform_int_distribution<int> flips(1, 8);
    // 3000 runs of 1 to 8 changed bytes; every third run writes 0xFF, the byte that leads to the
    // longer length forms.
    for (int run = 0; run < 3000; ++run) {
        auto bytes = good;
        for (int i = flips(random); i > 0; --i) {
            // Lengths are where damage hurts most: often plant 0xFF runs.
            bytes[at(random)] = std::byte(run % 3 == 0 ? 0xFF : value(random));
        }
        ResultsTree loaded;
        FileTable loadedFiles;
        const auto out = LoadRecoveryLog(bytes, world.request(), loaded, loadedFiles);
        // Whatever it says, it cannot hold more than the log's bytes describe.
        EXPECT_LE(loaded.itemCount() + loadedFiles.size(), bytes.size()) << "run " << run;
        if (out.end == LogLoadEnd::Invalid) {
            EXPECT_FALSE(out.reason.empty());
        }
    }
}

TEST(RecoveryLog, ValuesThatDoNotCheckOutMakeAnInvalidLog) {
    const struct {
        const char* why;
        void (*patch)(RecoveryLogData&);
        const char* reason;
    } rows[] = {
        {"sectors per cluster not a power of two",
         [](RecoveryLogData& d) { d.volume.sectorsPerCluster = 3; }, "sectors per cluster"},
        {"sectors per cluster above 128",
         [](RecoveryLogData& d) { d.volume.sectorsPerCluster = 256; }, "sectors per cluster"},
        {"base beyond the drive", [](RecoveryLogData& d) { d.baseSector = kDiskSectors; },
         "base sector"},
        {"range end beyond the drive", [](RecoveryLogData& d) { d.rangeEnd = kDiskSectors + 1; },
         "does not lie on a drive"},
        {"FAT beyond the drive", [](RecoveryLogData& d) { d.volume.secondFatSector = 0xFFFFFFF0u; },
         "outside the drive"},
        {"unknown file system", [](RecoveryLogData& d) { d.fileSystem = FileSystem::Unknown; },
         "\"Unknown\""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        World world;
        SparseDisk& disk = world.add("disk-a", FileSystem::Fat16, 0);
        ResultsTree tree;
        FileTable files;
        tree.ensureRoot();
        RecoveryLogData data = LogDataFor(disk, world.entries[0], FileSystem::Fat16, files);
        // The change is made before encoding, so the checksum still matches and only the loader's
        // own value checks can refuse it; the reason must name the value. A base of kDiskSectors
        // is one past the last sector, and 256 exceeds FAT's limit of 128.
        r.patch(data);
        const auto out =
            LoadRecoveryLog(EncodeRecoveryLog(data, tree, files), world.request(), tree, files);
        EXPECT_EQ(out.end, LogLoadEnd::Invalid);
        EXPECT_NE(out.reason.find(r.reason), std::string::npos) << out.reason;
    }
}

// A name the encoder cannot write, as a damaged or foreign log may hold it.
TEST(RecoveryLog, AFileSystemNameOfNoKnownFileSystemMakesAnInvalidLog) {
    World world;
    SparseDisk& disk = world.add("disk-a", FileSystem::Fat16, 0);
    ResultsTree tree;
    FileTable files;
    tree.ensureRoot();
    const RecoveryLogData data = LogDataFor(disk, world.entries[0], FileSystem::Fat16, files);
    // Without the checksum line, as an earlier version wrote it, so the edit is read.
    auto bytes = WithoutChecksum(EncodeRecoveryLog(data, tree, files));
    // Ten bytes, "FAT16" in UTF-16LE; the length is given because the literal holds NUL bytes,
    // which would end a copy as a C string at the first one.
    const std::string fat16 = std::string(
        "F\0A\0T\0"
        "1\0"
        "6\0",
        10);
    const auto at = std::search(bytes.begin(), bytes.end(), fat16.begin(), fat16.end(),
                                [](std::byte b, char c) { return b == std::byte(c); });
    ASSERT_NE(at, bytes.end());
    *at = std::byte{'E'};  // the file-system name, which comes before the engine's
    const auto out = LoadRecoveryLog(bytes, world.request(), tree, files);
    EXPECT_EQ(out.end, LogLoadEnd::Invalid);
    // The reason quotes the changed name and the engine's, which the log still holds as FAT16.
    EXPECT_NE(out.reason.find("\"EAT16\" / \"FAT16\""), std::string::npos) << out.reason;
}

TEST(RecoveryLog, FindsItsDriveAgain) {
    enum class Setup { Same, Renumbered, RenumberedDeclined, SameSizeOtherVolume, Gone };
    const struct {
        const char* why;
        Setup setup;
        LogLoadEnd end;
        const char* question;  // part of the question asked, if any
    } rows[] = {
        {"the same disk", Setup::Same, LogLoadEnd::Loaded, nullptr},
        {"the image is now disk 1", Setup::Renumbered, LogLoadEnd::Loaded,
         "Disk number '0' has been replaced with media of disk number '1'"},
        {"the user keeps the log's disk", Setup::RenumberedDeclined, LogLoadEnd::Declined,
         "Disk number '0'"},
        {"a disk of the same size with another volume", Setup::SameSizeOtherVolume,
         LogLoadEnd::MediaMoved, nullptr},
        {"no such disk", Setup::Gone, LogLoadEnd::MediaMoved, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        World writer;
        SparseDisk& original = writer.add("disk-a", FileSystem::Fat16, 0);
        ResultsTree tree;
        FileTable files;
        tree.ensureRoot();
        const auto bytes = EncodeRecoveryLog(
            LogDataFor(original, writer.entries[0], FileSystem::Fat16, files), tree, files);

        World reader;
        switch (r.setup) {
            case Setup::Same:
                reader.add("disk-a", FileSystem::Fat16, 0);
                break;
            case Setup::Renumbered:
            case Setup::RenumberedDeclined:
                reader.add("other", FileSystem::Ntfs, 0);
                // Otherwise this disk's descriptor would be "Image.img||195.31 MB||400000||0", the
                // very one the log holds, since it is disk 0 of the same size.
                reader.entries.back().descriptor = "Other||1 GB||5||0";
                // disk-a returns as disk 1, so its descriptor differs from the log's only in the
                // number.
                reader.add("disk-a", FileSystem::Fat16, 1);
                break;
            case Setup::SameSizeOtherVolume:
                // Same path and size but 4 sectors per cluster: the volume no longer fits the log,
                // and the load ends MediaMoved without asking.
                reader.add("disk-a", FileSystem::Fat16, 0, 4);
                break;
            case Setup::Gone:
                break;
        }
        // Answers 1, declining the replacement.
        FixedAnswerPrompter no(1);
        LogLoadRequest request = reader.request();
        if (r.setup == Setup::RenumberedDeclined) {
            request.prompter = &no;
        }
        const auto out = LoadRecoveryLog(bytes, request, tree, files);
        EXPECT_EQ(out.end, r.end) << out.message << " / " << out.reason;
        // Questions go to whichever prompter the request carried.
        const auto& asked = request.prompter == &no ? no.messages() : reader.prompter.messages();
        if (r.question != nullptr) {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_NE(asked[0].find(r.question), std::string::npos) << asked[0];
        } else {
            EXPECT_TRUE(asked.empty());
        }
        if (r.end == LogLoadEnd::MediaMoved) {
            EXPECT_EQ(out.message, kMediaMovedText);
            EXPECT_FALSE(out.reason.empty());
        }
    }
}

TEST(RecoveryLog, DriveBlockFollowsTheNodeAndTheDeviceRead) {
    using engine::disk::NodeKind;
    const disk::PhysicalDisk disk = DiskEntry(3, "/dev/sdc");
    const std::string drive = "/dev/sdc1";
    const struct {
        const char* why;
        NodeKind kind;
        bool throughDisk;
        bool physical;
        // The Drive column of a Deep NTFS log's partition list (the window lists no partitions
        // for a logical drive read through its own device).
        const char* partitionDrive;
    } rows[] = {
        {"a disk", NodeKind::HardDisk, false, true, "3"},
        {"a partition", NodeKind::Partition, false, true, "3"},
        {"a logical drive", NodeKind::Logical, false, false, nullptr},
        {"a logical drive through its disk", NodeKind::Logical, true, true, "3"},
        {"a find of a drive's search", NodeKind::Recognised, false, false, "Log|/dev/sdc1|"},
        {"a find read through the drive's disk", NodeKind::Recognised, true, true, "3"},
    };
    // For every kind of node, Basic and Deep descriptions bind the log to the physical disk (its
    // descriptor and number 3) when the search read through the disk, and otherwise to the logical
    // device path with driveEndSector 5000 as key number.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        BasicSearchSource basic;
        basic.nodeKind = r.kind;
        basic.disk = &disk;
        basic.logicalDevicePath = drive;
        basic.throughDisk = r.throughDisk;
        basic.driveEndSector = 5000;
        basic.scanned.fileSystem = FileSystem::Ntfs;
        DeepSearchSource deep;
        deep.nodeKind = r.kind;
        deep.disk = &disk;
        deep.logicalDevicePath = drive;
        deep.throughDisk = r.throughDisk;
        deep.driveEndSector = 5000;
        deep.fileSystem = FileSystem::Ntfs;
        deep.rangeEnd = 5000;
        partition::PartitionParams find;
        find.fileSystem = FileSystem::Ntfs;
        find.startSector = 100;
        find.endSector = 6000;  // past the drive's end: listed up to it
        deep.partitions = {find};
        std::string why;
        const auto basicLog = DescribeBasicSearch(basic, {}, {}, why);
        const auto deepLog = DescribeDeepSearch(deep, {}, {}, why);
        ASSERT_TRUE(basicLog && deepLog) << why;
        for (const RecoveryLogData* d : {&*basicLog, &*deepLog}) {
            EXPECT_EQ(d->nodeKind, engine::disk::NodeKindText(r.kind));
            EXPECT_EQ(d->binding.physical, r.physical);
            if (r.physical) {
                EXPECT_EQ(d->binding.descriptor, disk.descriptor);
                EXPECT_EQ(d->diskNumber, 3);
            } else {
                EXPECT_EQ(d->binding.devicePath, drive);
                EXPECT_EQ(d->binding.keyNumber, 5000u);
            }
        }
        if (r.partitionDrive != nullptr) {
            // The find ends at 6000 but is listed up to 5000; a find of the logical drive's own
            // search puts "Log|" and the path in the Drive column instead of the disk number.
            const std::vector<std::array<std::string, 6>> list = {
                {r.partitionDrive, "1", "100", "5000", "100", "5000"}};
            EXPECT_EQ(deepLog->partitionList, list);
        }
    }
}

TEST(RecoveryLog, LogicalDriveUnderAnotherPathAsksToReplaceIt) {
    World world;
    SparseDisk& disk = world.add("/dev/sdb1", FileSystem::Fat16, 0);
    ResultsTree tree;
    FileTable files;
    tree.ensureRoot();
    RecoveryLogData data = LogDataFor(disk, world.entries[0], FileSystem::Fat16, files);
    data.binding.physical = false;
    data.binding.devicePath = "/dev/sdb1";
    data.binding.keyNumber = kDiskSectors;
    const auto bytes = EncodeRecoveryLog(data, tree, files);

    World now;
    now.add("/dev/sdc1", FileSystem::Fat16, 0);
    // Only /dev/sdc1 carries the logged key number after its '|', so it is offered in place of
    // /dev/sdb1, and the world's prompter accepts it.
    now.logicalDrives = {"/dev/sda1|100", "/dev/sdc1|" + std::to_string(kDiskSectors)};
    const auto out = LoadRecoveryLog(bytes, now.request(), tree, files);
    ASSERT_EQ(out.end, LogLoadEnd::Loaded) << out.message << out.reason;
    EXPECT_EQ(out.devicePath, "/dev/sdc1");
    ASSERT_EQ(now.prompter.messages().size(), 1u);
    EXPECT_NE(now.prompter.messages()[0].find("Drive letter '/dev/sdb1' has been replaced with "
                                              "media of drive letter '/dev/sdc1'"),
              std::string::npos);
}

TEST(RecoveryLog, HeaderChecks) {
    World world;
    SparseDisk& disk = world.add("disk-a", FileSystem::Fat16, 0);
    ResultsTree tree;
    FileTable files;
    tree.ensureRoot();
    RecoveryLogData data = LogDataFor(disk, world.entries[0], FileSystem::Fat16, files);
    const auto basic = EncodeRecoveryLog(data, tree, files);

    // A Basic Search log in the Deep Search window asks to switch.
    auto out = LoadRecoveryLog(basic, world.request(kDeepSearchMode), tree, files);
    EXPECT_EQ(out.end, LogLoadEnd::SwitchMode);
    ASSERT_EQ(world.prompter.messages().size(), 1u);
    EXPECT_EQ(world.prompter.messages()[0], kSwitchToBasicText);

    // With mode 3 the load ends MediaMoved, while ReadRecoveryLogMode returns zero and sets
    // kInvalidLogText.
    data.mode = 3;
    out = LoadRecoveryLog(EncodeRecoveryLog(data, tree, files), world.request(), tree, files);
    EXPECT_EQ(out.end, LogLoadEnd::MediaMoved);
    std::string message;
    EXPECT_FALSE(ReadRecoveryLogMode(EncodeRecoveryLog(data, tree, files), message));
    EXPECT_EQ(message, kInvalidLogText);
    // An unaltered log yields its mode.
    EXPECT_EQ(ReadRecoveryLogMode(basic, message), kBasicSearchMode);

    auto wrong = basic;
    wrong[std::string("FF FE FF").size() + 2 * 4 + 4] = std::byte{'X'};  // in the magic text
    out = LoadRecoveryLog(wrong, world.request(), tree, files);
    EXPECT_EQ(out.end, LogLoadEnd::WrongMagic);
    EXPECT_EQ(out.message, kWrongMagicText);
}

TEST(RecoveryLog, WritingReplacesTheFileOnlyWhenComplete) {
    testing_support::TempDir dir;
    ResultsTree tree;
    FileTable files;
    FillTree(tree);
    RecoveryLogData data;
    // A default RecoveryLogData with both file-system fields set is enough to write; no disk is
    // involved.
    data.fileSystem = data.engineFileSystem = FileSystem::Fat16;
    const std::string path = dir / "scan.ZOR";
    std::string why;
    { std::ofstream(path) << "older log"; }
    ASSERT_TRUE(WriteRecoveryLog(path, data, tree, files, why)) << why;
    // The older file is replaced, not added to: its size now equals the encoding's.
    EXPECT_EQ(std::filesystem::file_size(path), EncodeRecoveryLog(data, tree, files).size());

    // A target that cannot be replaced (a folder) fails with the reason and leaves it.
    std::filesystem::create_directory(dir / "folder.ZOR");
    EXPECT_FALSE(WriteRecoveryLog(dir / "folder.ZOR", data, tree, files, why));
    EXPECT_NE(why.find("folder.ZOR"), std::string::npos) << why;
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.ZOR"));
    // A missing parent folder fails as well.
    EXPECT_FALSE(WriteRecoveryLog(dir / "missing" / "x.ZOR", data, tree, files, why));
    // No temporary file is left behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) {
        ++entries;
    }
    // scan.ZOR and folder.ZOR are the only entries.
    EXPECT_EQ(entries, 2u);
}

}  // namespace
