/*
 * Tests how the $MFT's own layout is found and used. LoadMftRunList reads record 0 at the
 * geometry's $MFT sector and follows its attribute list into extension records. It falls back to
 * the $MFTMirr copy when record 0 fails, and explains in its error text a run list that is empty
 * or cut at the source's end. CollectListedRecords turns attribute list entries into record
 * numbers, and ReadMftRecord maps a record number through the run list even where a record spans
 * two runs. Images are read through MemoryReader or FailingReader, which fails chosen sectors.
 */
#include "ntfs/mft_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ntfs/mft_record.h"
#include "support/mft_builder.h"

namespace engine::ntfs {
namespace {

using testing_support::MftImage;
using B = testing_support::MftRecordBuilder;

// The third field is the sector where record 0 is looked for; the mirror test changes it and sets
// the mirror sector apart.
NtfsGeometry GeometryOf(const MftImage& image) {
    return {image.partitionStart, 8, image.mftSector(), 2};
}

TEST(LoadMftRunList, FollowsExtentsListedInRecordZero) {
    // The $MFT in three pieces: the first two described in record 0, the third in extension
    // record 20, which lies inside the second piece.
    MftImage image(8192, 64, 10, 4);
    // Run offsets count from the previous run: cluster 10, then 10 + 90 = 100, while the
    // extension's list starts afresh at cluster 500. At 8 sectors per cluster past sector 64,
    // these give sectors 144, 864 and 4064.
    const auto firstPart = B::Runs({B::Run(4, 10), B::Run(4, 90)});
    const auto thirdPart = B::Runs({B::Run(2, 500)});
    image.put(
        0, B(1, 1)
               .attributeList({{0x10, B::Ref(0, 1)}, {0x80, B::Ref(0, 1)}, {0x80, B::Ref(20, 4)}})
               .nonResident(0x80, 40960, firstPart)
               .build());
    // The first piece holds 4 clusters, 32 sectors, records 0 to 15, so record 20 sits 8 sectors
    // into the second piece, at sector 872. Its $DATA extent starts at cluster 8 of the $MFT,
    // after the 4 + 4 clusters record 0 describes.
    image.putAt(64 + 100 * 8 + 8, B(1, 4)
                                      .baseRecord(B::Ref(0, 1))
                                      .nonResident(0x80, 0, thirdPart, u"", 8)
                                      .build());  // record 20 = 4 records into the 2nd piece
    disk::MemoryReader reader(image.bytes);
    const MftLoad load = LoadMftRunList(reader, GeometryOf(image));
    EXPECT_EQ(load.error, "");
    ASSERT_EQ(load.runs.size(), 3u);
    EXPECT_EQ(load.runs[0].startSector, 64u + 80);
    EXPECT_EQ(load.runs[1].startSector, 64u + 800);
    EXPECT_EQ(load.runs[2].startSector, 64u + 4000);
    // 4 + 4 + 2 clusters of 8 sectors make 80.
    EXPECT_EQ(TotalSectors(load.runs), 80u);
}

// A memory image whose chosen sectors fail to read, as bad sectors would.
class FailingReader final : public disk::SectorReader {
public:
    explicit FailingReader(std::vector<std::byte> bytes) : m_inner(std::move(bytes)) {}
    // Fails the whole read, reporting code 5 and the bad sector, when any bad sector falls inside
    // the requested range; otherwise it reads from the memory image.
    bool read(std::uint64_t lba, std::span<std::byte> buffer, disk::ReadError* error) override {
        for (const std::uint64_t bad : badSectors) {
            // The range covers buffer.size() / 512 sectors: a 1024-byte read at sector 144 covers
            // 144 and 145.
            if (bad >= lba && bad < lba + buffer.size() / 512) {
                if (error != nullptr) {
                    *error = {5, bad, "bad sector " + std::to_string(bad)};
                }
                return false;
            }
        }
        return m_inner.read(lba, buffer, error);
    }
    std::uint64_t sectorCount() const override { return m_inner.sectorCount(); }
    const std::string& path() const override { return m_inner.path(); }

