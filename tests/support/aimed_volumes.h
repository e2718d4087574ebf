#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/mft_builder.h"

namespace testing_support {

// NTFS volumes made of a boot sector and a hand-built $MFT, for the walks that real tools never
// produce (self-referencing attribute lists, looping run lists, parent chains as deep as the
// $MFT is long). Header-only so that the GUI suites use them too.

// A volume of `sectors` sectors whose $MFT of `records` records starts at cluster 4 (sector 32),
// clusters of 8 sectors and records of 1024 bytes; records 0 and 5 ($MFT and the root) exist.
inline MftImage NtfsVolume(std::uint64_t records, std::uint64_t extraSectors = 256) {
    const std::uint64_t mftClusters = (records + 3) / 4;
    const std::uint64_t sectors = 32 + mftClusters * 8 + extraSectors;
    MftImage image(sectors, 0, 4, mftClusters);
    auto& b = image.bytes;
    const char oem[] = "NTFS    ";
    for (std::size_t i = 0; i < 8; ++i) {
        b[3 + i] = static_cast<std::byte>(oem[i]);
    }
    MftRecordBuilder::Put(b, 0x0B, 512, 2);
    b[0x0D] = std::byte{8};
    MftRecordBuilder::Put(b, 0x28, sectors - 1, 8);
    MftRecordBuilder::Put(b, 0x30, 4, 8);
    MftRecordBuilder::Put(b, 0x38, 4, 8);
    b[0x40] = std::byte{0xF6};
    b[0x44] = std::byte{1};
    b[510] = std::byte{0x55};
    b[511] = std::byte{0xAA};
    return image;
}

// The root folder's reference in every NtfsVolume.
inline std::uint64_t RootRef() {
    return MftRecordBuilder::Ref(5, 5);
}

// A chain of `depth` folders named "d", each inside the one before, from record 16 on, with one
// file "deepest.txt" (resident, 7 bytes) in the last.
inline MftImage DeepChainVolume(std::uint64_t depth) {
    using B = MftRecordBuilder;
    MftImage image = NtfsVolume(16 + depth + 1);
    std::uint64_t parent = RootRef();
    for (std::uint64_t i = 0; i < depth; ++i) {
        const std::uint64_t record = 16 + i;
        image.put(
            record,
            B(3, 1).number(static_cast<std::uint32_t>(record)).fileName(u"d", parent).build());
        parent = B::Ref(record, 1);
    }
    image.put(16 + depth, B(1, 1).fileName(u"deepest.txt", parent).residentData(7).build());
    return image;
}

inline bool WriteImage(const MftImage& image, const std::filesystem::path& file) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.bytes.data()),
              static_cast<std::streamsize>(image.bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace testing_support
