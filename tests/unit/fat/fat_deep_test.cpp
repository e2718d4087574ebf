/*
 * Tests the deep FAT search by building FAT16 and FAT32 volumes sector by sector on a sparse
 * in-memory disk, running the search over a sector range, and comparing the volumes and folder
 * tree it finds with what was written. Layout derives every sector position from a few boot
 * fields. VolumeWriter uses that layout to write boot sectors, FAT heads, directory entries and
 * chain ends. Describe and Expect turn found and expected volumes into the same text, and Paths
 * walks the results tree into comparable strings. Later tests cover unsound boot sectors,
 * unreadable sectors, range clipping, a stop, root-only volumes, saving per volume, volume table
 * rows and the geometry taken from folder pairs.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fat/fat_deep_search.h"
#include "fat/fat_volume.h"
#include "partition/partition_params.h"
#include "session/deep_search.h"
#include "session/save_selection.h"
#include "session/search_session.h"
#include "support/sparse_disk.h"

namespace engine::fat {
namespace {

using testing_support::FatBootFields;
using testing_support::SparseDisk;

// A FAT volume written byte by byte: its boot sector (and FAT32's backup), the starts of its FATs,
// folders with "." and ".." entries, and the entries that name folders and files.
struct Layout {
    // Chooses where the root folder lives: FAT16 keeps fixed root sectors after the FATs, while
    // FAT32 has no fixed root area and keeps its root in cluster 2.
    bool fat32 = false;
    std::uint64_t start = 0;
    std::uint8_t spc = 4;
    std::uint16_t reserved = 4;
    std::uint8_t fats = 2;
    std::uint32_t spf = 32;
    std::uint16_t rootEntries = 512;  // FAT16
    std::uint32_t total = 60000;
    bool total16 = false;  // the count in the 16-bit field, as small volumes keep it

    std::uint64_t firstFat() const { return start + reserved; }
    // Each entry takes 32 bytes and a sector holds 512 bytes, so 512 entries take 32 sectors.
    std::uint64_t rootSectors() const { return fat32 ? 0 : rootEntries * 32u / 512u; }
    std::uint64_t rootStart() const { return firstFat() + std::uint64_t{fats} * spf; }
    std::uint64_t dataStart() const { return rootStart() + rootSectors(); }
    // The data area begins with cluster 2, so cluster 0 is placed two clusters before it. Taking
    // small16 as an example: the FAT starts at 63+4=67, the root at 67+2*20=107, data at
    // 107+32=139, and cluster 0 at 139-8=131.
    std::uint64_t cluster0() const { return dataStart() - 2ull * spc; }
    std::uint64_t clusterSector(std::uint32_t c) const {
        return cluster0() + std::uint64_t{c} * spc;
    }
    // Where the root folder's entries lie: FAT16 its fixed sectors, FAT32 cluster 2.
    std::uint64_t rootEntriesSector() const { return fat32 ? clusterSector(2) : rootStart(); }
};

class VolumeWriter {
public:
    // The layout is copied, but the disk is held by reference and must outlive the writer.
    VolumeWriter(SparseDisk& disk, Layout layout) : m_disk(disk), m_l(layout) {}

    // With bootSector false, the boot sector and its FAT32 backup (six sectors later) are left
    // unwritten, so the volume can only be found through its folders. Every FAT copy gets its two
    // reserved leading entries. FAT32 also ends the chain of cluster 2, the root cluster named in
    // the boot fields.
    VolumeWriter& format(bool bootSector = true) {
        FatBootFields f;
        f.fat32 = m_l.fat32;
        f.sectorsPerCluster = m_l.spc;
        f.reserved = m_l.reserved;
        f.fatCount = m_l.fats;
        f.rootEntries = m_l.fat32 ? 0 : m_l.rootEntries;
        f.sectorsPerFat = m_l.spf;
        // Exactly one of the two count fields is nonzero, and total16 picks which one.
        f.totalSectors16 = m_l.total16 ? static_cast<std::uint16_t>(m_l.total) : 0;
        f.totalSectors32 = m_l.total16 ? 0 : m_l.total;
        f.rootCluster = 2;
        if (bootSector) {
            testing_support::WriteFatBootSector(m_disk, m_l.start, f);
            if (m_l.fat32) {
                testing_support::WriteFatBootSector(m_disk, m_l.start + 6, f);
            }
        }
        for (std::uint32_t i = 0; i < m_l.fats; ++i) {
            const std::uint64_t at = m_l.firstFat() + std::uint64_t{i} * m_l.spf;
            if (m_l.fat32) {
                m_disk.put32(at, 0, 0x0FFFFFF8);
                m_disk.put32(at, 4, 0x0FFFFFFF);
            } else {
                m_disk.put16(at, 0, 0xFFF8);
                m_disk.put16(at, 2, 0xFFFF);
            }
        }
        if (m_l.fat32) {
            endChain(2);
        }
        return *this;
    }

    // A folder at cluster `own` under `parent` (0: the root), named `name` in its parent.
    VolumeWriter& folder(std::uint32_t own, std::uint32_t parent, std::string_view name) {
        const std::uint64_t at = m_l.clusterSector(own);
        // "." names the folder's own cluster and ".." its parent (0 for the root). Both carry the
        // directory attribute 0x10. endChain then marks the folder as one cluster long.
        entry(at, 0, ".          ", 0x10, own, 0);
        entry(at, 1, "..         ", 0x10, parent, 0);
        endChain(own);
        add(parent, name, 0x10, own, 0);
        return *this;
    }

    // Only the entry and a one-cluster chain are written; the file's data sectors stay untouched.
    VolumeWriter& file(std::uint32_t parent, std::string_view name, std::uint32_t cluster,
                       std::uint32_t size) {
        add(parent, name, 0x20, cluster, size);
        endChain(cluster);
        return *this;
    }

private:
    // Writes a 32-byte directory entry into slot `slot` of sector `lba`: the 11-byte name at 0,
    // the attribute at 11, the cluster's high 16 bits at 20, its low 16 bits at 26, and the size
    // at 28. For example, cluster 0x12345 stores 0x0001 at 20 and 0x2345 at 26.
    void entry(std::uint64_t lba, std::size_t slot, std::string_view name, std::uint8_t attr,
               std::uint32_t cluster, std::uint32_t size) {
        m_disk.putText(lba, slot * 32, name);
        m_disk.put8(lba, slot * 32 + 11, attr);
        m_disk.put16(lba, slot * 32 + 20, static_cast<std::uint16_t>(cluster >> 16));
        m_disk.put16(lba, slot * 32 + 26, static_cast<std::uint16_t>(cluster));
        m_disk.put32(lba, slot * 32 + 28, size);
    }

    // Keeps a running count of entries per parent in m_used. A subfolder's entries start at slot
    // 2, after "." and "..", while the root's start at slot 0. With 16 entries per sector, slot 17
    // lands in the parent's second sector at slot 1.
    void add(std::uint32_t parent, std::string_view name, std::uint8_t attr, std::uint32_t cluster,
             std::uint32_t size) {
        std::size_t& used = m_used[parent];
        const std::size_t slot = used + (parent == 0 ? 0 : 2);
        ++used;
        const std::uint64_t first =
            parent == 0 ? m_l.rootEntriesSector() : m_l.clusterSector(parent);
        entry(first + slot / 16, slot % 16, name, attr, cluster, size);
    }

    // Writes an end-of-chain value into every FAT copy. FAT32 entries take 4 bytes (128 per
    // sector) and FAT16 entries take 2 (256 per sector). For example, FAT16 cluster 300 goes to
    // sector firstFat+1 at offset 88.
    void endChain(std::uint32_t cluster) {
        for (std::uint32_t i = 0; i < m_l.fats; ++i) {
            const std::uint64_t fat = m_l.firstFat() + std::uint64_t{i} * m_l.spf;
            if (m_l.fat32) {
                m_disk.put32(fat + cluster / 128, (cluster % 128) * 4, 0x0FFFFFFF);
            } else {
                m_disk.put16(fat + cluster / 256, (cluster % 256) * 2, 0xFFFF);
            }
        }
    }

    SparseDisk& m_disk;
    Layout m_l;
    // Counts the entries added under each parent cluster; key 0 is the root.
    std::map<std::uint32_t, std::size_t> m_used;
};

// Two folders and a file on each volume: A (cluster 3) under the root holding B (4), and a
// file in the root (cluster 5).
void Populate(VolumeWriter& v) {
    // Every volume built this way uses clusters 3, 4 and 5. Two volumes on one disk therefore
    // share cluster numbers and can be told apart only by where their clusters lie.
    v.folder(3, 0, "A          ").folder(4, 3, "B          ").file(0, "FILE    TXT", 5, 100);
}

// A volume as the listings below compare it: how it was found, the boot sector, the cluster
// size, cluster 0, the FATs and the end.
std::string Describe(const FatDeepVolume& v) {
    // Puts the source, type, boot sector, geometry and end into one string, so a found volume
    // equals an expected one only when all of these agree.
    const auto& p = v.volume.params;
    return std::string(DeepVolumeSourceText(v.source)) + " " +
           (v.volume.fat32 ? "FAT32" : "FAT16") + " boot=" + std::to_string(v.bootSector) +
           " spc=" + std::to_string(p.sectorsPerCluster) +
           " c0=" + std::to_string(p.cluster0Sector) + " fats=" + std::to_string(p.firstFatSector) +
           "," + std::to_string(p.secondFatSector) +
           " end=" + std::to_string(v.volume.partitionEnd);
}

std::string Expect(const char* how, const Layout& l, std::uint64_t boot, std::uint64_t end) {
    FatDeepVolume v;
    // Any `how` other than "pair" is taken as a boot-sector find.
    v.source = std::string_view(how) == "pair" ? DeepVolumeSource::Pair : DeepVolumeSource::Boot;
    v.bootSector = boot;
    v.volume.fat32 = l.fat32;
    v.volume.partitionEnd = end;
    v.volume.params.sectorsPerCluster = l.spc;
    v.volume.params.cluster0Sector = l.cluster0();
    v.volume.params.firstFatSector = l.firstFat();
    // With a single FAT, the second FAT sector equals the first, as the oneFat case expects.
    v.volume.params.secondFatSector = l.fats > 1 ? l.firstFat() + l.spf : l.firstFat();
    return Describe(v);
}

// Every folder and file of the results: "D path@volume" / "F path@volume", deleted marked "*".
std::set<std::string> Paths(results::ResultsTree& tree, disk::SectorReader& disk,
                            const std::vector<FatDeepVolume>& volumes) {
    std::set<std::string> out;
    // A depth-first walk with an explicit stack that carries each item's path. A folder's volume
    // comes from the tree folder's furtherValue and a file's from its row. The expected sets built
    // by Populated key both by the volume's cluster-0 sector.
    std::vector<std::pair<results::TreeItem, std::string>> stack{{tree.root(), ""}};
    while (!stack.empty()) {
        auto [item, path] = stack.back();
        stack.pop_back();
        // Lists the folder through the found volumes so each row is read from its own volume.
        for (const auto& row : ListDeepFatFolder(tree, item, disk, volumes).rows) {
            const std::string child = path + "/" + row.name;
            const std::uint64_t volume =
                row.isFolder ? tree.folder(row.treeItem)->furtherValue : row.volume;
            out.insert(std::string(row.isFolder ? "D" : "F") + (row.deleted ? "*" : " ") + child +
                       "@" + std::to_string(volume));
            if (row.isFolder) {
                stack.push_back({row.treeItem, child});
            }
        }
    }
    return out;
}

// Adds Populate's three entries, keyed by l's cluster-0 sector, to `more`; nesting two calls
// merges two volumes' sets. The space after "D" or "F" is the not-deleted marker.
std::set<std::string> Populated(const Layout& l, std::set<std::string> more = {}) {
    const std::string at = "@" + std::to_string(l.cluster0());
    more.insert({"D /A" + at, "D /A/B" + at, "F /FILE.TXT" + at});
    return more;
}

// One search scenario: the device size, a writer that fills the disk, the search range, the
// expected Describe texts in the order found, and the expected paths.
struct Case {
    const char* name;
    std::uint64_t diskSectors;
    std::function<void(SparseDisk&)> write;
    std::uint64_t start, end;
    bool fat32;  // the file system chosen for volumes known from folders only
    std::vector<std::string> volumes;
    std::set<std::string> paths;  // "QVK_Miscellaneous" is left out
};

TEST(FatDeepSearch, FindsVolumesByBootSectorsAndFolderPairs) {
    // A volume starting at big lies past 2^32 sectors, so its sector numbers need 64 bits. Its
    // boot sector's count reaches big+1,000,000, beyond both the device and the range
    // big-1000..big+100000.
    const std::uint64_t big = (std::uint64_t{1} << 32) + 5000;
    Layout small16{.start = 63, .spc = 4, .spf = 20, .total = 20000, .total16 = true};
    Layout oneFat{.fat32 = true,
                  .start = 2048,
                  .spc = 1,
                  .reserved = 32,
                  .fats = 1,
                  .spf = 600,
                  .total = 70000};
    Layout large32{
        .fat32 = true, .start = 4096, .spc = 8, .reserved = 32, .spf = 16384, .total = 2'100'000};
    Layout image32{.fat32 = true, .start = 0, .spc = 1, .reserved = 32, .spf = 640, .total = 82000};
    Layout shared16{.start = 100, .spc = 4, .spf = 64, .total = 40000};
    Layout shared32{
        .fat32 = true, .start = 50000, .spc = 1, .reserved = 32, .spf = 600, .total = 80000};
    Layout second32{
        .fat32 = true, .start = 140000, .spc = 2, .reserved = 32, .spf = 300, .total = 80000};
    Layout past32{
        .fat32 = true, .start = big, .spc = 8, .reserved = 32, .spf = 1000, .total = 1'000'000};
    Layout bigRoot16{
        .start = 0, .spc = 16, .reserved = 1, .spf = 200, .rootEntries = 4096, .total = 200000};
    // The data area of a boot sector's volume that ends just where a folder lies.
    Layout edge16{.start = 1000, .spc = 4, .spf = 20, .total = 0};
    // For edge16, the FAT starts at 1004, the root at 1044, data at 1076 and cluster 0 at 1068, so
    // cluster 40 is at 1228. That makes total 228, and the volume ends exactly where EDGE's
    // cluster starts; the case expects EDGE to still be listed under A.
    edge16.total = static_cast<std::uint32_t>(edge16.clusterSector(40) - edge16.start);

    // A volume found by its boot sector ends at start+total. One inferred from a folder pair has
    // boot sector 0 and ends at the end of the search range.
    const std::vector<Case> cases = {
        {"FAT16 under 32 MiB: the count in the 16-bit field",
         30000,
         [&](SparseDisk& d) { Populate(VolumeWriter(d, small16).format()); },
         0,
         30000,
         false,
         {Expect("boot", small16, 63, 63 + 20000)},
         Populated(small16)},
        {"one FAT: cluster 0 follows the FAT count",
         80000,
         [&](SparseDisk& d) { Populate(VolumeWriter(d, oneFat).format()); },
         0,
         80000,
         true,
         {Expect("boot", oneFat, 2048, 2048 + 70000)},
         Populated(oneFat)},
        {"one FAT, boot sectors zeroed",
         80000,
         [&](SparseDisk& d) { Populate(VolumeWriter(d, oneFat).format(false)); },
         0,
         80000,
         true,
         {Expect("pair", oneFat, 0, 80000)},
         Populated(oneFat)},
        {"FAT32 FATs over 30,000 sectors, boot sectors zeroed",
         120000,
         [&](SparseDisk& d) { Populate(VolumeWriter(d, large32).format(false)); },
         0,
         120000,
         true,
         {Expect("pair", large32, 0, 120000)},
         Populated(large32)},
        {"a zeroed FAT32 partition image",
         90000,
         [&](SparseDisk& d) { Populate(VolumeWriter(d, image32).format(false)); },
         0,
         90000,
         true,
         {Expect("pair", image32, 0, 90000)},
         Populated(image32)},
        {"a FAT16 volume at the start with a large root folder, zeroed",
         200000,
         [&](SparseDisk& d) { Populate(VolumeWriter(d, bigRoot16).format(false)); },
         0,
         200000,
         false,
         {Expect("pair", bigRoot16, 0, 200000)},
         Populated(bigRoot16)},
        {"two volumes sharing cluster numbers",
         140000,
         [&](SparseDisk& d) {
             // shared32 at 50000 starts after shared16 ends at 40100, and both use clusters 3 to
             // 5.
             Populate(VolumeWriter(d, shared16).format());
             Populate(VolumeWriter(d, shared32).format());
         },
         0,
         140000,
         true,
         {Expect("boot", shared16, 100, 40100), Expect("boot", shared32, 50000, 130000)},
         Populated(shared16, Populated(shared32))},
        {"two FAT32 volumes with boot sectors and backups zeroed",
         230000,
         [&](SparseDisk& d) {
             // second32 at 140000 follows shared32's end at 130000. Both are inferred from folders
             // alone, so each ends at the range end, 230000.
             Populate(VolumeWriter(d, shared32).format(false));
             Populate(VolumeWriter(d, second32).format(false));
         },
         0,
         230000,
         true,
         {Expect("pair", shared32, 0, 230000), Expect("pair", second32, 0, 230000)},
         Populated(shared32, Populated(second32))},
        {"FAT32 past 2^32 sectors",
         big + 200000,
         [&](SparseDisk& d) { Populate(VolumeWriter(d, past32).format()); },
         big - 1000,
         big + 100000,
         true,
         {Expect("boot", past32, big, big + 1'000'000)},
         Populated(past32)},
        {"FAT32 past 2^32 sectors, boot sector zeroed",
         big + 200000,
         [&](SparseDisk& d) { Populate(VolumeWriter(d, past32).format(false)); },
         big - 1000,
         big + 100000,
         true,
         {Expect("pair", past32, 0, big + 100000)},
         Populated(past32)},
        {"a folder at exactly a boot sector's end",
         30000,
         [&](SparseDisk& d) {
             VolumeWriter v(d, edge16);
             v.format().folder(3, 0, "A          ").folder(40, 3, "EDGE       ");
         },
         0,
         30000,
         false,
         {Expect("boot", edge16, 1000, edge16.clusterSector(40))},
         {"D /A@" + std::to_string(edge16.cluster0()),
          "D /A/EDGE@" + std::to_string(edge16.cluster0())}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SparseDisk disk(c.diskSectors);
        c.write(disk);
        results::ResultsTree tree;
        ScanObserver quiet;
        // A range of start to end, with the file system used for pair-inferred volumes. The 1024
        // matches the sectorsScanned the stop test sees after its first batch.
        FatDeepRequest request{c.start, c.end, c.fat32, 0, 1024};
        const FatDeepOutcome out = RunFatDeepSearch(disk, request, tree, quiet);
        std::vector<std::string> volumes;
        for (const FatDeepVolume& v : out.volumes) {
            volumes.push_back(Describe(v));
        }
        EXPECT_EQ(volumes, c.volumes);
        std::set<std::string> paths = Paths(tree, disk, out.volumes);
        // Each run adds exactly one QVK_Miscellaneous folder at volume 0. Erasing it checks that
        // count and leaves only the expected paths.
        EXPECT_EQ(paths.erase("D /QVK_Miscellaneous@0"), 1u);
        EXPECT_EQ(paths, c.paths);
        EXPECT_EQ(out.end, ScanEnd::Completed);
        EXPECT_EQ(out.unreadable.count, 0u);
    }
}

TEST(FatDeepSearch, UnsoundBootSectorsAndPairsMakeNoVolume) {
    // Boot sectors whose values cannot place anything are no candidates: the volume's folders
    // still pair, so it is found as if its boot sector were gone.
    const Layout l{.start = 200, .spc = 4, .spf = 20, .total = 20000};
    // Offsets 13, 14, 16 and 22 are the standard boot sector fields for sectors per cluster,
    // reserved sectors, FAT count and sectors per FAT; 14 and 22 are 16-bit. A value of 3 is not a
    // power of two.
    const std::vector<std::tuple<const char*, std::size_t, int>> unsound = {
        {"SPC 3", 13, 3},
        {"SPC 0", 13, 0},
        {"no reserved sectors", 14, 0},
        {"no FATs", 16, 0},
        {"no sectors per FAT", 22, 0}};
    for (const auto& [field, offset, value] : unsound) {
        SCOPED_TRACE(field);
        SparseDisk disk(30000);
        VolumeWriter v(disk, l);
        Populate(v.format());
        if (offset == 14 || offset == 22) {
            disk.put16(200, offset, static_cast<std::uint16_t>(value));
        } else {
            disk.put8(200, offset, static_cast<std::uint8_t>(value));
        }
        results::ResultsTree tree;
        ScanObserver quiet;
        const auto out = RunFatDeepSearch(disk, {0, 30000, false, 0, 1024}, tree, quiet);
        // The spoiled boot sector gives no candidate, yet the folder pair still places cluster 0
        // exactly where the layout puts it.
        EXPECT_EQ(out.bootCandidates, 0u);
        ASSERT_EQ(out.volumes.size(), 1u);
        EXPECT_EQ(out.volumes[0].source, DeepVolumeSource::Pair);
        EXPECT_EQ(out.volumes[0].volume.params.cluster0Sector, l.cluster0());
    }

    // Two folders alone, whose sectors and clusters give no cluster size.
    const std::vector<std::pair<const char*, std::uint64_t>> pairs = {
        {"3 sectors per cluster", 1000 + 3 * 4}, {"not a multiple", 1000 + 13}};
    // The folders are at 1000 (cluster 3) and at sectorB (cluster 7). Twelve sectors over four
    // clusters gives 3 per cluster, and 13 does not divide by 4. Both sectors still count as
    // folders, but no volume results, so the tree gets nothing beyond its root.
    for (const auto& [what, sectorB] : pairs) {
        SCOPED_TRACE(what);
        SparseDisk disk(4000);
        const std::vector<std::pair<std::uint64_t, std::uint16_t>> folders = {{1000, 3},
                                                                              {sectorB, 7}};
        for (const auto& [lba, own] : folders) {
            disk.putText(lba, 0, ".          ");
            disk.put8(lba, 11, 0x10);
            disk.put16(lba, 26, own);
            disk.putText(lba, 32, "..         ");
            disk.put8(lba, 43, 0x10);
        }
        results::ResultsTree tree;
        ScanObserver quiet;
        const auto out = RunFatDeepSearch(disk, {0, 4000, false, 0, 1024}, tree, quiet);
        EXPECT_EQ(out.directoryClusters, 2u);
        EXPECT_TRUE(out.volumes.empty());
        EXPECT_EQ(tree.folderRecordCount(), 0u);  // not even "QVK_Miscellaneous"
        EXPECT_EQ(tree.itemCount(), 1u);          // "Root" alone
    }
}

TEST(FatDeepSearch, UnreadableSectorsAndARangePastTheDevice) {
    const Layout l{.start = 100, .spc = 4, .spf = 20, .total = 20000};
    SparseDisk disk(25000);
    VolumeWriter v(disk, l);
    Populate(v.format());
    v.folder(6, 0, "LOST       ");
    // For l, cluster 0 is 168, so cluster 6 is at 192, below 12345; that makes it the first
    // unreadable sector. Because it cannot be read, LOST is missing from the expected paths.
    disk.failAt(l.clusterSector(6));  // the lost folder's first sector
    disk.failAt(12345);               // and one sector of nothing
    results::ResultsTree tree;
    ScanObserver quiet;
    // The range reaches past the end of the device: it is clipped there.
    const auto out = RunFatDeepSearch(disk, {50, 40000, false, 0, 1024}, tree, quiet);
    EXPECT_EQ(out.end, ScanEnd::Completed);
    EXPECT_EQ(out.sectorsScanned, 25000u - 50);
    EXPECT_EQ(out.unreadable.count, 2u);
    EXPECT_EQ(out.unreadable.first, l.clusterSector(6));
    EXPECT_NE(out.unreadable.firstError, "");
    ASSERT_EQ(out.volumes.size(), 1u);
    std::set<std::string> paths = Paths(tree, disk, out.volumes);
    paths.erase("D /QVK_Miscellaneous@0");
    EXPECT_EQ(paths, Populated(l));
}

TEST(FatDeepSearch, AStopEndsTheCollectionAndBuildsOnWhatWasFound) {
    const Layout l{.start = 100, .spc = 4, .spf = 20, .total = 20000};
    SparseDisk disk(25000);
    Populate(VolumeWriter(disk, l).format());
    // A stop during the first batch: the boot sector and folders found so far still make a tree.
    class StopAfterFirstRead final : public disk::SectorReader {
    public:
        StopAfterFirstRead(SparseDisk& inner, std::stop_source& stop)
            : m_inner(inner), m_stop(stop) {}
        // Requests a stop on every read, starting with the first, yet still performs the read, so
        // the first batch's data reaches the search.
        bool read(std::uint64_t lba, std::span<std::byte> buffer, disk::ReadError* error) override {
            m_stop.request_stop();
            return m_inner.read(lba, buffer, error);
        }
        std::uint64_t sectorCount() const override { return m_inner.sectorCount(); }
        const std::string& path() const override { return m_inner.path(); }

    private:
        SparseDisk& m_inner;
        std::stop_source& m_stop;
    };
    std::stop_source source;
    StopAfterFirstRead reader(disk, source);
    results::ResultsTree tree;
    ScanObserver quiet;
    const auto out =
        RunFatDeepSearch(reader, {0, 25000, false, 0, 1024}, tree, quiet, source.get_token());
    EXPECT_EQ(out.end, ScanEnd::Stopped);
    // The one batch of 1024 sectors covers the boot sector at 100 and the folders from cluster 3
    // (sector 180) onward.
    EXPECT_EQ(out.sectorsScanned, 1024u);
    ASSERT_EQ(out.volumes.size(), 1u);
    EXPECT_EQ(out.volumes[0].source, DeepVolumeSource::Boot);
    // Folder A is looked up by its cluster 3 and its volume's cluster-0 sector.
    EXPECT_NE(tree.findKey(3, l.cluster0()), 0u);
}

TEST(FatDeepSearch, AVolumeWithoutFoldersIsConfirmedByItsRootFolder) {
    const Layout l{.start = 100, .spc = 4, .spf = 20, .total = 20000};
    // With one file entry in the root, no volume is confirmed. With two, the volume is found with
    // source Root, even though format() wrote a boot sector.
    for (const int files : {1, 2}) {
        SparseDisk disk(25000);
        VolumeWriter v(disk, l);
        v.format();
        for (int i = 0; i < files; ++i) {
            v.file(0, i == 0 ? "ONE     TXT" : "TWO     TXT", static_cast<std::uint32_t>(3 + i),
                   10);
        }
        results::ResultsTree tree;
        ScanObserver quiet;
        const auto out = RunFatDeepSearch(disk, {0, 25000, false, 0, 1024}, tree, quiet);
        if (files == 1) {
            EXPECT_TRUE(out.volumes.empty());
            continue;
        }
        ASSERT_EQ(out.volumes.size(), 1u);
        EXPECT_EQ(out.volumes[0].source, DeepVolumeSource::Root);
        EXPECT_EQ(Paths(tree, disk, out.volumes),
                  (std::set<std::string>{"D /QVK_Miscellaneous@0",
                                         "F /ONE.TXT@" + std::to_string(l.cluster0()),
                                         "F /TWO.TXT@" + std::to_string(l.cluster0())}));
    }
}

TEST(FatDeepSearch, FilesAreSavedFromTheirOwnVolume) {
    // Two volumes whose root files both start at cluster 5: each row is read where its volume
    // puts cluster 5.
    const Layout a{.start = 100, .spc = 4, .spf = 64, .total = 40000};
    const Layout b{
        .fat32 = true, .start = 50000, .spc = 1, .reserved = 32, .spf = 600, .total = 80000};
    SparseDisk disk(140000);
    Populate(VolumeWriter(disk, a).format());
    Populate(VolumeWriter(disk, b).format());
    results::ResultsTree tree;
    results::FileTable files;
    ScanObserver quiet;
    session::BasicSearchSession s;
    // Sets up the session as after a deep FAT32 search; fatVolumes lets ListFolder and the locator
    // map each row to its volume.
    s.fileSystem = partition::FileSystem::Fat32;
    s.deep = true;
    s.searched = true;
    s.fatVolumes = RunFatDeepSearch(disk, {0, 140000, true, 0, 1024}, tree, quiet).volumes;
    ASSERT_EQ(s.fatVolumes.size(), 2u);
    const auto listing = session::ListFolder(s, disk, tree, files, tree.root());
    const auto locator = session::MakeFileLocator(s, {}, disk, files);
    std::set<std::uint64_t> sectors;
    for (const results::ListRow& row : listing.rows) {
        if (!row.isFolder) {
            // For a, cluster 0 is 256, so cluster 5 is at 276; for b, cluster 0 is 51230, so
            // cluster 5 is at 51235. Both sectors must appear, which shows neither file was read
            // through the other volume.
            const session::LocatedFile data = locator->locate(row);
            ASSERT_TRUE(data.found) << data.whyNotFound;
            ASSERT_FALSE(data.runs.empty());
            sectors.insert(data.runs[0].startSector);
        }
        // The command line prints each row's volume.
        const std::uint64_t volume = session::VolumeStartOfRow(s, tree, row);
        if (row.isFolder) {
            // QVK_Miscellaneous reports volume 0. Other folders report their tree furtherValue and
            // files their row's volume. Any nonzero value must resolve to a found volume.
            EXPECT_EQ(volume, row.name == "QVK_Miscellaneous"
                                  ? 0
                                  : tree.folder(row.treeItem)->furtherValue);
        } else {
            EXPECT_EQ(volume, row.volume);
        }
        EXPECT_TRUE(volume == 0 || VolumeOfFolder(s.fatVolumes, volume) != nullptr);
    }
    EXPECT_EQ(sectors, (std::set<std::uint64_t>{a.clusterSector(5), b.clusterSector(5)}));
    // A row of no volume found is refused with the reason.
    results::ListRow stray;
    // Volume 77 matches no found volume's cluster-0 sector, so locate refuses it.
    stray.self = 5;
    stray.size = 10;
    stray.volume = 77;
    EXPECT_FALSE(locator->locate(stray).found);
}

TEST(FatDeepSearch, VolumeRowsKeepEveryValueAndRefuseUnsoundOnes) {
    const std::uint64_t big = (std::uint64_t{1} << 32) + 5000;
    partition::FatParams p;
    p.sectorsPerFat = 1000;
    p.sectorsPerCluster = 8;
    p.rootStart = 2;
    p.reservedSectors = 32;
    // The first FAT is at big+32, and two FATs of 1000 put data at big+2032. Subtracting two
    // clusters of 8 gives big+2016, which row[6] carries.
    p.cluster0Sector = big + 32 + 2000 - 16;
    p.firstFatSector = big + 32;
    p.secondFatSector = big + 1032;
    p.fatCount = 2;
    p.media = 0xF8;
    FatDeepVolume v;
    v.number = 2;
    v.bootSector = big;
    v.volume = MakeFatVolume(true, big, big + 1'000'000, p, big + 2'000'000);
    const auto row = FatVolumeTableRow(v);
    EXPECT_EQ(row[6], std::to_string(big + 2016));
    EXPECT_EQ(row[10], "FAT32");
    // Parsing with number 2 and the source end gives back a row identical to the original and the
    // same cluster count.
    const auto back = FatVolumeFromTableRow(row, 2, big + 2'000'000);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(FatVolumeTableRow(*back), row);
    EXPECT_EQ(back->volume.clusterCount, v.volume.clusterCount);
    // A source that ends early clips the volume.
    EXPECT_EQ(FatVolumeFromTableRow(row, 2, big + 500'000)->volume.endSector, big + 500'000);
    const std::vector<std::pair<std::size_t, const char*>> unsound = {
        {2, "3"}, {10, "NTFS"}, {6, "x"}, {9, "0"}, {1, "0"}};
    for (const auto& [column, text] : unsound) {
        auto bad = row;
        bad[column] = text;
        EXPECT_FALSE(FatVolumeFromTableRow(bad, 2, big + 2'000'000).has_value())
            << column << " " << text;
    }
    // A volume inferred from its folders (no reserved sectors known) starts at its first FAT;
    // one whose boot sector is sector 0 is still a boot sector's.
    FatDeepVolume inferred = v;
    // The inferred volume starts at its first FAT, and the round trip must keep both that start
    // and its Pair source.
    inferred.bootSector = 0;
    inferred.source = DeepVolumeSource::Pair;
    partition::FatParams noReserved = p;
    noReserved.reservedSectors = 0;
    inferred.volume =
        MakeFatVolume(true, p.firstFatSector, big + 1'000'000, noReserved, big + 2'000'000);
    FatDeepVolume atZero;
    atZero.number = 1;
    partition::FatParams zero = p;
    zero.firstFatSector = 32;
    zero.secondFatSector = 1032;
    zero.cluster0Sector = 2016;
    // The same geometry as p, moved so the volume starts at sector 0: FATs at 32 and 1032, cluster
    // 0 at 2016.
    atZero.volume = MakeFatVolume(true, 0, 1'000'000, zero, 2'000'000);
    for (const FatDeepVolume& one : {inferred, atZero}) {
        const auto reloaded = FatVolumeFromTableRow(FatVolumeTableRow(one), 2, big + 2'000'000);
        ASSERT_TRUE(reloaded.has_value());
        EXPECT_EQ(reloaded->source, one.source);
        EXPECT_EQ(reloaded->volume.startSector, one.volume.startSector);
        EXPECT_EQ(FatVolumeTableRow(*reloaded), FatVolumeTableRow(one));
    }
    const std::vector<FatDeepVolume> volumes{v};
    // VolumeOfFolder matches by cluster-0 sector, and 0 matches no volume.
    EXPECT_EQ(VolumeOfFolder(volumes, p.cluster0Sector), &volumes[0]);
    EXPECT_EQ(VolumeOfFolder(volumes, 0), nullptr);
}

TEST(FindFatGeometry, AStaleFirstFolderIsPassedOver) {
    // A stale copy of a moved folder comes first on disk: its "." names cluster 9 though it lies
    // where cluster 3 would. The next two folders give the geometry.
    SparseDisk disk(4000);
    const std::uint64_t start = 100;
    // Puts a FAT16 media marker at the first FAT, four sectors after start.
    disk.put16(start + 4, 0, 0xFFF8);
    const auto folderStart = [&](std::uint64_t lba, std::uint16_t own) {
        disk.putText(lba, 0, ".          ");
        disk.put8(lba, 11, 0x10);
        disk.put16(lba, 26, own);
        disk.putText(lba, 32, "..         ");
        disk.put8(lba, 43, 0x10);
    };
    // With cluster 0 at 976 and 8 sectors per cluster, the folders lie at 1000 (stale, claiming
    // 9), 1016 (5) and 1024 (6). The pair 5 and 6 gives 8 sectors per cluster and 1016-40 = 976.
    // Pairing the stale folder with cluster 5 gives 16 sectors over -4 clusters.
    const std::uint64_t cluster0 = 976;
    folderStart(cluster0 + 3 * 8, 9);
    folderStart(cluster0 + 5 * 8, 5);
    folderStart(cluster0 + 6 * 8, 6);
    ScanObserver quiet;
    const auto p = FindFatGeometry(disk, start, 4000, false, quiet);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->sectorsPerCluster, 8u);
    EXPECT_EQ(p->cluster0Sector, cluster0);
}

TEST(GeometryOfPair, SignedArithmetic) {
    // Cluster 0 before sector 0: a FAT16 volume at the start of a disk with large clusters.
    // (One reserved sector, two FATs of 8, a root folder of 32: the data area at 49.)
    const auto p = GeometryOfPair(113, 3, 177, 4);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->sectorsPerCluster, 64u);
    EXPECT_EQ(p->cluster0Sector, -79);
    EXPECT_EQ(p->dataStart(), 49);
    // The later folder on disk with the lower cluster: the same geometry.
    EXPECT_EQ(GeometryOfPair(177, 4, 113, 3)->cluster0Sector, -79);
    EXPECT_FALSE(GeometryOfPair(1000, 3, 1012, 7).has_value());  // 3 sectors per cluster
    EXPECT_FALSE(GeometryOfPair(1000, 3, 1013, 7).has_value());  // not a multiple
    // 64 sectors per cluster puts cluster 0 at 60-192 = -132 and data at -4.
    EXPECT_FALSE(GeometryOfPair(60, 3, 124, 4).has_value());     // data before sector 0
    // Sixteen sectors over two clusters gives 8 per cluster, but a folder cannot own cluster 1.
    EXPECT_FALSE(GeometryOfPair(1000, 1, 1016, 3).has_value());  // cluster 1 is no folder's
}

}  // namespace
}  // namespace engine::fat