    std::vector<std::uint64_t> badSectors;

private:
    disk::MemoryReader m_inner;
};

TEST(LoadMftRunList, SaysWhyTheRunListIsEmptyOrShort) {
    // The $MFT of 8 clusters at cluster 10 of a volume at sector 64 (sectors 144 to 207); the
    // source ends at sector 4095.
    const auto tooLong = [](std::uint64_t clusters, std::int64_t delta) {
        // Run(4, 10) gives 32 sectors from sector 144, and the second run's delta adds to cluster
        // 10. A delta of 1000 gives cluster 1010 at sector 8144, so 400 clusters end at 11343. A
        // delta of 490 gives sector 4064, so 10 clusters end at 4143, and only 4064 to 4095, 32
        // sectors, lie within the source.
        return B().nonResident(0x80, 1, B::Runs({B::Run(4, 10), B::Run(clusters, delta)})).build();
    };
    const struct {
        const char* why;
        std::vector<std::byte> recordZero;
        std::uint64_t sectors;  // of $MFT data found
        const char* error;      // a piece of the message; "" for none
    } rows[] = {
        // The root folder's record plays no part in finding the $MFT.
        {"record 5 blank", {}, 64, ""},
        {"a second run starting past the end: the first one stays", tooLong(400, 1000), 32,
         "The $MFT's run lies past the end of the source: it ends at sector 11343, the source "
         "at sector 4095 (memory); the MFT records past the source's end are not read"},
        {"a run crossing the end is read up to the source's last sector", tooLong(10, 490), 32 + 32,
         "it ends at sector 4143, the source at sector 4095"},
        {"a run list that breaks off", B().nonResident(0x80, 1, {std::byte{0x41}}).build(), 0,
         "MFT record 0 has no $DATA run list (sector 144 of memory)"},
        {"no $DATA", B().fileName(u"$MFT", B::Ref(5, 5)).build(), 0,
         "MFT record 0 has no $DATA run list (sector 144 of memory)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        MftImage image(4096, 64, 10, 8);
        // A row with no record 0 of its own keeps the image's, which describes all 64 sectors.
        image.put(5, std::vector<std::byte>(1024));
        if (!r.recordZero.empty()) {
            image.put(0, r.recordZero);
        }
        disk::MemoryReader reader(image.bytes);
        const MftLoad load = LoadMftRunList(reader, GeometryOf(image));
        // A run past the end keeps only the runs before it; a run list that breaks off or a
        // missing $DATA leaves no sectors at all.
        EXPECT_EQ(TotalSectors(load.runs), r.sectors);
        if (std::string(r.error).empty()) {
            EXPECT_EQ(load.error, "");
        } else {
            EXPECT_NE(load.error.find(r.error), std::string::npos) << load.error;
        }
    }
}

TEST(LoadMftRunList, TakesTheRunListFromTheMirrorWhenRecordZeroFails) {
    // $MFTMirr at cluster 2 (sector 80) keeps a copy of record 0.
    constexpr std::uint64_t mirror = 64 + 2 * 8;
    using Bad = std::vector<std::uint64_t>;
    const struct {
        const char* why;
        std::function<void(MftImage&, Bad&)> damage;
        bool mirrored;        // a copy in $MFTMirr is there
        bool mftSectorKnown;  // the boot sector's $MFT cluster held "FILE"
        bool recovered;       // the runs come out whole
        const char* error;
    } rows[] = {
        {"record 0 unreadable", [](MftImage& i, Bad& bad) { bad = {i.sectorOf(0) + 1}; }, true,
         true, true,
         "MFT record 0 is missing or unreadable (sector 144 of memory): bad sector 145; the "
         "$MFT's run list was taken from its copy in $MFTMirr (sector 80 of memory)"},
        {"record 0 overwritten, the boot sector's $MFT sector not known",
         [](MftImage& i, Bad&) { i.put(0, std::vector<std::byte>(1024)); }, true, false, true,
         "The boot sector's $MFT cluster holds no MFT record; the $MFT's run list was taken "
         "from its copy in $MFTMirr (sector 80 of memory)"},
        {"record 0's run list damaged",
         [](MftImage& i, Bad&) {
             // A run of 4 clusters at cluster 10, then a pair wider than its attribute.
             i.put(0,
                   B().nonResident(0x80, 1,
                                   {std::byte{0x11}, std::byte{4}, std::byte{10}, std::byte{0x88}})
                       .build());
         },
         true, true, true,
         "The $DATA run list of MFT record 0 is damaged (sector 144 of memory); the $MFT's run "
         "list was taken from its copy in $MFTMirr"},
        {"record 0 unreadable and no mirror", [](MftImage& i, Bad& bad) { bad = {i.sectorOf(0)}; },
         false, true, false, "MFT record 0 is missing or unreadable (sector 144 of memory)"},
        {"both copies unreadable",
         [](MftImage& i, Bad& bad) {
             // Record 0's first sector and the mirror's first sector both fail, so neither copy
             // can give the runs.
             bad = {i.sectorOf(0), mirror};
         },
         true, true, false, "MFT record 0 is missing or unreadable (sector 144 of memory)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        MftImage image(4096, 64, 10, 8);
        if (r.mirrored) {
            // The mirror gets record 0's 1024 bytes before any damage, so it holds the sound copy
            // in every mirrored row.
            std::memcpy(image.bytes.data() + mirror * 512,
                        image.bytes.data() + image.sectorOf(0) * 512, 1024);
        }
        Bad bad;
        // Damage either rewrites the image or names bad sectors; the reader is built afterwards,
        // so it sees the rewritten bytes.
        r.damage(image, bad);
        FailingReader reader(image.bytes);
        reader.badSectors = bad;
        NtfsGeometry geometry = GeometryOf(image);
        geometry.mftMirrSector = mirror;
        if (!r.mftSectorKnown) {
            // A zero start sector stands for a boot sector whose $MFT cluster held no record, the
            // case the second row's message names.
            geometry.mftStartSector = 0;
        }
        const MftLoad load = LoadMftRunList(reader, geometry);
        EXPECT_NE(load.error.find(r.error), std::string::npos) << load.error;
        if (r.recovered) {
            ASSERT_EQ(load.runs.size(), 1u);
            // The recovered list is the image's own single run of 64 sectors at its $MFT sector.
            EXPECT_EQ(load.runs[0].startSector, image.mftSector());
            EXPECT_EQ(load.runs[0].lengthSectors, 64u);
        } else {
            EXPECT_TRUE(load.runs.empty());
        }
    }
}

TEST(CollectListedRecords, TakesTheRecordNumberWithoutItsSequenceNumber) {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> entries = {
        {0x10, B::Ref(70, 2)}, {0x30, B::Ref(71, 9)}, {0x30, B::Ref(71, 9)}};
    // 60 $DATA extents in records 100 to 159, each with sequence number 1.
    for (std::uint64_t i = 0; i < 60; ++i) {
        entries.push_back({0x80, B::Ref(100 + i, 1)});
    }
    // 63 entries do not fit one resident list; 20 are enough to see the cap and the order.
    entries.resize(20);
    auto record = B().attributeList(entries).build();
    ApplyRecordFixup(record);
    // Sequence numbers 2 and 9 are dropped, the repeated 71 is kept once, and the numbers come in
    // list order.
    const auto candidates = CollectListedRecords(record, 70);
    ASSERT_GE(candidates.size(), 3u);
    EXPECT_EQ(candidates[0], 70u);
    EXPECT_EQ(candidates[1], 71u);
    EXPECT_EQ(candidates[2], 100u);
    EXPECT_EQ(candidates.size(), 19u);  // 70 once, 71 once, 100..116
}

TEST(ReadMftRecord, JoinsARecordThatStraddlesTwoRuns) {
    std::vector<std::byte> bytes(64 * 512);
    const auto record = B().fileName(u"split", B::Ref(5, 5)).build();
    std::memcpy(bytes.data() + 11 * 512, record.data(), 512);
    std::memcpy(bytes.data() + 40 * 512, record.data() + 512, 512);
    disk::MemoryReader reader(bytes);
    const RunList runs = {{9, 3}, {40, 5}};  // record 1 = sectors 11 and 40
    // The runs hold 3 + 5 = 8 sectors, records 0 to 3 of 2 sectors each. Record 0 is sectors 9 and
    // 10, record 1 ends the first run at 11 and goes on at 40, and record 4 would need sectors
    // past both runs.
    std::vector<std::byte> buffer(1024);
    ASSERT_TRUE(ReadMftRecord(reader, runs, 1, buffer));
    EXPECT_EQ(ReadFileNameInOrder(buffer, NameForm::Cleaned)->name, "split");
    EXPECT_FALSE(ReadMftRecord(reader, runs, 4, buffer));  // beyond the runs
}

}  // namespace
}  // namespace engine::ntfs
