/*
 * Damages FAT16 and FAT32 images and checks what basic search lists and saves, and how cut-short
 * sources are reported. FatImage reads an image once, takes the FAT geometry from partition 1's
 * boot sector, and lets tests follow and rewrite cluster chains and find directory entries; its
 * bytes are a snapshot, so edits need a fresh FatImage to be seen. Listed pulls the deleted flag,
 * size and key from a listing, where the key is the first cluster on FAT. FatDamage builds the
 * image with a fixture script, runs basic on partition 1 and reads intact contents with mcopy as
 * an independent reader. Each damage is expected to give exit code 1 and a report.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "support/run_command.h"
#include "support/temp_dir.h"

// Basic Search and saving on FAT volumes whose entries, chains or source are damaged: images
// made by the fixture script, then edited byte by byte.
namespace {

using testing_support::CommandResult;
using testing_support::RunCommand;
using testing_support::TempDir;

const std::string kSource = VELANTRIX_SOURCE_DIR;
// The fixture images start partition 1 at sector 2048, so its boot sector lies at byte 2048 × 512.
constexpr std::uint64_t kPartitionStart = 2048;

// Whole file as a byte string; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opened for input and output together so the file is edited in place and not truncated.
void WriteBytes(const std::string& image, std::uint64_t offset, const std::string& bytes) {
    std::fstream io(image, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(static_cast<std::streamoff>(offset));
    io.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // An ASSERT in a void helper ends only the helper; the calling test goes on.
    ASSERT_TRUE(io.good());
}

// Little-endian encoding of the low width bytes, e.g. Le(0x1234, 2) gives the bytes 0x34, 0x12.
std::string Le(std::uint64_t value, unsigned width) {
    std::string out(width, '\0');
    for (unsigned i = 0; i < width; ++i) {
        out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return out;
}

// Inverse of Le: reads width bytes at offset at, least significant first.
std::uint64_t LeAt(const std::string& bytes, std::uint64_t at, unsigned width) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        value |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    }
    return value;
}

// The FAT volume of partition 1 of an image as its boot sector describes it.
struct FatImage {
    // image is declared before bytes, so it is set first and can be read from. Boot-sector fields
    // follow the FAT layout: sectors per cluster at 13, reserved sectors at 14, 16-bit FAT size at
    // 22, 32-bit FAT size at 36, and the "FAT32" type text at 82; sectors are taken as 512 bytes.
    explicit FatImage(std::string path) : image(std::move(path)), bytes(ReadFile(image)) {
        const std::uint64_t boot = kPartitionStart * 512;
        fat32 = bytes.substr(boot + 82, 5) == "FAT32";
        const std::uint64_t reserved = LeAt(bytes, boot + 14, 2);
        perFat = fat32 ? LeAt(bytes, boot + 36, 4) : LeAt(bytes, boot + 22, 2);
        clusterBytes = LeAt(bytes, boot + 13, 1) * 512;
        // The first FAT begins right after the reserved sectors.
        fat = boot + reserved * 512;
    }
    unsigned width() const { return fat32 ? 4 : 2; }
    std::uint32_t endMark() const { return fat32 ? 0x0FFFFFFF : 0xFFFF; }
    // FAT32 entries keep only their low 28 bits as the link; FAT16 entries are used whole.
    std::uint32_t link(std::uint32_t cluster) const {
        const auto value =
            static_cast<std::uint32_t>(LeAt(bytes, fat + cluster * width(), width()));
        return fat32 ? value & 0x0FFFFFFF : value;
    }
    // The chain from `first` through the first FAT.
    std::vector<std::uint32_t> chain(std::uint32_t first) const {
        std::vector<std::uint32_t> out{first};
        // Stops at a free or reserved value below 2, at a bad-cluster or end mark (0xFFF7 and up,
        // or 0x0FFFFFF7 and up on FAT32), or after 100000 clusters so a looping chain still ends.
        for (std::uint32_t next = link(first);
             next >= 2 && next < (fat32 ? 0x0FFFFFF7u : 0xFFF7u) && out.size() < 100000;
             next = link(next)) {
            out.push_back(next);
        }
        return out;
    }
    // Sets the link of `cluster` in both FATs.
    void setLink(std::uint32_t cluster, std::uint32_t next) const {
        // The second FAT begins perFat sectors after the first; only the file on disk changes, not
        // this object's snapshot.
        for (std::uint64_t copy = 0; copy < 2; ++copy) {
            WriteBytes(image, fat + copy * perFat * 512 + cluster * width(), Le(next, width()));
        }
    }
    // The offset of the directory entry of the file with this first cluster and size.
    std::uint64_t entryOf(std::uint64_t cluster, std::uint64_t size) const {
        // Scans 32-byte slots from the partition start; a slot matches if it is not a long-name
        // entry (0x0F) and not a folder or volume label (bits 0x18), and its size at 28 and first
        // cluster (low half at 26, high half at 20) equal the arguments. Deleted entries match
        // too, as their first byte is not checked.
        for (std::uint64_t at = kPartitionStart * 512; at + 32 <= bytes.size(); at += 32) {
            const auto attributes = static_cast<unsigned char>(bytes[at + 11]);
            if (attributes != 0x0F && (attributes & 0x18) == 0 && LeAt(bytes, at + 28, 4) == size &&
                (LeAt(bytes, at + 26, 2) | LeAt(bytes, at + 20, 2) << 16) == cluster) {
                return at;
            }
        }
        ADD_FAILURE() << "no entry of cluster " << cluster << " and size " << size;
        return 0;
    }

    std::string image;
    std::string bytes;
    bool fat32 = false;
    std::uint64_t perFat = 0;
    std::uint64_t clusterBytes = 0;
    std::uint64_t fat = 0;
};

struct ListedFile {
    bool deleted = false;
    std::uint64_t size = 0;
    std::uint64_t key = 0;
};

// Matches a listing line "F\t<0 or 1>\t<size>\t<key>\t<path>"; a newline is prepended so the first
// line can match too.
ListedFile Listed(const std::string& listing, const std::string& path) {
    std::smatch m;
    const std::regex line("\nF\t([01])\t(\\d+)\t(\\d+)\t" + path + "\n");
    const std::string text = "\n" + listing;
    if (!std::regex_search(text, m, line)) {
        ADD_FAILURE() << path << " is not listed";
        return {};
    }
    return {m[1] == "1", std::stoull(m[2]), std::stoull(m[3])};
}

class FatDamage : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        REQUIRE_TOOLS("mkfs.fat", "mcopy", "sfdisk", "python3");
        ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    }
    void makeImage() {
        const auto r = RunCommand({"bash", kSource + "/tests/fixtures/fat/make-fat-saving-image.sh",
                                   GetParam(), m_image});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    CommandResult basic(const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {VELANTRIX_CLI, "basic",       "--image",
                                         m_image,       "--partition", "1"};
        args.insert(args.end(), more.begin(), more.end());
        return RunCommand(args);
    }
    // The file at `path` (below Root) as mtools reads it from the image.
    std::string oracle(const std::string& path) {
        const std::string out = m_dir / "oracle.bin";
        const auto r =
            RunCommand({"mcopy", "-n", "-i", m_image + "@@" + std::to_string(kPartitionStart * 512),
                        "::/" + path, out});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return ReadFile(out);
    }

    TempDir m_dir;
    std::string m_image = m_dir / "source.img";
    std::filesystem::path m_dest = m_dir / "saved";
};

TEST_P(FatDamage, ADamagedSizeFieldIsBoundedByWhatTheClustersHold) {
    makeImage();
    const auto before = basic();
    ASSERT_EQ(before.exitCode, 0) << before.err;
    // A size field just under 4 GiB, far beyond any cluster run in the image.
    constexpr std::uint64_t kDamaged = 0xFFFFFFF0;
    const struct {
        const char* path;
        bool deleted;
    } rows[] = {{"Data/ODD-SIZE.BIN", false}, {"Gone/_ELETED.BIN", true}};
    FatImage fat(m_image);
    std::vector<std::string> intact;
    for (const auto& r : rows) {
        const ListedFile file = Listed(before.out, "Root/" + std::string(r.path));
        EXPECT_EQ(file.deleted, r.deleted);
        // Only the live file has mtools contents to compare; the deleted one keeps an empty
        // placeholder.
        intact.push_back(r.deleted ? "" : oracle(r.path));
        // The file size is the four bytes at offset 28 of its entry.
        WriteBytes(m_image, fat.entryOf(file.key, file.size) + 28, Le(kDamaged, 4));
    }

    const auto listing = basic();
    // Both listing and saving must report the damage with exit code 1.
    EXPECT_EQ(listing.exitCode, 1);
    const auto saved = basic({"--save", m_dest});
    EXPECT_EQ(saved.exitCode, 1);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        SCOPED_TRACE(r.path);
        const ListedFile file = Listed(listing.out, "Root/" + std::string(r.path));
        // A live file gets no more than its chain: here the clusters its 5000 bytes took. A
        // deleted one's consecutive clusters stop at the volume's end.
        if (!r.deleted) {
            // The live file's 5000 bytes round up to whole clusters, e.g. 2048-byte clusters give
            // (5000 + 2047) / 2048 × 2048 = 6144.
            EXPECT_EQ(file.size,
                      (5000 + fat.clusterBytes - 1) / fat.clusterBytes * fat.clusterBytes);
        }
        // Whatever size is listed must stay below the whole image and be whole clusters.
        EXPECT_LT(file.size, fat.bytes.size());
        EXPECT_EQ(file.size % fat.clusterBytes, 0u);
        EXPECT_NE(listing.err.find("Root/" + std::string(r.path) +
                                   ": size field damaged: " + std::to_string(kDamaged) +
                                   " recorded, " + std::to_string(file.size) + " listed"),
                  std::string::npos)
            << listing.err;

        const std::filesystem::path out = m_dest / "Root" / r.path;
        ASSERT_TRUE(std::filesystem::exists(out));
        EXPECT_EQ(std::filesystem::file_size(out), file.size);
        EXPECT_NE(saved.out.find(out.string() +
                                 ": incomplete: size field damaged: " + std::to_string(kDamaged) +
                                 " recorded, " + std::to_string(file.size) + " written"),
                  std::string::npos)
            << saved.out;
        if (!r.deleted) {
            // Only the first 5000 bytes are real data; the rest of the last cluster is not
            // compared.
            EXPECT_EQ(ReadFile(out).substr(0, 5000), intact[i]);
        }
    }
}

TEST_P(FatDamage, ALiveFileWhoseChainBreaksIsSavedAsFarAsItGoesAndReported) {
    makeImage();
    const auto before = basic();
    ASSERT_EQ(before.exitCode, 0) << before.err;
    const std::string path = "Data/fragmented.bin";
    const ListedFile file = Listed(before.out, "Root/" + path);
    const std::string intact = oracle(path);
    ASSERT_EQ(intact.size(), file.size);
    // Read from the undamaged image so the rows below know where the break goes.
    const std::vector<std::uint32_t> chain =
        FatImage(m_image).chain(static_cast<std::uint32_t>(file.key));
    // The first fragment is two clusters (the gap a deleted file left); the break comes after it.
    ASSERT_GT(chain.size(), 3u);
    ASSERT_NE(chain[2], chain[1] + 1);
    // Each row restores this copy, so each damage is applied alone.
    const std::string pristine = m_dir / "pristine.img";
    std::filesystem::copy_file(m_image, pristine);
    const struct {
        const char* why;
        bool loop;
        std::uint32_t link;  // unless it loops
    } rows[] = {{"a loop back to the first cluster", true, 0},
                {"an early end", false, FatImage(m_image).endMark()},
                {"a freed chain", false, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        std::filesystem::copy_file(pristine, m_image,
                                   std::filesystem::copy_options::overwrite_existing);
        FatImage fat(m_image);
        // Rewrites the link of the second cluster: back to the first, to an end mark, or to 0 as
        // if freed, so every case keeps exactly two clusters of real data.
        fat.setLink(chain[1], r.loop ? chain[0] : r.link);
        std::filesystem::remove_all(m_dest);
        const auto saved = basic({"--save", m_dest, "--path", "Root/Data"});
        EXPECT_EQ(saved.exitCode, 1) << saved.out << saved.err;
        // Two clusters are all that can be read before the break.
        const std::uint64_t sound = 2 * fat.clusterBytes;
        const std::string out = (m_dest / "Data/fragmented.bin").string();
        EXPECT_NE(saved.out.find(out + ": incomplete: cluster chain broken after " +
                                 std::to_string(sound) + " bytes; the rest is zeros"),
                  std::string::npos)
            << saved.out;
        const std::string bytes = ReadFile(out);
        // The saved file still has its recorded size, the part past the break filled with zeros.
        ASSERT_EQ(bytes.size(), intact.size());
        EXPECT_EQ(bytes.substr(0, sound), intact.substr(0, sound));
        EXPECT_EQ(bytes.substr(sound), std::string(intact.size() - sound, '\0'));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatDamage, ::testing::Values("fat16", "fat32"));

// A source that ends before its volume does loses what lies past the end: that is reported and
// is exit code 1, as unreadable sectors are, on every file system.
TEST(CutShortSource, TheLossIsReportedWithExitCode1) {
    REQUIRE_TOOLS("mkfs.fat", "mcopy", "sfdisk", "zstd");
    TempDir dir;
    const struct {
        const char* kind;
        int cutPercent;  // of the image's bytes
    } rows[] = {{"fat16", 10}, {"fat16", 50}, {"fat32", 10}, {"fat32", 50}, {"ntfs", 10}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.kind) + " cut by " + std::to_string(r.cutPercent) + "%");
        const std::string image = dir / (std::string(r.kind) + ".img");
        // The NTFS image is unpacked from a compressed fixture; the FAT ones are built by the
        // script.
        const auto made =
            std::string(r.kind) == "ntfs"
                ? RunCommand({"zstd", "-q", "-d", "-f",
                              kSource + "/tests/fixtures/ntfs/basic-search.img.zst", "-o", image})
                : RunCommand(
                      {"bash", kSource + "/tests/fixtures/fat/make-fat-image.sh", r.kind, image});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const auto whole =
            RunCommand({VELANTRIX_CLI, "basic", "--image", image, "--partition", "1"});
        ASSERT_EQ(whole.exitCode, 0) << whole.err;
        const std::uint64_t sectors = std::filesystem::file_size(image) / 512;
        // Keeps the sectors left after the cut, e.g. 10% of 100000 sectors leaves 90000.
        const std::uint64_t kept =
            sectors - sectors * static_cast<std::uint64_t>(r.cutPercent) / 100;
        std::filesystem::resize_file(image, kept * 512);

        const auto cut = RunCommand({VELANTRIX_CLI, "basic", "--image", image, "--partition", "1"});
        EXPECT_EQ(cut.exitCode, 1) << cut.err;
        // The expected message takes the uncut image's sector count as the volume's end, so it
        // relies on the volume reaching the end of the image.
        EXPECT_NE(cut.err.find("the volume ends at sector " + std::to_string(sectors) +
                               ", the source at " + std::to_string(kept)),
                  std::string::npos)
            << cut.err;
        if (std::string(r.kind) != "ntfs") {
            // The folder scan says so too: the clusters past the end are not just empty.
            EXPECT_NE(cut.err.find("lies past the end of " + image), std::string::npos) << cut.err;
        }
    }
}

}  // namespace
