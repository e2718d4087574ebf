/*
 * Builds disk images with MBR entries, chains of extended boot records, GPT arrays and bare boot
 * sectors, then checks what ListDiskPartitions returns. The checks cover each entry's label, start
 * and end and its index order, the errors list, the cap of 26 entries and the dynamicDisk and
 * tableUnreadable flags. For MBR entries the label's file system comes from the boot sector when
 * it can be read, and from the type byte otherwise. Cases also cover 4096-byte sectors, positions
 * past sector 2^32 and record chains that loop.
 */
#include "partition/partition_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/sparse_disk.h"

namespace {

using engine::partition::ListDiskPartitions;
using testing_support::FatBootFields;
using testing_support::GptPart;
using testing_support::NtfsBootFields;
using testing_support::SparseDisk;
using testing_support::WriteBootSignature;
using testing_support::WriteFatBootSector;
using testing_support::WriteGpt;
using testing_support::WriteMbrEntry;
using testing_support::WriteNtfsBootSector;

// 976773168 sectors of 512 bytes is about 500 GB. k4TiB is 2^33 sectors, 4 TiB, so positions past
// 2^32 fit on the disk.
constexpr std::uint64_t k500GB = 976773168;
constexpr std::uint64_t k4TiB = 1ull << 33;

// The compared part of a listed entry; defaulted equality and the printer below let EXPECT_EQ
// compare and show whole listings.
struct Listed {
    std::string label;
    std::uint64_t start;
    std::uint64_t end;
    bool operator==(const Listed&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Listed& p) {
    return os << '{' << p.label << ", " << p.start << ", " << p.end << '}';
}

// FAT16 fields with 512 root entries and 200 sectors per FAT. No count is set here, so callers set
// totalSectors16 or totalSectors32 themselves.
FatBootFields Fat16() {
    FatBootFields s;
    s.fat32 = false;
    s.rootEntries = 512;
    s.sectorsPerFat = 200;
    return s;
}

// Extended boot record at `lba`: a logical partition `first` sectors in, and a link to the
// next record `link` sectors after the extended base (0: none).
void WriteEbr(SparseDisk& d, std::uint64_t lba, std::uint8_t type, std::uint32_t first,
              std::uint32_t count, std::uint32_t link) {
    // Slot 0 holds the logical partition, with `first` counted from this record's own sector: the
    // record at 200000 with first 2048 gives a partition at 202048.
    WriteMbrEntry(d, lba, 0, type, first, count);
    if (link != 0) {
        // Slot 1, type 0x05, points to the next record, counted from the extended base: link
        // 100000 from base 200000 reaches the record at 300000.
        WriteMbrEntry(d, lba, 1, 0x05, link, 100000);
    }
}

TEST(ListDiskPartitions, TablesAsTheyAreFoundOnDisks) {
    // Each row builds a disk of the given sector size and states the expected listing. MBR ends
    // are start plus count, e.g. 0xFFFF0000 + 0x20000 = 0x100010000, which needs 64 bits. GPT ends
    // are the last LBA itself.
    const struct {
        const char* why;
        std::uint64_t diskSectors;
        std::uint32_t bytesPerSector;
        std::function<void(SparseDisk&)> build;
        std::vector<Listed> want;
    } rows[] = {
        {"type 0x07 at 2048 on a 500 GB disk, boot sector without a text",
         k500GB,
         512,
         [](SparseDisk& d) { WriteMbrEntry(d, 0, 0, 0x07, 2048, 976771072); },
         {{"Partition - 1 ( NTFS )", 2048, 2048 + 976771072ull}}},
        {"boot sector texts come before the type byte",
         k500GB,
         512,
         [](SparseDisk& d) {
             // The entry says 0x07, but the FAT32 boot sector at 2048 decides the label.
             WriteMbrEntry(d, 0, 0, 0x07, 2048, 500000);
             WriteFatBootSector(d, 2048, FatBootFields{});
         },
         {{"Partition - 1 ( FAT32 )", 2048, 502048}}},
        {"primary, then an extended 0x0F with two logical FAT32",
         k500GB,
         512,
         [](SparseDisk& d) {
             // The extended partition (0x0F) is not listed itself; its two logical partitions take
             // numbers 2 and 3 after the primary.
             WriteMbrEntry(d, 0, 0, 0x07, 2048, 100000);
             WriteMbrEntry(d, 0, 1, 0x0F, 200000, 300000);
             WriteEbr(d, 200000, 0x0C, 2048, 50000, 100000);
             WriteFatBootSector(d, 202048, FatBootFields{});
             WriteEbr(d, 300000, 0x0B, 2048, 40000, 0);
         },
         {{"Partition - 1 ( NTFS )", 2048, 102048},
          {"Partition - 2 ( FAT32 )", 202048, 252048},
          {"Partition - 3 ( FAT32 )", 302048, 342048}}},
        {"a 0x83 entry is skipped without using a number",
         k500GB,
         512,
         [](SparseDisk& d) {
             WriteMbrEntry(d, 0, 0, 0x83, 2048, 90000);
             WriteMbrEntry(d, 0, 1, 0x06, 100000, 90000);
         },
         {{"Partition - 1 ( FAT16 )", 100000, 190000}}},
        {"GPT: Microsoft Reserved skipped, NTFS ends at its last LBA",
         k500GB,
         512,
         [](SparseDisk& d) {
             // The reserved entry takes no number, and the data entry ends at its last LBA,
             // 976771071, not one past it.
             WriteGpt(d, {{testing_support::kMicrosoftReservedType, 34, 32801},
                          {testing_support::kBasicDataType, 32802, 976771071}});
             WriteNtfsBootSector(d, 32802, NtfsBootFields{});
         },
         {{"Partition - 1 ( NTFS )", 32802, 976771071}}},
        {"GPT: a deleted middle slot does not hide the partition after it",
         k500GB,
         512,
         [](SparseDisk& d) {
             WriteGpt(d, {{testing_support::kBasicDataType, 2048, 99999},
                          {testing_support::kEmptyType, 0, 0},
                          {testing_support::kBasicDataType, 200000, 299999}});
             WriteNtfsBootSector(d, 2048, NtfsBootFields{});
             WriteFatBootSector(d, 200000, FatBootFields{});
         },
         {{"Partition - 1 ( NTFS )", 2048, 99999}, {"Partition - 2 ( FAT32 )", 200000, 299999}}},
        {"GPT: entries past the fourth sector of the array are read",
         k500GB,
         512,
         [](SparseDisk& d) {
             // At 128 bytes per GPT entry, four fit in a 512-byte sector, so entry 37 sits in the
             // tenth sector of the array.
             std::vector<GptPart> parts(40, GptPart{testing_support::kEmptyType, 0, 0});
             parts[37] = {testing_support::kBasicDataType, 4096, 8191};
             WriteGpt(d, parts);
             WriteNtfsBootSector(d, 4096, NtfsBootFields{});
         },
         {{"Partition - 1 ( NTFS )", 4096, 8191}}},
        {"GPT beyond 2 TiB: an NTFS boot sector past sector 2^32",
         k4TiB,
         512,
         [](SparseDisk& d) {
             WriteGpt(d, {{testing_support::kBasicDataType, (1ull << 32) + 2048, k4TiB - 34}});
             WriteNtfsBootSector(d, (1ull << 32) + 2048, NtfsBootFields{});
         },
         {{"Partition - 1 ( NTFS )", (1ull << 32) + 2048, k4TiB - 34}}},
        {"MBR entry whose end lies beyond 2^32 sectors",
         k4TiB,
         512,
         [](SparseDisk& d) { WriteMbrEntry(d, 0, 0, 0x07, 0xFFFF0000u, 0x20000); },
         {{"Partition - 1 ( NTFS )", 0xFFFF0000ull, 0x100010000ull}}},
        {"byte 511 is not 0xAA",
         k500GB,
         512,
         [](SparseDisk& d) {
             WriteMbrEntry(d, 0, 0, 0x07, 2048, 100000);
             // Clearing byte 511 breaks the 0x55 0xAA signature, so the MBR is not taken and
             // nothing is listed.
             d.put8(0, 511, 0x00);
         },
         {}},
        {"20,000-sector disk with an entry at 63",
         20000,
         512,
         [](SparseDisk& d) { WriteMbrEntry(d, 0, 0, 0x06, 63, 19937); },
         {}},
        {"an entry too near the end stops the later ones too",
         k500GB,
         512,
         [](SparseDisk& d) {
             // Slot 1 starts 100 sectors before the disk's end. The listing stops there, so slot 2
             // at 300000 is dropped even though it is well inside the disk.
             WriteMbrEntry(d, 0, 0, 0x07, 2048, 100000);
             WriteMbrEntry(d, 0, 1, 0x07, static_cast<std::uint32_t>(k500GB - 100), 100);
             WriteMbrEntry(d, 0, 2, 0x07, 300000, 100000);
         },
         {{"Partition - 1 ( NTFS )", 2048, 102048}}},
        {"extended record that links to itself",
         k500GB,
         512,
         [](SparseDisk& d) {
             WriteMbrEntry(d, 0, 0, 0x05, 100000, 300000);
             WriteEbr(d, 100000, 0x06, 63, 1000, 0);
             // Link 0 from the extended base 100000 points the record back to itself. The listing
             // still ends, with its one logical partition.
             WriteMbrEntry(d, 100000, 1, 0x05, 0, 300000);
         },
         {{"Partition - 1 ( FAT16 )", 100063, 101063}}},
        {"two extended records that link to each other",
         k500GB,
         512,
         [](SparseDisk& d) {
             WriteMbrEntry(d, 0, 0, 0x0F, 100000, 300000);
             // The link 50000 reaches the record at 150000, whose slot 1 links back to 100000.
             // Each logical partition is listed once.
             WriteEbr(d, 100000, 0x06, 63, 1000, 50000);
             WriteEbr(d, 150000, 0x0B, 63, 1000, 0);
             WriteMbrEntry(d, 150000, 1, 0x05, 0, 300000);
         },
         {{"Partition - 1 ( FAT16 )", 100063, 101063},
          {"Partition - 2 ( FAT32 )", 150063, 151063}}},
        {"partition image: a FAT16 boot sector at sector 0, 16-bit count",
         10000,
         512,
         [](SparseDisk& d) {
             // With no table, a FAT16 boot sector at sector 0 makes the disk one volume, ending at
             // its 16-bit count 8000.
             FatBootFields s = Fat16();
             s.totalSectors16 = 8000;
             s.totalSectors32 = 0;
             WriteFatBootSector(d, 0, s);
         },
         {{"Partition - 1 ( FAT16 )", 0, 8000}}},
        {"partition image: NTFS at sector 0",
         10000,
         512,
         [](SparseDisk& d) {
             // The NTFS image ends at its count, 9999. In the next row the default FAT32 count
             // exceeds the disk and is clipped to 10000.
             NtfsBootFields s;
             s.totalSectors = 9999;
             WriteNtfsBootSector(d, 0, s);
         },
         {{"Partition - 1 ( NTFS )", 0, 9999}}},
        {"partition image: a FAT32 volume larger than the disk is clipped",
         10000,
         512,
         [](SparseDisk& d) { WriteFatBootSector(d, 0, FatBootFields{}); },
         {{"Partition - 1 ( FAT32 )", 0, 10000}}},
        {"4096-byte sectors: MBR positions count 4096-byte units",
         k500GB,
         4096,
         [](SparseDisk& d) { WriteMbrEntry(d, 0, 0, 0x07, 256, 1000); },
         {{"Partition - 1 ( NTFS )", 2048, 10048}}},
        {"4096-byte sectors: GPT header, entries and positions",
         k500GB,
         4096,
         [](SparseDisk& d) {
             // With 4096-byte sectors, positions scale by 8: LBA 256 becomes 2048 and last LBA
             // 1279 becomes (1279 + 1) · 8 − 1 = 10239. In the MBR row above, 256 with count 1000
             // gives 2048 to 2048 + 8000 = 10048.
             WriteGpt(d, {{testing_support::kBasicDataType, 256, 1279}}, 4096);
             WriteNtfsBootSector(d, 2048, NtfsBootFields{});
         },
         {{"Partition - 1 ( NTFS )", 2048, 10239}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        SparseDisk disk(r.diskSectors);
        r.build(disk);
        const auto listing = ListDiskPartitions(disk, 0, r.diskSectors, r.bytesPerSector);
        std::vector<Listed> got;
        for (const auto& e : listing.table.entries) {
            got.push_back({e.label, e.startSector, e.endSector});
            // Indices run 0, 1, 2 and so on in listing order.
            EXPECT_EQ(e.index + 1, got.size());
        }
        EXPECT_EQ(got, r.want);
        // GoogleTest evaluates the streamed message only on failure, so front() is reached only
        // when errors is non-empty.
        EXPECT_TRUE(listing.errors.empty()) << listing.errors.front();
    }
}

TEST(ListDiskPartitions, RecordsNoMoreThan26Partitions) {
    SparseDisk disk(k500GB);
    // One primary FAT16, then 30 logical FAT32 records at 100000 + 10000 · i, each linking 10000 ·
    // (i + 1) past the base to the next record.
    WriteMbrEntry(disk, 0, 0, 0x06, 2048, 1000);
    WriteMbrEntry(disk, 0, 1, 0x0F, 100000, 10000000);
    for (std::uint32_t i = 0; i < 30; ++i) {
        WriteEbr(disk, 100000 + 10000ull * i, 0x0C, 63, 1000, i == 29 ? 0 : 10000 * (i + 1));
    }
    const auto listing = ListDiskPartitions(disk, 0, k500GB);
    ASSERT_EQ(listing.table.count(), 26u);
    EXPECT_EQ(listing.table.entries.front().label, "Partition - 1 ( FAT16 )");
    EXPECT_EQ(listing.table.entries.back().label, "Partition - 26 ( FAT32 )");
    // Only 25 logical partitions fit after the primary, so the last listed is the one in record i
    // = 24, at 100000 + 240000 + 63.
    EXPECT_EQ(listing.table.entries.back().startSector, 100000 + 10000ull * 24 + 63);
    ASSERT_NE(listing.table.findByLabel("Partition - 26 ( FAT32 )"), nullptr);
    EXPECT_EQ(listing.table.findByLabel("Partition - 27 ( FAT32 )"), nullptr);
}

TEST(ListDiskPartitions, UnreadableSectorsAreReportedWithTheirSector) {
    {
        SparseDisk disk(k500GB, "/dev/bad");
        // With sector 0 unreadable, no entries are listed and a single error names the partition
        // table and sector 0.
        disk.failAt(0);
        const auto listing = ListDiskPartitions(disk, 0, k500GB);
        EXPECT_EQ(listing.table.count(), 0u);
        ASSERT_EQ(listing.errors.size(), 1u);
        EXPECT_NE(listing.errors[0].find("partition table"), std::string::npos);
        EXPECT_NE(listing.errors[0].find("sector 0"), std::string::npos);
    }
    {
        // An unreadable boot sector leaves the type byte to name the file system.
        SparseDisk disk(k500GB);
        WriteMbrEntry(disk, 0, 0, 0x07, 2048, 1000);
        disk.failAt(2048);
        const auto listing = ListDiskPartitions(disk, 0, k500GB);
        ASSERT_EQ(listing.table.count(), 1u);
        EXPECT_EQ(listing.table.entries[0].label, "Partition - 1 ( NTFS )");
        ASSERT_EQ(listing.errors.size(), 1u);
        // The failed boot-sector read is reported with its sector, 2048, while the entry is still
        // listed.
        EXPECT_NE(listing.errors[0].find("2048"), std::string::npos);
    }
}

TEST(ListDiskPartitions, TellsADynamicDiskByAnyEntryOfItsTypes) {
    // The stored form of AF9B60A0-1431-4F62-BC68-3311714A69AD.
    constexpr testing_support::Guid kDynamicDataType = {0xA0, 0x60, 0x9B, 0xAF, 0x31, 0x14,
                                                        0x62, 0x4F, 0xBC, 0x68, 0x33, 0x11,
                                                        0x71, 0x4A, 0x69, 0xAD};
    // The cases show that type 0x42 counts in any MBR slot, even one past an entry that ends the
    // listing, and in an extended record. A GPT entry of the dynamic type counts even after 26
    // entries have filled the table. An unreadable table sets tableUnreadable and leaves
    // dynamicDisk false.
    const struct {
        const char* why;
        std::function<void(SparseDisk&)> write;
        bool dynamic;
        bool unreadable;
    } cases[] = {
        {"basic MBR disk", [](SparseDisk& d) { WriteMbrEntry(d, 0, 0, 0x07, 2048, 204800); }, false,
         false},
        {"MBR type 0x42 beside an NTFS entry",
         [](SparseDisk& d) {
             WriteMbrEntry(d, 0, 0, 0x07, 2048, 204800);
             WriteMbrEntry(d, 0, 1, 0x42, 206848, 204800);
         },
         true, false},
        {"0x42 in a slot past an entry that ends the listing",
         [](SparseDisk& d) {
             WriteMbrEntry(d, 0, 0, 0x07, static_cast<std::uint32_t>(k500GB - 100), 50);
             WriteMbrEntry(d, 0, 1, 0x42, 2048, 1000);
         },
         true, false},
        {"0x42 in an extended boot record",
         [](SparseDisk& d) {
             WriteMbrEntry(d, 0, 0, 0x0F, 100000, 1000000);
             WriteEbr(d, 100000, 0x42, 63, 1000, 0);
         },
         true, false},
        {"GPT entry of the dynamic data type after 26 recorded partitions",
         [](SparseDisk& d) {
             std::vector<GptPart> parts;
             for (std::uint64_t i = 0; i < 26; ++i) {
                 parts.push_back(
                     {testing_support::kBasicDataType, 2048 + i * 4096, 2048 + i * 4096 + 4095});
             }
             parts.push_back({kDynamicDataType, 200000, 299999});
             WriteGpt(d, parts);
             for (const auto& p : parts) {
                 WriteNtfsBootSector(d, p.firstLba, NtfsBootFields{});
             }
         },
         true, false},
        {"GPT of basic data partitions",
         [](SparseDisk& d) {
             WriteGpt(d, {{testing_support::kBasicDataType, 2048, 99999}});
         },
         false, false},
        {"table sector unreadable", [](SparseDisk& d) { d.failAt(0); }, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh disk per case keeps one case's sectors and failures out of the next.
        SparseDisk disk(k500GB);
        c.write(disk);
        const auto listing = ListDiskPartitions(disk, 0, k500GB);
        EXPECT_EQ(listing.dynamicDisk, c.dynamic);
        EXPECT_EQ(listing.tableUnreadable, c.unreadable);
    }
}

}  // namespace
