/*
 * Builds a tiny FAT16 volume on a sparse in-memory disk and checks how FAT reading copes with
 * damage: chain walking, choosing file data from either FAT or from consecutive clusters, short
 * and long names, guessing geometry from folder clusters, and the basic search that rebuilds the
 * folder tree. Helper functions write raw FAT links and 32-byte folder entries at fixed sectors,
 * so every expected number can be traced from the layout constants. Each table row gets a fresh
 * disk, so only the links and entries it writes exist.
 */
#include <gtest/gtest.h>

#include <set>

#include "fat/directory_entry.h"
#include "fat/fat_basic_search.h"
#include "fat/fat_chain.h"
#include "fat/fat_folder_listing.h"
#include "support/sparse_disk.h"

namespace engine::fat {
namespace {

using testing_support::SparseDisk;

// A FAT16 volume at sector 0: two FATs of 4 sectors from sector 1, the root folder's 32 sectors
// from 9, and clusters of 8 sectors from sector 41 (cluster 2) on.
constexpr std::uint32_t kSpc = 8;
// Cluster 2, the first data cluster, starts here, after 1 boot, 2 × 4 FAT and 32 root sectors.
constexpr std::uint64_t kDataStart = 41;
// Sixty-four clusters give 553 sectors and valid clusters 2 to 65, so 66 is the first cluster past
// the volume.
constexpr std::uint64_t kVolumeSectors = kDataStart + 64 * kSpc;

partition::FatParams Params() {
    partition::FatParams p;
    p.sectorsPerFat = 4;
    p.sectorsPerCluster = kSpc;
    p.rootSectors = 32;
    p.reservedSectors = 1;
    p.firstFatSector = 1;
    p.secondFatSector = 5;
    p.rootStart = 9;
    // The sector cluster 0 would have if it existed: 41 - 16 = 25, so cluster n starts at 25 + 8n.
    p.cluster0Sector = kDataStart - 2 * kSpc;
    p.fatCount = 2;
    return p;
}

FatVolume Volume() {
    // The last argument equals the volume length here; the test of a source cut short passes the
    // disk's smaller sector count instead.
    return MakeFatVolume(false, 0, kVolumeSectors, Params(), kVolumeSectors);
}

std::uint64_t ClusterSector(std::uint32_t cluster) {
    // Example: cluster 5 starts at 41 + 3 × 8 = 65.
    return kDataStart + std::uint64_t{cluster - 2} * kSpc;
}

void SetLink(SparseDisk& disk, FatCopy copy, std::uint32_t cluster, std::uint16_t next) {
    // Sectors 1 and 5 match firstFatSector and secondFatSector in Params.
    const std::uint64_t fat = copy == FatCopy::First ? 1 : 5;
    // A FAT16 entry takes two bytes, 256 to a 512-byte sector: cluster 300 lands in the FAT's
    // second sector at offset 88.
    disk.put16(fat + cluster / 256, (cluster % 256) * 2, next);
}

// An 8.3 entry: `name` is the 11 stored bytes.
void PutEntry(SparseDisk& disk, std::uint64_t lba, std::size_t slot, std::string_view name,
              std::uint8_t attributes, std::uint16_t cluster, std::uint32_t size = 0) {
    // Layout of a slot: name bytes 0 to 10, attributes at 11, low word of the first cluster at 26,
    // size at 28; slots 0 to 15 fill one sector.
    disk.putText(lba, slot * 32, name);
    disk.put8(lba, slot * 32 + 11, attributes);
    disk.put16(lba, slot * 32 + 26, cluster);
    disk.put32(lba, slot * 32 + 28, size);
}

void PutFolderStart(SparseDisk& disk, std::uint32_t own, std::uint32_t parent,
                    std::uint32_t named = 0) {
    // Writes "." and ".." in the folder's first sector; a nonzero `named` makes "." name another
    // cluster, the way a stale copy of a moved folder does.
    const std::uint64_t lba = ClusterSector(own);
    PutEntry(disk, lba, 0, ".          ", kAttrFolder,
             static_cast<std::uint16_t>(named ? named : own));
    PutEntry(disk, lba, 1, "..         ", kAttrFolder, static_cast<std::uint16_t>(parent));
}

std::uint8_t Checksum(std::string_view name) {
    std::uint8_t sum = 0;
    for (const char c : name) {
        // Rotates the 8-bit sum right by one and adds the next byte, over all 11 stored bytes: the
        // checksum a long-name piece carries to tie it to its short entry.
        sum =
            static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<std::uint8_t>(c));
    }
    return sum;
}

// A long-name piece with its ordinal and checksum; `units` up to 13 characters, then 0x0000 and
// 0xFFFF padding.
void PutLongPiece(std::vector<std::byte>& entries, std::size_t slot, std::uint8_t ordinal,
                  std::uint8_t checksum, std::u16string_view units) {
    // Byte offsets of the 13 UTF-16 units in a long-name entry: five from 1, six from 14, two from
    // 28; the gaps hold the ordinal, attribute, checksum and cluster fields.
    static constexpr std::size_t kUnits[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::byte* e = entries.data() + slot * 32;
    e[0] = std::byte{ordinal};
    e[11] = std::byte{kAttrLongName};
    e[13] = std::byte{checksum};
    for (std::size_t i = 0; i < 13; ++i) {
        // Example: "gone.txt" fills units 0 to 7, unit 8 gets 0x0000 and units 9 to 12 get 0xFFFF;
        // a 13-unit name gets no end mark.
        const char16_t u = i < units.size() ? units[i] : (i == units.size() ? 0 : 0xFFFF);
        // Each unit is stored low byte first.
        e[kUnits[i]] = std::byte(u & 0xFF);
        e[kUnits[i] + 1] = std::byte(u >> 8);
    }
}

void PutShort(std::vector<std::byte>& entries, std::size_t slot, std::string_view name) {
    for (std::size_t i = 0; i < 11; ++i) {
        entries[slot * 32 + i] = std::byte(static_cast<std::uint8_t>(name[i]));
    }
    // Attribute 0x20 makes the slot an ordinary file entry rather than a long-name piece.
    entries[slot * 32 + 11] = std::byte{0x20};
}

TEST(FatChain, EndsOnEveryKindOfBadLink) {
    // In every row the target of the link that ends the walk is left out: 66, the 0 of a cleared
    // entry, the revisited 3 and the 4 past the limit never appear.
    const struct {
        const char* why;
        std::vector<std::pair<std::uint32_t, std::uint16_t>> links;
        // Cap on clusters collected: with 2, the walk stops at {2, 3} and reports Limit although
        // cluster 4 ends properly.
        std::uint64_t most;
        std::vector<std::uint32_t> clusters;
        ChainEnd end;
    } rows[] = {
        {"end mark", {{2, 3}, {3, 0xFFFF}}, 100, {2, 3}, ChainEnd::EndMark},
        {"cleared entry", {{2, 0}}, 100, {2}, ChainEnd::Free},
        {"past the volume", {{2, 3}, {3, 66}}, 100, {2, 3}, ChainEnd::OutOfRange},
        {"bad-cluster mark", {{2, 0xFFF7}}, 100, {2}, ChainEnd::OutOfRange},
        {"loop 2-3-4-3", {{2, 3}, {3, 4}, {4, 3}}, 100, {2, 3, 4}, ChainEnd::Loop},
        {"self loop", {{2, 2}}, 100, {2}, ChainEnd::Loop},
        {"cut at the limit", {{2, 3}, {3, 4}, {4, 0xFFFF}}, 2, {2, 3}, ChainEnd::Limit},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        SparseDisk disk(kVolumeSectors);
        for (const auto& [cluster, next] : r.links) {
            SetLink(disk, FatCopy::First, cluster, next);
        }
        const ClusterChain chain = FatChain(disk, Volume(), 2, FatCopy::First, r.most);
        EXPECT_EQ(chain.clusters, r.clusters);
        EXPECT_EQ(chain.end, r.end);
    }
    SparseDisk disk(kVolumeSectors);
    // Start clusters 1 and 66 lie outside 2 to 65, so no walk starts at all.
    EXPECT_TRUE(FatChain(disk, Volume(), 1, FatCopy::First, 10).clusters.empty());
    EXPECT_TRUE(FatChain(disk, Volume(), 66, FatCopy::First, 10).clusters.empty());
    // Sector 1 holds cluster 2's entry in the first FAT, so the very first lookup fails.
    disk.failAt(1);
    EXPECT_EQ(FatChain(disk, Volume(), 2, FatCopy::First, 10).end, ChainEnd::ReadFailed);
}

TEST(LocateFileData, UsesTheChainAsFarAsItIsSoundAndBoundsTheSize) {
    // Bytes per cluster: 8 × 512 = 4096.
    const std::uint64_t cluster = kSpc * 512;
    // Far beyond the 64-cluster volume, so rows with this size show it being bounded.
    constexpr std::uint64_t kHuge = 0xFFFFFFF0;
    using Links = std::vector<std::pair<std::uint32_t, std::uint16_t>>;
    // A live file of three clusters at 5, 9, 10 whose chain is damaged alike in both FATs.
    const auto both = [](Links links) { return std::pair{links, links}; };
    // A live file takes the FAT chain that fits its size, preferring the first FAT; in "first
    // chain one cluster too long" the first FAT gives 3 clusters for a 2-cluster size, so the
    // second FAT's 5-8 wins. With both chains broken, the longer one wins.
    const struct {
        const char* why;
        std::pair<Links, Links> fats;  // first, second
        std::uint32_t start;
        std::uint64_t size;
        bool deleted;
        DataSource source;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
        // Expected layout.size: a plausible recorded size is kept even when the chain gives fewer
        // clusters, but a damaged one is cut to the clusters found, e.g. kHuge over chain 5-9-10
        // gives 3 × 4096.
        std::uint64_t written;
        // Byte offset where a live chain stopped being sound: chain 5-9 with 9 freed gives 2 ×
        // 4096; empty when the chain ends properly.
        std::optional<std::uint64_t> brokenAfter;
        // Set only when the first cluster is outside the volume; then no extents are found and the
        // listing keeps the recorded size.
        bool truncated;
    } rows[] = {
        {"fragmented live file",
         {{{5, 9}, {9, 10}, {10, 0xFFFF}}, {}},
         5,
         3 * cluster,
         false,
         DataSource::FirstFat,
         {{ClusterSector(5), kSpc}, {ClusterSector(9), 2 * kSpc}},
         3 * cluster,
         {},
         false},
        {"first chain one cluster too long",
         {{{5, 6}, {6, 7}, {7, 0xFFFF}}, {{5, 8}, {8, 0xFFFF}}},
         5,
         2 * cluster,
         false,
         DataSource::SecondFat,
         {{ClusterSector(5), kSpc}, {ClusterSector(8), kSpc}},
         2 * cluster,
         {},
         false},
        {"deleted file of three clusters, FAT entries zero",
         {},
         5,
         3 * cluster - 1,
         true,
         DataSource::Consecutive,
         {{ClusterSector(5), 3 * kSpc}},
         3 * cluster - 1,
         {},
         false},
        {"deleted file whose chain survives in part",
         both({{5, 9}, {9, 0}}),
         5,
         3 * cluster,
         true,
         DataSource::Consecutive,
         {{ClusterSector(5), kSpc}, {ClusterSector(9), 2 * kSpc}},
         3 * cluster,
         {},
         false},
        {"size 0 needs one cluster",
         {{{5, 0xFFFF}}, {}},
         5,
         0,
         false,
         DataSource::FirstFat,
         {{ClusterSector(5), kSpc}},
         0,
         {},
         false},
        {"deleted file: consecutive clusters stop at the volume's end",
         {},
         64,
         4 * cluster,
         true,
         DataSource::Consecutive,
         {{ClusterSector(64), 2 * kSpc}},
         2 * cluster,
         {},
         false},
        {"deleted file with a damaged size field",
         {},
         60,
         kHuge,
         true,
         DataSource::Consecutive,
         {{ClusterSector(60), 6 * kSpc}},
         6 * cluster,
         {},
         false},
        {"live file with a damaged size field: no more than its chain",
         {{{5, 9}, {9, 10}, {10, 0xFFFF}}, {}},
         5,
         kHuge,
         false,
         DataSource::FirstFat,
         {{ClusterSector(5), kSpc}, {ClusterSector(9), 2 * kSpc}},
         3 * cluster,
         {},
         false},
        {"live file with a damaged size field and a broken chain",
         both({{5, 9}, {9, 0}}),
         5,
         kHuge,
         false,
         DataSource::FirstFat,
         {{ClusterSector(5), kSpc}, {ClusterSector(9), kSpc}},
         2 * cluster,
         2 * cluster,
         false},
        {"live chain that loops",
         both({{5, 9}, {9, 5}}),
         5,
         3 * cluster,
         false,
         DataSource::FirstFat,
         {{ClusterSector(5), kSpc}, {ClusterSector(9), kSpc}},
         3 * cluster,
         2 * cluster,
         false},
        {"live chain that ends early",
         both({{5, 9}, {9, 0xFFFF}}),
         5,
         3 * cluster,
         false,
         DataSource::FirstFat,
         {{ClusterSector(5), kSpc}, {ClusterSector(9), kSpc}},
         3 * cluster,
         2 * cluster,
         false},
        {"live chain freed after its first cluster",
         both({{5, 0}}),
         5,
         3 * cluster,
         false,
         DataSource::FirstFat,
         {{ClusterSector(5), kSpc}},
         3 * cluster,
         cluster,
         false},
        {"the longer of the two broken chains",
         {{{5, 0}}, {{5, 9}, {9, 0}}},
         5,
         3 * cluster,
         false,
         DataSource::SecondFat,
         {{ClusterSector(5), kSpc}, {ClusterSector(9), kSpc}},
         3 * cluster,
         2 * cluster,
         false},
        {"first cluster outside the volume",
         {},
         0,
         kHuge,
         false,
         DataSource::None,
         {},
         0,
         {},
         true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        SparseDisk disk(kVolumeSectors);
        for (const auto& [c, next] : r.fats.first) {
            SetLink(disk, FatCopy::First, c, next);
        }
        for (const auto& [c, next] : r.fats.second) {
            SetLink(disk, FatCopy::Second, c, next);
        }
        // Deleted files take consecutive clusters from the start, bounded by the volume's end:
        // from 64 only 64 and 65 remain, giving 2 clusters and size 2 × 4096; from 60, kHuge gives
        // 60 to 65, six clusters.
        const FileDataLayout layout = LocateFileData(disk, Volume(), r.start, r.size, r.deleted);
        EXPECT_EQ(layout.source, r.source);
        EXPECT_EQ(layout.truncated, r.truncated);
        EXPECT_EQ(layout.size, r.written);
        // recordedSize keeps the directory entry's value in every row, even where size was cut.
        EXPECT_EQ(layout.recordedSize, r.size);
        EXPECT_EQ(layout.chainBrokenAfter, r.brokenAfter);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
        // Adjacent clusters merge into one extent, so 9 and 10 become one run of 16 sectors.
        for (const auto& e : layout.extents) {
            extents.emplace_back(e.firstSector, e.sectorCount);
        }
        EXPECT_EQ(extents, r.extents);
        // A listing shows the size that saving writes.
        EXPECT_EQ(ListedFileSize(disk, Volume(), r.start, r.size, r.deleted),
                  r.truncated ? r.size : r.written);
    }
    // A FAT that cannot be read says nothing of a live file's chain: its clusters are taken to
    // be consecutive, as a deleted file's are, and the failure is kept.
    SparseDisk disk(kVolumeSectors);
    disk.failAt(1);
    // Both copies' first sectors fail, so neither FAT can give cluster 5's link.
    disk.failAt(5);
    const FileDataLayout layout = LocateFileData(disk, Volume(), 5, 3 * cluster, false);
    EXPECT_EQ(layout.source, DataSource::Consecutive);
    EXPECT_EQ(layout.size, 3 * cluster);
    EXPECT_FALSE(layout.chainBrokenAfter.has_value());
    // Only the presence of an error text is checked, not its wording.
    EXPECT_NE(layout.fatReadError, "");
    ASSERT_EQ(layout.extents.size(), 1u);
    // Cluster 5 onward for 3 × 8 = 24 sectors, taken as consecutive.
    EXPECT_EQ(layout.extents[0].sectorCount, 3 * kSpc);
}

TEST(LocateFileData, ClustersPastTheEndOfASourceCutShortAreLostNotDamage) {
    // The source ends with cluster 61; the volume goes on to cluster 65.
    const std::uint64_t cluster = kSpc * 512;
    // The source holds 41 + 60 × 8 = 521 sectors, so clusters up to 61 can be read.
    SparseDisk disk(ClusterSector(62));
    // The volume still spans all 553 sectors; only the source length passed last is cut short.
    const FatVolume cut = MakeFatVolume(false, 0, kVolumeSectors, Params(), disk.sectorCount());
    SetLink(disk, FatCopy::First, 58, 59);
    // Cluster 63 lies inside the volume, which reaches 65, but past the source's end.
    SetLink(disk, FatCopy::First, 59, 63);
    const struct {
        const char* why;
        std::uint32_t start;
        bool deleted;
        std::uint64_t size;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
        // Byte offset from which data is lost past the source; 0 when the first cluster already
        // lies beyond it.
        std::uint64_t lostFrom;
    } rows[] = {
        {"deleted file running past the end",
         60,
         true,
         4 * cluster,
         {{ClusterSector(60), 2 * kSpc}},
         2 * cluster},
        {"live chain that links past the end",
         58,
         false,
         3 * cluster,
         {{ClusterSector(58), 2 * kSpc}},
         2 * cluster},
        {"file wholly past the end", 63, false, cluster, {}, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        const FileDataLayout layout = LocateFileData(disk, cut, r.start, r.size, r.deleted);
        // Unlike the volume's end, the source's end leaves the recorded size in place and marks
        // neither damage, truncation nor a broken chain.
        EXPECT_EQ(layout.size, r.size);
        EXPECT_FALSE(layout.sizeDamaged());
        EXPECT_FALSE(layout.truncated);
        EXPECT_FALSE(layout.chainBrokenAfter.has_value());
        EXPECT_EQ(layout.pastSourceEndAfter, r.lostFrom);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
        for (const auto& e : layout.extents) {
            extents.emplace_back(e.firstSector, e.sectorCount);
        }
        EXPECT_EQ(extents, r.extents);
        EXPECT_EQ(ListedFileSize(disk, cut, r.start, r.size, r.deleted), r.size);
    }
}

TEST(ShortNames, ValidityAndDeletedMark) {
    const struct {
        std::string_view stored;
        std::string name;
        bool valid;
    } rows[] = {
        {"README  TXT", "README.TXT", true},
        {"MAKEFILE   ", "MAKEFILE", true},
        {"\xE5OLD    TXT", "_OLD.TXT", true},
        {"CAF\x90    TXT", "CAF\x90.TXT", true},  // accented capital of the OEM code page
        {"A?B     TXT", "A?B.TXT", false},
        {"A\x01      TXT", "A\x01.TXT", false},
        {"A:B        ", "A:B", false},
        {"        TXT", ".TXT", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A 32-byte entry with only the 11 name bytes set.
        std::vector<std::byte> bytes(32);
        for (std::size_t i = 0; i < 11; ++i) {
            bytes[i] = std::byte(static_cast<std::uint8_t>(r.stored[i]));
        }
        const auto entry = ParseDirEntry(bytes, false);
        // Base and extension are joined with a dot and trailing spaces dropped; a first byte 0xE5
        // shows as '_', and OEM bytes such as 0x90 stay as stored.
        EXPECT_EQ(ShortNameBytes(*entry), r.name);
        // '?', ':' and control bytes make a name invalid; a blank base still gives ".TXT", which
        // counts as valid.
        EXPECT_EQ(IsValidShortName(ShortNameBytes(*entry)), r.valid);
    }
    EXPECT_FALSE(IsValidShortName(""));
    // Conversion to UTF-8 is a separate step from ShortNameBytes, which keeps raw bytes.
    EXPECT_EQ(Cp437ToUtf8("CAF\x90.TXT"), "CAFÉ.TXT");
}

TEST(ReadLongName, TakesOnlyPiecesThatBelongToTheEntry) {
    // Eight name bytes and three spaces for an empty extension.
    const std::string shortName = "THIRTE~1   ";
    // Taken from the live name; in deleted rows the first byte is later overwritten with
    // kDeletedMark, yet matching pieces still count.
    const std::uint8_t sum = Checksum(shortName);
    const struct {
        const char* why;
        // Nearest-first: element 0 sits just before the short entry. The 0x40 bit marks the last
        // piece and the low bits number pieces from 1, so a lone 0x01 or 0x02 piece yields no
        // name.
        std::vector<std::tuple<std::uint8_t, std::uint8_t, std::u16string>> pieces;  // backwards
        bool deleted;
        std::string expected;
    } rows[] = {
        {"exactly 13 characters, no end mark",
         {{0x41, sum, u"ThirteenChars"}},
         false,
         "ThirteenChars"},
        {"two pieces",
         {{0x01, sum, u"A-name-in-two"}, {0x42, sum, u"-pieces"}},
         false,
         "A-name-in-two-pieces"},
        {"a neighbour's checksum",
         {{0x41, static_cast<std::uint8_t>(sum + 1), u"other"}},
         false,
         ""},
        {"a missing piece", {{0x02, sum, u"second"}}, false, ""},
        {"no last-piece mark", {{0x01, sum, u"ThirteenChars"}}, false, ""},
        {"deleted pieces of a deleted entry", {{0xE5, sum, u"gone.txt"}}, true, "gone.txt"},
        {"live pieces before a deleted entry", {{0x41, sum, u"gone.txt"}}, true, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        // Pieces fill slots 1 to n and the short entry slot n + 1, with slot 0 left blank; with
        // two pieces, 0x01 goes to slot 2 and 0x42 to slot 1.
        std::vector<std::byte> entries((r.pieces.size() + 2) * 32);
        const std::size_t index = r.pieces.size() + 1;
        for (std::size_t i = 0; i < r.pieces.size(); ++i) {
            const auto& [ordinal, checksum, units] = r.pieces[i];
            PutLongPiece(entries, index - 1 - i, ordinal, checksum, units);
        }
        PutShort(entries, index, shortName);
        if (r.deleted) {
            // Marks the short entry deleted, so only pieces marked 0xE5 are taken for it.
            entries[index * 32] = std::byte{kDeletedMark};
        }
        EXPECT_EQ(ReadLongName(entries, index, false), r.expected);
    }
    // A long name without an extension takes the short name's.
    std::vector<std::byte> entries(3 * 32);
    const std::string withExtension = "REPORT  TXT";
    PutLongPiece(entries, 1, 0x41, Checksum(withExtension), u"Report");
    PutShort(entries, 2, withExtension);
    // "Report" has no dot, so the short entry's extension is appended; its base "REPORT" is not
    // used.
    EXPECT_EQ(ReadLongName(entries, 2, false), "Report.TXT");
}

TEST(FindFatGeometry, TwoFoldersGiveTheClusterSize) {
    // Folders at clusters 3 and 7, 32 sectors apart: 8 sectors per cluster.
    SparseDisk disk(4000);
    const std::uint64_t start = 100;
    // The expected values below put the first FAT here: reservedSectors 4 and firstFatSector 104.
    disk.put16(start + 4, 0, 0xFFF8);  // the first FAT, 4 sectors in
    const std::uint64_t s1 = 1000;
    PutEntry(disk, s1, 0, ".          ", kAttrFolder, 3);
    PutEntry(disk, s1, 1, "..         ", kAttrFolder, 0);
    // Cluster 7's folder, 32 sectors after cluster 3's, whose ".." names cluster 3.
    PutEntry(disk, s1 + 32, 0, ".          ", kAttrFolder, 7);
    PutEntry(disk, s1 + 32, 1, "..         ", kAttrFolder, 3);
    ScanObserver quiet;
    const auto p = FindFatGeometry(disk, start, 4000, false, quiet);
    ASSERT_TRUE(p.has_value());
    // Clusters 3 and 7 are four clusters apart across 32 sectors: 32 / 4 = 8.
    EXPECT_EQ(p->sectorsPerCluster, 8u);
    // Cluster 3 at sector 1000 puts cluster 0 at 1000 - 3 × 8 = 976.
    EXPECT_EQ(p->cluster0Sector, s1 - 24);
    EXPECT_EQ(p->reservedSectors, 4u);
    EXPECT_EQ(p->firstFatSector, start + 4);
    // Cluster 2 starts at 992; taking away the first FAT's start 104 and 32 root sectors leaves
    // 856 for two FATs, 428 each.
    EXPECT_EQ(p->sectorsPerFat, (s1 - 24 + 16 - start - 4 - 32) / 2);
    EXPECT_EQ(p->rootStart, p->secondFatSector + p->sectorsPerFat);
    // A single folder gives nothing to measure with.
    SparseDisk lone(4000);
    PutEntry(lone, s1, 0, ".          ", kAttrFolder, 3);
    PutEntry(lone, s1, 1, "..         ", kAttrFolder, 0);
    // With only cluster 3, no distance between folders can be measured.
    EXPECT_FALSE(FindFatGeometry(lone, start, 4000, false, quiet).has_value());
}

// Every folder of the results as "D* path" lines, the way the command line walks them.
std::set<std::string> Folders(results::ResultsTree& tree, SparseDisk& disk) {
    std::set<std::string> out;
    // Depth-first with a stack of (item, path); order does not matter because a set collects the
    // lines.
    std::vector<std::pair<results::TreeItem, std::string>> stack{{tree.root(), ""}};
    while (!stack.empty()) {
        auto [item, path] = stack.back();
        stack.pop_back();
        for (const auto& row : ListFatFolder(tree, item, disk, Volume()).rows) {
            const std::string child = path + "/" + row.name;
            out.insert(std::string(row.isFolder ? "D" : "F") + (row.deleted ? "*" : " ") + child);
            if (row.isFolder) {
                stack.push_back({row.treeItem, child});
            }
        }
    }
    return out;
}

TEST(FatBasicSearch, PlacesFoldersByTheirParentClusters) {
    SparseDisk disk(kVolumeSectors);
    // Root: A (cluster 3), deleted B (4). A holds C (5). Stale copy of a moved folder at 6;
    // D (7) whose parent cluster 20 is no folder; E (8) and F (9) each other's parent.
    PutEntry(disk, 9, 0, "A          ", kAttrFolder, 3);
    // The string is split so the escape \xE5 does not swallow the following B as another hex
    // digit.
    PutEntry(disk, 9, 1,
             "\xE5"
             "B         ",
             kAttrFolder, 4);
    // Attribute 0x20, first cluster 10, 123 bytes.
    PutEntry(disk, 9, 2, "FILE    TXT", 0x20, 10, 123);
    PutFolderStart(disk, 3, 0);
    PutEntry(disk, ClusterSector(3), 2, "C          ", kAttrFolder, 5);
    PutFolderStart(disk, 4, 0);
    PutFolderStart(disk, 5, 3);
    // "." names cluster 11 although the folder sits at 6, the mark of a stale copy.
    PutFolderStart(disk, 6, 3, 11);
    // Cluster 20 holds no folder, so this folder's parent cannot be found.
    PutFolderStart(disk, 7, 20);
    PutFolderStart(disk, 8, 9);
    // Clusters 8 and 9 name each other as parent, so neither reaches the root.
    PutFolderStart(disk, 9, 8);
    for (std::uint32_t c = 2; c < 12; ++c) {
        // Each of clusters 2 to 11 is a one-cluster chain.
        SetLink(disk, FatCopy::First, c, 0xFFFF);
    }
    // Cluster 12's first sector cannot be read.
    disk.failAt(ClusterSector(12));  // one unreadable cluster is counted, the scan goes on

    FatSearchRequest request;
    request.partition.fileSystem = partition::FileSystem::Fat16;
    request.partition.startSector = 0;
    request.partition.endSector = kVolumeSectors;
    request.partition.fat = Params();
    request.miscellaneousTime = 0;
    request.batchSectors = 64;
    results::ResultsTree tree;
    ScanObserver quiet;
    const auto outcome = RunFatBasicSearch(disk, request, tree, quiet);
    EXPECT_EQ(outcome.unreadableClusters, 1u);
    EXPECT_EQ(outcome.firstUnreadableSector, ClusterSector(12));
    // Clusters 7, 8 and 9 appear nowhere in the tree; clusters 4 and 6 appear under the
    // miscellaneous folder as DIR4 and DIR6, and cluster 5 appears both as /A/C and under DIR6.
    EXPECT_EQ(
        Folders(tree, disk),
        (std::set<std::string>{"D /A", "D /A/C", "D*/_B", "F /FILE.TXT", "D /QVK_Miscellaneous",
                               "D /QVK_Miscellaneous/DIR4", "D /QVK_Miscellaneous/DIR6",
                               "D /QVK_Miscellaneous/DIR6/DIR5"}));
}

// The whole test volume as a FAT16 partition with Params, read 64 sectors at a time.
FatSearchRequest Request() {
    FatSearchRequest request;
    request.partition.fileSystem = partition::FileSystem::Fat16;
    request.partition.startSector = 0;
    request.partition.endSector = kVolumeSectors;
    request.partition.fat = Params();
    request.miscellaneousTime = 0;
    request.batchSectors = 64;
    return request;
}

TEST(FatBasicSearch, AFolderWhoseFirstClusterCannotBeReadKeepsItsOtherClusters) {
    // Root: folder A at clusters 3, 4. Its first sector, with "." and "..", cannot be read; the
    // rest of cluster 3 is full of file entries, and cluster 4 holds C (a folder that is found,
    // its ".." naming A), B (whose first sector cannot be read either) and TWO.TXT.
    SparseDisk disk(kVolumeSectors);
    PutEntry(disk, 9, 0, "A          ", kAttrFolder, 3);
    SetLink(disk, FatCopy::First, 3, 4);
    SetLink(disk, FatCopy::First, 4, 0xFFFF);
    PutFolderStart(disk, 3, 0);
    std::set<std::string> expected = {"D /A",         "D /A/B",           "D /A/C",
                                      "F /A/TWO.TXT", "F /A/B/THREE.TXT", "D /QVK_Miscellaneous"};
    // Slots 2 to 127 of cluster 3: the quotient by kEntriesPerSector picks the sector, the
    // remainder the slot in it.
    for (std::size_t slot = 2; slot < kSpc * kEntriesPerSector; ++slot) {
        char name[12];
        // Eleven characters, e.g. slot 17 gives "F0000017TXT"; name[12] leaves room for the
        // terminating zero.
        std::snprintf(name, sizeof name, "F%07zuTXT", slot);
        PutEntry(disk, ClusterSector(3) + slot / kEntriesPerSector, slot % kEntriesPerSector, name,
                 0x20, 20, 10);
        // Slots of the unreadable first sector are lost with it, so only those from the second
        // sector on are expected.
        if (slot >= kEntriesPerSector) {
            expected.insert("F /A/" + std::string(name, 8) + ".TXT");
        }
    }
    // Also hides A's "." and "..", so A cannot be placed by its own parent link.
    disk.failAt(ClusterSector(3));
    PutEntry(disk, ClusterSector(4), 0, "C          ", kAttrFolder, 5);
    PutEntry(disk, ClusterSector(4), 1, "B          ", kAttrFolder, 6);
    PutEntry(disk, ClusterSector(4), 2, "TWO     TXT", 0x20, 21, 10);
    PutFolderStart(disk, 5, 3);
    SetLink(disk, FatCopy::First, 5, 0xFFFF);
    PutFolderStart(disk, 6, 3);
    // THREE.TXT sits in the readable second sector of B's cluster.
    PutEntry(disk, ClusterSector(6) + 1, 0, "THREE   TXT", 0x20, 22, 10);
    SetLink(disk, FatCopy::First, 6, 0xFFFF);
    disk.failAt(ClusterSector(6));

    results::ResultsTree tree;
    ScanObserver quiet;
    const auto outcome = RunFatBasicSearch(disk, Request(), tree, quiet);
    EXPECT_EQ(Folders(tree, disk), expected);
    // A and B are kept although their first sectors fail; the first kept folder and its sector are
    // recorded.
    EXPECT_EQ(outcome.keptFolders, 2u);
    EXPECT_EQ(outcome.firstKeptFolder, "A");
    EXPECT_EQ(outcome.firstKeptSector, ClusterSector(3));
    EXPECT_NE(outcome.firstKeptError, "");
    EXPECT_EQ(outcome.unreadableClusters, 0u);  // nothing is missing
}

TEST(FatBasicSearch, ClustersPastTheEndOfTheSourceAreUnreadable) {
    // The source ends three clusters before the partition does.
    const std::uint64_t sourceEnd = kVolumeSectors - 3 * kSpc;
    SparseDisk disk(sourceEnd);
    results::ResultsTree tree;
    ScanObserver quiet;
    const auto outcome = RunFatBasicSearch(disk, Request(), tree, quiet);
    // Cluster 63 starts at 41 + 61 × 8 = 529, so clusters 63, 64 and 65 lie past the source.
    EXPECT_EQ(outcome.unreadableClusters, 3u);
    EXPECT_EQ(outcome.firstUnreadableSector, sourceEnd);
    EXPECT_NE(outcome.firstReadError.find("past the end"), std::string::npos)
        << outcome.firstReadError;

    // A FAT16 root folder cut by the end of the source: its lost sectors are unreadable, not an
    // empty end of the folder.
    SparseDisk cut(20);
    // The root spans sectors 9 to 40; a 20-sector source loses sectors 20 to 40, which is 21.
    const FolderEntries root = ReadFolderEntries(cut, Volume(), kFatRootKey);
    EXPECT_EQ(root.unreadableSectors, 21u);
}

}  // namespace
}  // namespace engine::fat
