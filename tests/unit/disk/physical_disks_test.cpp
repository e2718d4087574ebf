/*
 * Checks how PhysicalDisk records are built from block-device facts: geometry taken from the
 * driver, numbering in enumeration order with descriptors, and the bus-type name table with its
 * bounds.
 */
#include "disk/physical_disks.h"

#include <gtest/gtest.h>

#include "support/disk_facts.h"

namespace engine::disk {
namespace {

constexpr auto Disk = testing_support::DiskFacts;

TEST(PhysicalDisk, GeometryFromTheDriverWhenItAnswers) {
    auto f = Disk(64ull << 20, "", false);
    f.heads = 16;
    f.sectorsPerTrack = 32;
    const PhysicalDisk d = BuildPhysicalDisk(f, 0, "");
    EXPECT_EQ(d.heads, 16u);
    EXPECT_EQ(d.sectorsPerTrack, 32u);
    // 64 MiB is 131072 sectors of 512 bytes; with 16 heads and 32 sectors per track that gives 256
    // cylinders.
    EXPECT_EQ(d.cylinders, 131072u / (16 * 32));
}

TEST(PhysicalDisk, EnumerationNumbersDisksInOrderWithoutCap) {
    std::vector<platform::BlockDeviceFacts> facts(30, Disk(1 << 20, "", false));
    const auto found = EnumeratePhysicalDisks(facts, "host");
    ASSERT_EQ(found.disks.size(), 30u);
    ASSERT_EQ(found.descriptors.size(), 30u);
    EXPECT_EQ(found.disks[29].number, 29u);
    // The descriptor joins model, size, sector count and disk number with "||"; the model is empty
    // here, and 1 MiB is 2048 sectors.
    EXPECT_EQ(found.descriptors[29], "||1.00 MB||2048||29");
}

TEST(BusTypeName, NamesTheTableAndNothingBeyond) {
    EXPECT_EQ(BusTypeName(0), "UNKNOWN");
    EXPECT_EQ(BusTypeName(4), "IEEE 1394");
    EXPECT_EQ(BusTypeName(11), "SATA");
    EXPECT_EQ(BusTypeName(12), "Reserved");
    EXPECT_EQ(BusTypeName(13), "");
    EXPECT_EQ(BusTypeName(200), "");
}

}  // namespace
}  // namespace engine::disk
