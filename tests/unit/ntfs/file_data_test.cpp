/*
 * Checks that LocateFileData reports a file whose size field is damaged with a size it can stand
 * behind, and names the damage in its incomplete text. Each case builds MFT record 16 with the
 * builder, pokes chosen header fields, places the record in an in-memory volume image and reads it
 * back through a MemoryReader with a one-run $MFT. The first test covers non-resident data and a
 * missing extension record; the second covers a resident value whose length or offset runs past
 * its attribute.
 */
#include "ntfs/file_data.h"

#include <gtest/gtest.h>

#include "ntfs/mft_record.h"
#include "support/mft_builder.h"

namespace engine::ntfs {
namespace {

using testing_support::MftImage;
using B = testing_support::MftRecordBuilder;

// The offset of the first attribute of a built record.
constexpr std::size_t kFirstAttribute = 0x38;
// 2^63 + 652 prints as 9223372036854776460. Its low bits still equal the sound size of 652, so a
// damaged row that came out at 652 would mean the top bit was dropped rather than the size
// bounded.
constexpr std::uint64_t kHuge = (1ull << 63) + 652;

TEST(LocateFileData, ADamagedSizeFieldIsBoundedByWhatTheFileSystemHolds) {
    // Record 16 of the $MFT of SampleVolume's shape: the file's data lies in clusters 200 on.
    const struct {
        const char* why;
        std::vector<std::byte> record;
        // Offsets count from the first attribute: +48 is the real size and +40 the allocated size,
        // as the row names show.
        std::vector<std::pair<std::size_t, std::uint64_t>> damage;  // 8-byte header fields
        std::uint64_t size;                                         // what is to be written
        std::string incomplete;
    } rows[] = {
        {"sound", B().nonResident(0x80, 652, B::Runs({B::Run(1, 200)})).build(), {}, 652, ""},
        {"real size past the allocated size",
         B().nonResident(0x80, 652, B::Runs({B::Run(1, 200)})).build(),
         {{kFirstAttribute + 48, kHuge}},
         4096,
         "size field damaged: 9223372036854776460 recorded, 4096 written"},
        {"allocated size damaged too: the runs' clusters bound it",
         B().nonResident(0x80, 652, B::Runs({B::Run(1, 200)})).build(),
         {{kFirstAttribute + 48, kHuge}, {kFirstAttribute + 40, kHuge}},
         4096,
         "size field damaged: 9223372036854776460 recorded, 4096 written"},
        {"a sparse run counts: the file system holds its zeros",
         B().nonResident(0x80, 3 * 4096, B::Runs({B::Run(1, 200), B::Run(2, 0, true)})).build(),
         {{kFirstAttribute + 48, kHuge}},
         3 * 4096,
         "size field damaged: 9223372036854776460 recorded, 12288 written"},
        {"real size within the allocated size but past the runs",
         B().nonResident(0x80, 3 * 4096, B::Runs({B::Run(1, 200)})).build(),
         {},
         4096,
         "size field damaged: 12288 recorded, 4096 written"},
        {"an extent missing: the allocated size bounds it, and both are said",
         B().attributeList({{0x80, B::Ref(16, 1)}, {0x80, B::Ref(40, 1)}})
             .nonResident(0x80, 2 * 4096, B::Runs({B::Run(1, 200)}))
             .build(),
         {{kFirstAttribute + 88 + 48, kHuge}},  // after the 88-byte attribute list
         2 * 4096,
         "the extension MFT record 40 cannot be read; size field damaged: 9223372036854776460 "
         "recorded, 8192 written"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        // Each row gets a fresh image and its own copy of the record, so one row's damage never
        // reaches the next.
        MftImage image(4096, 64, 10, 8);
        auto record = r.record;
        for (const auto& [at, value] : r.damage) {
            B::Put(record, at, value, 8);
        }
        image.put(16, record);
        disk::MemoryReader reader(image.bytes);
        // With 8 sectors of 512 bytes per cluster, the one-cluster run bounds a damaged size at
        // 4096 bytes, and the sparse row's 1 + 2 clusters bound it at 12288.
        const NtfsGeometry geometry{image.partitionStart, 8, image.mftSector(), 2};
        // One run of 64 sectors holds 32 records of 1024 bytes, so the last row's extension record
        // 40 lies past it and cannot be read.
        const std::vector<DataRun> mft = {{image.mftSector(), 64}};
        const FileData data = LocateFileData(reader, mft, geometry, image.sectorOf(16), 16);
        ASSERT_TRUE(data.found) << data.whyNotFound;
        EXPECT_EQ(data.size, r.size);
        // Whatever the bound, the initialized size may not exceed the size written.
        EXPECT_LE(data.initializedSize, data.size);
        EXPECT_EQ(data.incomplete, r.incomplete);
    }
}

TEST(LocateFileData, AResidentValueLongerThanItsAttributeIsCutToIt) {
    MftImage image(4096, 64, 10, 8);
    auto record = B().residentData(20).build();
    // Sets the resident value's 4-byte length to 5000, far past the attribute's 48 bytes.
    B::Put(record, kFirstAttribute + 16, 5000, 4);  // the value's length
    image.put(16, record);
    disk::MemoryReader reader(image.bytes);
    const NtfsGeometry geometry{image.partitionStart, 8, image.mftSector(), 2};
    const FileData data = LocateFileData(reader, {}, geometry, image.sectorOf(16), 16);
    ASSERT_TRUE(data.found) << data.whyNotFound;
    ASSERT_TRUE(data.resident);
    // The attribute is 48 bytes, its value starts at 24.
    EXPECT_EQ(data.size, 24u);
    EXPECT_EQ(data.residentBytes.size(), 24u);
    // Index 19 is the last of the 20 value bytes the builder wrote; the four bytes after it, up to
    // the attribute's end, are written too.
    EXPECT_EQ(data.residentBytes[19], std::byte{'d'});
    EXPECT_EQ(data.incomplete, "size field damaged: 5000 recorded, 24 written");

    // A value that starts outside its attribute is nothing to write.
    B::Put(record, kFirstAttribute + 20, 0x300, 2);
    image.put(16, record);
    disk::MemoryReader moved(image.bytes);
    // Offset 0x300 lies outside the 48-byte attribute, so not even a cut value remains, and the
    // file is reported as not found rather than as empty.
    const FileData none = LocateFileData(moved, {}, geometry, image.sectorOf(16), 16);
    EXPECT_FALSE(none.found);
    EXPECT_NE(none.whyNotFound.find("runs past the record"), std::string::npos);
}

}  // namespace
}  // namespace engine::ntfs
