#include "disk/sector_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "support/temp_dir.h"

namespace engine::disk {
namespace {

using testing_support::MakeSparseFile;
using testing_support::TempDir;
using testing_support::WriteAt;

std::vector<std::byte> Filled(std::size_t size, std::byte value) {
    return std::vector<std::byte>(size, value);
}

std::vector<std::byte> Pattern(std::size_t size, unsigned seed) {
    std::vector<std::byte> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::byte>((i * 31 + seed) & 0xff);
    }
    return bytes;
}

TEST(ReadSectors, ReadsAboveSector2To32OfALargeSparseImage) {
    TempDir dir;
    const auto image = dir / "big.img";
    MakeSparseFile(image, 3ull << 40);  // 3 TiB, beyond what 32-bit sector numbers reach
    const std::uint64_t sector = (1ull << 32) + 5;
    const auto data = Pattern(1024, 7);
    WriteAt(image, sector * 512, data);

    auto buffer = Filled(1024, std::byte{0xAA});
    ReadError error;
    ASSERT_EQ(ReadSectors(image, sector, 2, buffer, &error), 1) << error.message;
    EXPECT_EQ(buffer, data);

    // The same sector number cut to 32 bits holds only zeros.
    ASSERT_EQ(ReadSectors(image, 5, 2, buffer), 1);
    EXPECT_EQ(buffer, Filled(1024, std::byte{0}));

    auto reader = DeviceReader::open(image, &error, true);
    ASSERT_NE(reader, nullptr) << error.message;
    EXPECT_EQ(reader->sectorCount(), (3ull << 40) / 512);
}

TEST(ReadSectors, EdgesOfTheDevice) {
    TempDir dir;
    const auto image = dir / "small.img";
    MakeSparseFile(image, 10 * 512 + 100);  // ten whole sectors and a part of one more
    const auto lastWhole = Pattern(512, 1);
    WriteAt(image, 9 * 512, lastWhole);
    const auto tail = Pattern(100, 2);
    WriteAt(image, 10 * 512, tail);

    std::vector<std::byte> buffer = Filled(1024, std::byte{0xAA});
    // The last whole sector.
    ASSERT_EQ(ReadSectors(image, 9, 1, std::span(buffer).first(512)), 1);
    EXPECT_TRUE(std::equal(lastWhole.begin(), lastWhole.end(), buffer.begin()));

    // A read that runs past the end succeeds; what lies past the end reads as zeros, not as
    // what the buffer held before.
    buffer = Filled(1024, std::byte{0xAA});
    ASSERT_EQ(ReadSectors(image, 9, 2, buffer), 1);
    EXPECT_TRUE(std::equal(lastWhole.begin(), lastWhole.end(), buffer.begin()));
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), buffer.begin() + 512));
    EXPECT_TRUE(std::all_of(buffer.begin() + 612, buffer.end(),
                            [](std::byte b) { return b == std::byte{0}; }));

    // A read that starts past the end fails, naming the sector.
    ReadError error;
    buffer = Filled(1024, std::byte{0xAA});
    EXPECT_EQ(ReadSectors(image, 12, 1, buffer, &error), 0);
    EXPECT_NE(error.message.find("Sector 12"), std::string::npos) << error.message;
    EXPECT_EQ(error.sector, 12u);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 512,
                            [](std::byte b) { return b == std::byte{0}; }));

    // Zero sectors is a successful read of nothing; a buffer too small for the count fails.
    EXPECT_EQ(ReadSectors(image, 0, 0, {}), 1);
    EXPECT_EQ(ReadSectors(image, 0, 3, buffer, &error), 0);
    EXPECT_NE(error.message.find("does not fit"), std::string::npos) << error.message;
}

TEST(ReadSectors, FailuresLeaveTheBufferZeroedAndSayWhere) {
    TempDir dir;
    auto buffer = Filled(512, std::byte{0xAA});
    ReadError error;
    const std::string missing = dir / "no-such-disk";
    EXPECT_EQ(ReadSectors(missing, 0, 1, buffer, &error), 0);
    EXPECT_EQ(buffer, Filled(512, std::byte{0}));
    EXPECT_EQ(error.errnum, ENOENT);
    EXPECT_NE(error.message.find(missing), std::string::npos) << error.message;

    buffer = Filled(512, std::byte{0xAA});
    EXPECT_EQ(ReadSectors(dir.path(), 0, 1, buffer, &error), 0);
    EXPECT_EQ(buffer, Filled(512, std::byte{0}));

    // Raw devices without read rights get a hint on what is needed.
    const std::string denied = OpenErrorText("/dev/sdb", EACCES);
    EXPECT_NE(denied.find("/dev/sdb"), std::string::npos);
    EXPECT_NE(denied.find("\"disk\" group"), std::string::npos);
}

TEST(SeekDevice, PositionsAt64BitOffsets) {
    TempDir dir;
    const auto image = dir / "seek.img";
    MakeSparseFile(image, 3ull << 40);
    int errnum = 0;
    auto file = platform::ReadOnlyFile::open(image, errnum);
    ASSERT_TRUE(file.isOpen());
    const std::int64_t offset = std::int64_t{1} << 41;
    EXPECT_EQ(SeekDevice(file, offset, SEEK_SET), offset);
    EXPECT_EQ(SeekDevice(file, 512, SEEK_CUR), offset + 512);
    EXPECT_EQ(SeekDevice(file, -1, SEEK_SET), -1);
}

TEST(MemoryReader, BehavesAsADeviceAtItsEdges) {
    MemoryReader reader(Pattern(1024 + 100, 3));
    EXPECT_EQ(reader.sectorCount(), 2u);
    std::array<std::byte, 1024> buffer{};
    buffer.fill(std::byte{0xAA});
    ASSERT_TRUE(reader.read(1, buffer));
    EXPECT_EQ(buffer[511 + 100], std::byte{0});  // past the source's end
    EXPECT_EQ(buffer[0], Pattern(1024, 3)[512]);
    ReadError error;
    EXPECT_FALSE(reader.read(3, buffer, &error));
    EXPECT_EQ(error.sector, 3u);
    EXPECT_FALSE(reader.read(0, std::span(buffer).first(100), &error));  // not whole sectors
}

}  // namespace
}  // namespace engine::disk
