#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/listing.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace {

using testing_support::Difference;
using testing_support::Listing;
using testing_support::ParseFlsListing;
using testing_support::ParseOurListing;
using testing_support::RunCommand;
using testing_support::TempDir;

const std::string kMaker =
    std::string(VELANTRIX_SOURCE_DIR) + "/tests/fixtures/fat/make-fat-image.sh";
constexpr std::uint64_t kPartitionStart = 2048;

// A name that a short entry alone can hold in small letters: the entry keeps it in capitals
// and marks the case in a byte that the Basic Search does not read.
bool LowerCaseShortName(const std::string& name) {
    static const std::regex shortName(R"(^[a-z0-9_~!#$%&'(){}^@`-]{1,8}(\.[a-z0-9_~-]{1,3})?$)");
    return std::regex_match(name, shortName);
}

// fls -r -p lines: "r/r 37:\tPhotos/Family/sunset.jpg", "r/r * 24:\tPhotos/_anner.gif".
Listing ParseOracle(const std::string& out) {
    return ParseFlsListing(
        out, [](char type, const std::string& path) -> std::optional<std::string> {
            // The differences the Basic Search has by design:
            // - the volume label is no file, and "$MBR", "$FAT1", "$FAT2", "$OrphanFiles" are the
            //   oracle's virtual entries (ours is "QVK_Miscellaneous", checked apart);
            if (type == 'v' || type == 'V' ||
                path.find("(Volume Label Entry)") != std::string::npos) {
                return std::nullopt;
            }
            // - a short name is shown in the capitals it is stored in, whatever its case bits say;
            // - a short name's byte of the OEM code page is shown as its code page 437 letter (the
            //   oracle prints "^" for it: the fixture's only such name is CAFÉ.TXT).
            std::string rebuilt;
            std::istringstream parts(path);
            std::string part;
            while (std::getline(parts, part, '/')) {
                if (LowerCaseShortName(part)) {
                    std::transform(part.begin(), part.end(), part.begin(), [](unsigned char c) {
                        return static_cast<char>(std::toupper(c));
                    });
                }
                if (part == "CAF^.TXT") {
                    part = "CAFÉ.TXT";
                }
                rebuilt += (rebuilt.empty() ? "" : "/") + part;
            }
            return rebuilt;
        });
}

std::array<std::uint8_t, 512> ReadSector(const std::string& image, std::uint64_t lba) {
    std::array<std::uint8_t, 512> sector{};
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(lba * 512));
    in.read(reinterpret_cast<char*>(sector.data()), sector.size());
    return sector;
}

