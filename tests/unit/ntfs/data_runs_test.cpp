/*
 * Checks the decoding of NTFS mapping pairs into sector runs, including sparse runs and each kind
 * of damaged pair, and the lookup of a virtual sector or a record through such runs. Rows give raw
 * bytes or builder-made pairs with the expected starts and lengths in sectors.
 */
#include "ntfs/data_runs.h"

#include <gtest/gtest.h>

#include "support/mft_builder.h"

namespace engine::ntfs {
namespace {

using B = testing_support::MftRecordBuilder;

std::vector<std::byte> Bytes(std::initializer_list<int> values) {
    std::vector<std::byte> out;
    for (const int v : values) {
        out.push_back(static_cast<std::byte>(v));
    }
    return out;
}

// A header byte's low nibble gives the length field's width and its high nibble the offset's; the
// offset is signed and relative to the previous run's cluster. Example: 0x11, 2, 10 is 2 clusters
// at cluster 10, sector 2048 + 80; then 0x11, 1, 0xFF steps back one to cluster 9, sector 2048 +
// 72.
TEST(DecodeDataRuns, MapsEachKindOfMappingPair) {
    const std::uint64_t start = 2048;
    const struct {
        const char* why;
        std::vector<std::byte> pairs;
        std::uint32_t spc;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;  // start, length
        bool damaged;
    } rows[] = {
        {"one run", B::Runs({B::Run(4, 100)}), 8, {{start + 800, 32}}, false},
        {"negative one-byte offset",
         Bytes({0x11, 2, 10, 0x11, 1, 0xFF, 0}),
         8,
         {{start + 80, 16}, {start + 72, 8}},
         false},
        {"sparse run between two",
         B::Runs({B::Run(2, 50), B::Run(3, 0, true), B::Run(1, 10)}),
         8,
         {{start + 400, 16}, {0, 24}, {start + 480, 8}},
         false},
        {"clusters beyond 2 TiB",
         B::Runs({B::Run(0x1'0000'0000ull, 0x20'0000'0000ll)}),
         8,
         {{start + 0x100'0000'0000ull, 0x8'0000'0000ull}},
         false},
        {"zero-width length", Bytes({0x10, 5, 0}), 8, {}, true},
        {"offset before the volume",
         Bytes({0x11, 1, 5, 0x11, 1, 0xF0, 0}),
         8,
         {{start + 40, 8}},
         true},
        {"field cut off by the end", Bytes({0x31, 1, 5}), 8, {}, true},
        {"nine-byte field", Bytes({0x19, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}), 8, {}, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        bool damaged = false;
        // On damage, decoding stops and keeps the runs already found, as "offset before the
        // volume" keeps its first run.
        const RunList runs = DecodeDataRuns(r.pairs, 0, r.pairs.size(), start, r.spc, &damaged);
        ASSERT_EQ(runs.size(), r.runs.size());
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].startSector, r.runs[i].first) << i;
            EXPECT_EQ(runs[i].lengthSectors, r.runs[i].second) << i;
            // Expected starts of 0 mark holes; no real run here starts at sector 0 because the
            // volume starts at 2048.
            EXPECT_EQ(runs[i].sparse, r.runs[i].first == 0) << i;
        }
        EXPECT_EQ(damaged, r.damaged);
    }
}

// Read on its own, a volume starts at sector 0, and so does its cluster 0 ($Boot's data): only
// a pair without an offset is a hole.
TEST(DecodeDataRuns, ClusterZeroOfAVolumeReadOnItsOwnIsNoHole) {
    // Cluster 0 for one cluster, then 0x01 with no offset field, a hole of two clusters, then
    // cluster 3, which is sector 24.
    const auto pairs = Bytes({0x11, 1, 0, 0x01, 2, 0x11, 1, 3, 0});
    const RunList runs = DecodeDataRuns(pairs, 0, pairs.size(), 0, 8);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_FALSE(runs[0].sparse);
    EXPECT_EQ(runs[0].startSector, 0u);
    EXPECT_TRUE(runs[1].sparse);
    EXPECT_EQ(runs[2].startSector, 24u);
    EXPECT_EQ(MapVirtualSector(runs, 3), 3u);
    // Virtual sector 9 falls in the hole, sectors 8 to 23, so it maps to 0.
    EXPECT_EQ(MapVirtualSector(runs, 9), 0u);
    // Virtual 25 is one sector into the third run: 24 + 1.
    EXPECT_EQ(MapVirtualSector(runs, 25), 25u);
}

TEST(MapRecordToSector, WalksTheRunsInOrder) {
    const RunList runs = {{1000, 4}, {0, 2, true}, {5000, 6}};
    const struct {
        std::uint64_t record;
        std::uint64_t sector;
    } rows[] = {{0, 1000}, {1, 1002}, {2, 0}, {3, 5000}, {5, 5004}, {6, 0}, {1ull << 62, 0}};
    for (const auto& r : rows) {
        EXPECT_EQ(MapRecordToSector(runs, r.record), r.sector) << r.record;
    }
    // Virtual 11 is one sector into the third run, which begins at virtual 6.
    EXPECT_EQ(MapVirtualSector(runs, 11), 5005u);
}

}  // namespace
}  // namespace engine::ntfs
