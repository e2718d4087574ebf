#include "ntfs/mft_table.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ntfs/mft_record.h"
#include "support/mft_builder.h"

namespace engine::ntfs {
namespace {

using testing_support::MftImage;
using B = testing_support::MftRecordBuilder;

NtfsGeometry GeometryOf(const MftImage& image) {
    return {image.partitionStart, 8, image.mftSector(), 2};
}

TEST(LoadMftRunList, FollowsExtentsListedInRecordZero) {
    // The $MFT in three pieces: the first two described in record 0, the third in extension
    // record 20, which lies inside the second piece.
    MftImage image(8192, 64, 10, 4);
    const auto firstPart = B::Runs({B::Run(4, 10), B::Run(4, 90)});
    const auto thirdPart = B::Runs({B::Run(2, 500)});
    image.put(0, B(1, 1)
                     .attributeList({{0x10, B::Ref(0, 1)}, {0x80, B::Ref(0, 1)},
                                     {0x80, B::Ref(20, 4)}})
                     .nonResident(0x80, 40960, firstPart)
                     .build());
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
    EXPECT_EQ(TotalSectors(load.runs), 80u);
}

TEST(LoadMftRunList, SaysWhyTheRunListIsEmptyOrShort) {
    {
        MftImage image(4096, 64, 10, 8);
        image.put(5, std::vector<std::byte>(1024));
        disk::MemoryReader reader(image.bytes);
        const MftLoad load = LoadMftRunList(reader, GeometryOf(image));
        EXPECT_TRUE(load.runs.empty());
        EXPECT_NE(load.error.find("root folder"), std::string::npos) << load.error;
    }
    {
        // A second run reaching past the end of the source is damage: the first one stays.
        MftImage image(4096, 64, 10, 8);
        image.put(0, B().nonResident(0x80, 1, B::Runs({B::Run(8, 10), B::Run(8, 5000)})).build());
        disk::MemoryReader reader(image.bytes);
        const MftLoad load = LoadMftRunList(reader, GeometryOf(image));
        ASSERT_EQ(load.runs.size(), 1u);
        EXPECT_NE(load.error.find("damaged"), std::string::npos) << load.error;
    }
}

TEST(CollectListedRecords, TakesTheRecordNumberWithoutItsSequenceNumber) {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> entries = {
        {0x10, B::Ref(70, 2)}, {0x30, B::Ref(71, 9)}, {0x30, B::Ref(71, 9)}};
    for (std::uint64_t i = 0; i < 60; ++i) {
        entries.push_back({0x80, B::Ref(100 + i, 1)});
    }
    // 63 entries do not fit one resident list; 20 are enough to see the cap and the order.
    entries.resize(20);
    auto record = B().attributeList(entries).build();
    ApplyRecordFixup(record);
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
    std::vector<std::byte> buffer(1024);
    ASSERT_TRUE(ReadMftRecord(reader, runs, 1, buffer));
    EXPECT_EQ(ReadFileNameInOrder(buffer, NameForm::Cleaned)->name, "split");
    EXPECT_FALSE(ReadMftRecord(reader, runs, 4, buffer));  // beyond the runs
}

}  // namespace
}  // namespace engine::ntfs