void WriteBytes(const std::string& image, std::uint64_t offset, const std::string& bytes) {
    std::fstream io(image, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(static_cast<std::streamoff>(offset));
    io.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(io.good());
}

class BasicSearchOnFat : public ::testing::TestWithParam<const char*> {
protected:
    std::string makeImage(const std::string& name, const std::string& option = "") {
        const std::string image = m_dir / name;
        std::vector<std::string> argv = {"/bin/bash", kMaker, GetParam(), image};
        if (!option.empty()) {
            argv.push_back(option);
        }
        const auto made = RunCommand(argv);
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return image;
    }
    TempDir m_dir;
};

TEST_P(BasicSearchOnFat, AgreesWithTheSleuthKitOnPathsAndDeletedMarks) {
    REQUIRE_TOOLS("mkfs.fat", "mcopy", "sfdisk", "fls");
    const std::string image = makeImage("disk.img");
    const auto ours = RunCommand({VELANTRIX_CLI, "basic", "--image", image, "--partition", "1"});
    ASSERT_EQ(ours.exitCode, 0) << ours.err;
    const auto oracle = RunCommand(
        {"/usr/bin/env", "fls", "-r", "-p", "-o", std::to_string(kPartitionStart), image});
    ASSERT_EQ(oracle.exitCode, 0) << oracle.err;

    std::string misc;
    const Listing found = ParseOurListing(ours.out, misc);
    const Listing expected = ParseOracle(oracle.out);
    EXPECT_EQ(misc, "D\t0\t0\t268435455\tRoot/QVK_Miscellaneous\n");
    EXPECT_EQ(Difference(found, expected), "");
    EXPECT_EQ(Difference(expected, found), "");
    // The fixture holds what the comparison is meant to cover.
    for (const char* entry :
         {"F  Docs/ThirteenChars", "F  Docs/README.TXT", "F  Docs/EMPTY.DAT",
          "F  Docs/Letters/one-cluster.bin", "F* Docs/Letters/deleted letter.txt", "D* Old",
          "D* Old/Inner", "F* Old/Inner/inner-file.txt", "F  Media/fragmented.bin",
          "F  Media/CAFÉ.TXT", "F* Docs/_ONE.TXT"}) {
        EXPECT_TRUE(found.contains(entry)) << entry;
    }
    EXPECT_NE(ours.out.find("/A-very-long-name-A-very-long-name-A-very-long-name-A-very-long-"
                            "name-A-very-long-name-A-very-long-name-A-very-long-name-end.txt\n"),
              std::string::npos);
}

TEST_P(BasicSearchOnFat, RebuildsTheGeometryWhenTheBootSectorIsGone) {
    REQUIRE_TOOLS("mkfs.fat", "mcopy", "sfdisk");
    const std::string intact = makeImage("intact.img");
    const std::string zeroed = makeImage("zeroed.img", "--zero-boot");
    const auto expected =
        RunCommand({VELANTRIX_CLI, "basic", "--image", intact, "--partition", "1"});
    ASSERT_EQ(expected.exitCode, 0) << expected.err;
    const auto rebuilt =
        RunCommand({VELANTRIX_CLI, "basic", "--image", zeroed, "--partition", "1"});
    EXPECT_EQ(rebuilt.exitCode, 0) << rebuilt.err;
    EXPECT_NE(rebuilt.err.find("Calculating Partition Params: "), std::string::npos);
    EXPECT_EQ(rebuilt.out, expected.out);
}

TEST_P(BasicSearchOnFat, AFolderChainThatLoopsEndsAndTheListingCompletes) {
    REQUIRE_TOOLS("mkfs.fat", "mcopy", "sfdisk");
    const std::string image = makeImage("loop.img");
    const auto before = RunCommand({VELANTRIX_CLI, "basic", "--image", image, "--partition", "1"});
    ASSERT_EQ(before.exitCode, 0) << before.err;
    // The last FAT entry of the "Docs" folder's chain, in both FATs, pointed back at its first
    // cluster.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(before.out, m, std::regex(R"(\nD\t0\t0\t(\d+)\tRoot/Docs\n)")));
    const auto docs = static_cast<std::uint32_t>(std::stoul(m[1]));
    const auto boot = ReadSector(image, kPartitionStart);
    const bool fat32 = std::string(reinterpret_cast<const char*>(&boot[82]), 5) == "FAT32";
    const std::uint32_t reserved = boot[14] | (boot[15] << 8);
    const std::uint32_t perFat =
        fat32 ? (boot[36] | (boot[37] << 8) | (boot[38] << 16)) : (boot[22] | (boot[23] << 8));
    const unsigned width = fat32 ? 4 : 2;
    const std::uint64_t fat = (kPartitionStart + reserved) * 512;
    const auto entryOf = [&](std::uint32_t cluster) {
        const auto sector = ReadSector(image, (fat + std::uint64_t{cluster} * width) / 512);
        const std::size_t at = (cluster * width) % 512;
        std::uint32_t value = 0;
        for (unsigned i = 0; i < width; ++i) {
            value |= std::uint32_t{sector[at + i]} << (8 * i);
        }
        return fat32 ? value & 0x0FFFFFFF : value;
    };
    std::uint32_t last = docs;
    for (int hops = 0; hops < 1000 && entryOf(last) < (fat32 ? 0x0FFFFFF8u : 0xFFF8u); ++hops) {
        last = entryOf(last);
    }
    std::string link(width, '\0');
    for (unsigned i = 0; i < width; ++i) {
        link[i] = static_cast<char>((docs >> (8 * i)) & 0xFF);
    }
    for (std::uint32_t copy = 0; copy < 2; ++copy) {
        WriteBytes(image, fat + std::uint64_t{copy} * perFat * 512 + std::uint64_t{last} * width,
                   link);
    }
    const auto after = RunCommand({VELANTRIX_CLI, "basic", "--image", image, "--partition", "1"});
    ASSERT_EQ(after.exitCode, 0) << after.err;
    // Each cluster of the folder is read once; what they hold is listed as before.
    EXPECT_EQ(after.out, before.out);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BasicSearchOnFat, ::testing::Values("fat16", "fat32"));

}  // namespace
