#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/loop_disk.h"
#include "support/recorded_machine.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace {

using testing_support::LoopDisk;
using testing_support::RunCommand;
using testing_support::TempDir;
namespace fs = std::filesystem;

const std::string kFixtures = std::string(VELANTRIX_SOURCE_DIR) + "/tests/fixtures/";

std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

testing_support::CommandResult Shell(const std::string& command) {
    return RunCommand({"bash", "-c", "PATH=\"$PATH:/usr/sbin:/sbin\"; " + command});
}

std::string Sha256OfFile(const fs::path& file) {
    const auto r = RunCommand({"sha256sum", file.string()});
    return r.exitCode == 0 ? r.out.substr(0, 64) : "(" + file.string() + " missing)";
}

// What The Sleuth Kit reads for `path` of the volume at sector `start` of `image`.
std::string IcatSha256(const std::string& image, std::uint64_t start, const std::string& path) {
    const std::string at = std::to_string(start);
    const auto r = Shell("inode=$(ifind -o " + at + " -n " + Quoted(path) + " " + Quoted(image) +
                         ") && icat -o " + at + " " + Quoted(image) + " \"$inode\" | sha256sum");
    EXPECT_EQ(r.exitCode, 0) << path << ": " << r.err;
    return r.out.substr(0, 64);
}

// The first partition's start in `sfdisk -d`.
std::uint64_t SfdiskStart(const std::string& image) {
    const auto r = Shell("sfdisk -d " + Quoted(image));
    const auto at = r.out.find("start=");
    EXPECT_NE(at, std::string::npos) << r.out << r.err;
    return at == std::string::npos ? 0 : std::stoull(r.out.substr(at + 6));
}

// A 'basic' listing with the key of every file moved by `shift` sectors: on NTFS a file's key
// is the sector of its record, counted from the start of the device read.
std::string WithFileKeysMoved(const std::string& listing, std::uint64_t shift) {
    std::istringstream lines(listing);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("F\t", 0) == 0) {
            // F, deleted, size, key, path
            std::size_t at = 0;
            for (int i = 0; i < 3; ++i) {
                at = line.find('\t', at) + 1;
            }
            const std::size_t keyEnd = line.find('\t', at);
            line = line.substr(0, at) +
                   std::to_string(std::stoull(line.substr(at, keyEnd - at)) + shift) +
                   line.substr(keyEnd);
        }
        out += line + '\n';
    }
    return out;
}

struct Fixture {
    const char* fs;
    // Makes the disk image at the path given; its first partition holds the volume.
    std::string make;
    // Files the oracle reads and a scan must save alike: a fragmented one among them, and on
    // NTFS $Boot, whose data run starts at the volume's sector 0.
    std::vector<std::string> files;
    bool ntfs;
};

std::vector<Fixture> Fixtures() {
    return {
        {"NTFS",
         "zstd -q -d -f " + Quoted(kFixtures + "ntfs/basic-search.img.zst") + " -o",
         {"$Boot", "docs/notes.txt", "photos/holiday/beach.jpg", "frag/fragmented.bin"},
         true},
        {"FAT32",
         "bash " + Quoted(kFixtures + "fat/make-fat-image.sh") + " fat32",
         {"Docs/README.TXT", "Docs/Letters/Deep/deep-file.txt", "Media/fragmented.bin"},
         false},
    };
}

// A volume on a loop device scanned through its own device and through its disk: both find the
// same folders and files, the physical range starts where the partition table says, and what
// either saves is what The Sleuth Kit reads. A log of the logical scan finds its volume again,
// also once the volume comes back under another device name.
TEST(CliLogicalScan, AVolumeReadsTheSameThroughItsDeviceAndThroughItsDisk) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "attaching loop devices needs root";
    }
    REQUIRE_TOOLS("zstd", "mkfs.fat", "mcopy", "sfdisk", "losetup", "partx", "ifind", "icat",
                  "sha256sum");
    TempDir dir;
    for (const Fixture& f : Fixtures()) {
        SCOPED_TRACE(f.fs);
        const std::string image = dir / (std::string(f.fs) + ".img");
        const auto made = Shell(f.make + " " + Quoted(image));
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const std::uint64_t start = SfdiskStart(image);
        ASSERT_NE(start, 0u);

        auto loop = std::make_unique<LoopDisk>(image);
        if (loop->device.empty()) {
            GTEST_SKIP() << "no loop device could be attached: " << loop->error;
        }
        const std::string volume = loop->partition(1);
        ASSERT_TRUE(fs::exists(volume)) << "no node for " << volume;

        const auto logical = RunCommand({VELANTRIX_CLI, "basic", "--volume", volume});
        ASSERT_EQ(logical.exitCode, 0) << logical.err;
        const auto physical =
            RunCommand({VELANTRIX_CLI, "basic", "--volume", volume, "--physical"});
        ASSERT_EQ(physical.exitCode, 0) << physical.err;
        EXPECT_GT(logical.out.size(), 500u) << logical.out;
        EXPECT_EQ(WithFileKeysMoved(logical.out, f.ntfs ? start : 0), physical.out);
        const std::string range = volume + ": disk ";
        const auto rangeAt = physical.err.find(range);
        ASSERT_NE(rangeAt, std::string::npos) << physical.err;
        const std::string mapping =
            physical.err.substr(rangeAt, physical.err.find('\n', rangeAt) - rangeAt);
        EXPECT_NE(mapping.find(", sectors " + std::to_string(start) + " to "), std::string::npos)
            << mapping;

        // Saved files: Basic Search both ways, Deep Search through the disk.
        const std::vector<std::pair<std::string, std::vector<std::string>>> saves = {
            {"basic logical", {"basic", "--volume", volume}},
            {"basic physical", {"basic", "--volume", volume, "--physical"}},
            {"deep physical", {"deep", "--fs", f.fs, "--volume", volume, "--physical"}},
        };
        for (const auto& [name, args] : saves) {
            SCOPED_TRACE(name);
            const fs::path dest = dir / (std::string(f.fs) + " " + name);
            std::vector<std::string> argv{VELANTRIX_CLI};
            argv.insert(argv.end(), args.begin(), args.end());
            argv.insert(argv.end(), {"--save", dest.string(), "--on-collision", "rename"});
            const auto saved = RunCommand(argv);
            EXPECT_LE(saved.exitCode, 1) << saved.err;
            for (const std::string& file : f.files) {
                EXPECT_EQ(Sha256OfFile(dest / "Root" / file), IcatSha256(image, start, file))
                    << file;
            }
        }

        if (!f.ntfs) {
            continue;
        }
        const std::string log = dir / "logical.zor";
        ASSERT_EQ(
            RunCommand({VELANTRIX_CLI, "basic", "--volume", volume, "--write-log", log}).exitCode,
            0);
        const auto loaded = RunCommand({VELANTRIX_CLI, "log", log});
        EXPECT_EQ(loaded.exitCode, 0) << loaded.err;
        EXPECT_EQ(loaded.out, logical.out);

        // The volume again, under another loop device: one taken first moves the number on.
        loop.reset();
        const std::string filler = dir / "filler.img";
        ASSERT_EQ(Shell("truncate -s 1M " + Quoted(filler)).exitCode, 0);
        LoopDisk taken(filler);
        LoopDisk again(image);
        ASSERT_FALSE(again.device.empty()) << again.error;
        ASSERT_NE(again.partition(1), volume);
        const auto refused = RunCommand({VELANTRIX_CLI, "log", log});
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_NE(refused.err.find("\"" + volume + "|"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("\"" + again.partition(1) + "|"), std::string::npos)
            << refused.err;
        EXPECT_NE(refused.err.find("--accept-disk-change"), std::string::npos) << refused.err;
        const auto accepted = RunCommand({VELANTRIX_CLI, "log", "--accept-disk-change", log});
        EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
        EXPECT_EQ(accepted.out, logical.out);

        // The whole loop disk holds a partition table, not a file system.
        const auto whole = RunCommand({VELANTRIX_CLI, "basic", "--volume", again.device});
        EXPECT_EQ(whole.exitCode, 2);
        EXPECT_NE(whole.err.find("holds no file system"), std::string::npos) << whole.err;
    }
}

class VolumeImageFile : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOLS("zstd", "dd", "icat", "ifind", "sha256sum");
        const auto r =
            Shell("zstd -q -d -f " + Quoted(kFixtures + "ntfs/basic-search.img.zst") + " -o " +
                  Quoted(m_disk) + " && dd if=" + Quoted(m_disk) + " of=" + Quoted(m_volume) +
                  " bs=512 skip=" + std::to_string(kStart) + " status=none");
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    static constexpr std::uint64_t kStart = 2048;  // the fixture's partition
    TempDir m_dir;
    std::string m_disk = m_dir / "disk.img";
    std::string m_volume = m_dir / "volume.img";
};

// An image file of one volume is a logical drive: the same folders and files as the partition
// it was copied from, its sectors counted from its own start; its logs load again when the file
// is named.
TEST_F(VolumeImageFile, ScansAsThePartitionItWasCopiedFrom) {
    const auto partition =
        RunCommand({VELANTRIX_CLI, "basic", "--image", m_disk, "--partition", "1"});
    ASSERT_EQ(partition.exitCode, 0) << partition.err;
    const auto logical = RunCommand({VELANTRIX_CLI, "basic", "--volume", m_volume});
    ASSERT_EQ(logical.exitCode, 0) << logical.err;
    EXPECT_EQ(WithFileKeysMoved(logical.out, kStart), partition.out);

    // An image file lies on no disk: --physical reads it as it is, and says so.
    const auto physical = RunCommand({VELANTRIX_CLI, "basic", "--volume", m_volume, "--physical"});
    EXPECT_EQ(physical.exitCode, 0) << physical.err;
    EXPECT_EQ(physical.out, logical.out);
    EXPECT_NE(physical.err.find("on no disk; scanned as a logical drive"), std::string::npos)
        << physical.err;

    // $Boot's data starts at the volume's sector 0, the file's first byte.
    const fs::path dest = m_dir / "saved";
    const auto saved =
        RunCommand({VELANTRIX_CLI, "basic", "--volume", m_volume, "--save", dest.string()});
    EXPECT_EQ(saved.exitCode, 0) << saved.err;
    for (const char* file : {"$Boot", "frag/fragmented.bin"}) {
        EXPECT_EQ(Sha256OfFile(dest / "Root" / file), IcatSha256(m_disk, kStart, file)) << file;
    }

    // Logs of both searches: bound to the file, found again only when it is named.
    const auto deep = RunCommand({VELANTRIX_CLI, "deep", "--fs", "NTFS", "--volume", m_volume});
    ASSERT_EQ(deep.exitCode, 0) << deep.err;
    const struct {
        const char* search;
        std::vector<std::string> args;
        const std::string& listing;
    } logs[] = {
        {"basic", {"basic", "--volume", m_volume}, logical.out},
        {"deep", {"deep", "--fs", "NTFS", "--volume", m_volume}, deep.out},
    };
    for (const auto& l : logs) {
        SCOPED_TRACE(l.search);
        const std::string log = m_dir / (std::string(l.search) + ".zor");
        std::vector<std::string> argv{VELANTRIX_CLI};
        argv.insert(argv.end(), l.args.begin(), l.args.end());
        argv.insert(argv.end(), {"--write-log", log});
        ASSERT_EQ(RunCommand(argv).exitCode, 0);
        const auto loaded = RunCommand({VELANTRIX_CLI, "log", log, "--volume", m_volume});
        EXPECT_EQ(loaded.exitCode, 0) << loaded.err;
        EXPECT_EQ(loaded.out, l.listing);
        // Unnamed, the file is not found; a volume of the same size attached meanwhile (a test
        // running beside this one attaches this fixture) is only offered, never taken.
        const auto unnamed = RunCommand({VELANTRIX_CLI, "log", log});
        EXPECT_EQ(unnamed.exitCode, 2);
        EXPECT_TRUE(unnamed.err.find("Original Media has been moved or removed") !=
                        std::string::npos ||
                    unnamed.err.find("--accept-disk-change takes it") != std::string::npos)
            << unnamed.err;
        EXPECT_TRUE(unnamed.out.empty()) << unnamed.out;
    }
}

// A mapped volume (device-mapper, md, an opened encrypted container) is no run of sectors on
// one disk: "--physical" still reads it through its own device, and says why. The machine is
// recorded, its mapped device an image file of the volume.
TEST_F(VolumeImageFile, AMappedVolumeIsScannedThroughItsOwnDeviceWhateverIsAsked) {
    const fs::path root = m_dir / "machine";
    testing_support::RecordedMachine machine(root);
    machine.placeDevicesIn(root / "dev");
    const std::uint64_t sectors = fs::file_size(m_volume) / 512;
    machine.device("dm-0", "253:0", sectors,
                   testing_support::UdevFileSystem("ntfs", "", "Vault", "01D9F00A4C3B2A10"));
    machine.mapperName("dm-0", "vault");
    const fs::path device = root / "dev/mapper/vault";
    fs::create_directories(device.parent_path());
    fs::copy_file(m_volume, device);
    const std::string systemRoot = "--system-root=" + root.string();

    const auto volumes = RunCommand({VELANTRIX_CLI, systemRoot, "volumes"});
    ASSERT_EQ(volumes.exitCode, 0) << volumes.err;
    EXPECT_NE(volumes.out.find("Device\t" + device.string() + "\nExtent disk\t\n"),
              std::string::npos)
        << volumes.out;
    EXPECT_NE(volumes.out.find("Dynamic\t1\n"), std::string::npos) << volumes.out;

    const auto logical = RunCommand({VELANTRIX_CLI, "basic", "--volume", m_volume});
    ASSERT_EQ(logical.exitCode, 0) << logical.err;
    for (const char* search : {"basic", "deep"}) {
        SCOPED_TRACE(search);
        std::vector<std::string> argv{VELANTRIX_CLI, systemRoot,      search,
                                      "--volume",    device.string(), "--physical"};
        if (std::string(search) == "deep") {
            argv.insert(argv.end(), {"--fs", "NTFS"});
        }
        const auto physical = RunCommand(argv);
        EXPECT_EQ(physical.exitCode, 0) << physical.err;
        EXPECT_NE(physical.err.find("is not one run of sectors on one disk"), std::string::npos)
            << physical.err;
        if (std::string(search) == "basic") {
            EXPECT_EQ(physical.out, logical.out);
        } else {
            EXPECT_NE(physical.out.find("fragmented.bin"), std::string::npos) << physical.out;
        }
    }
}

TEST_F(VolumeImageFile, RefusesWhatItCannotScan) {
    const std::string zeros = m_dir / "zeros.img";
    ASSERT_EQ(Shell("truncate -s 1M " + Quoted(zeros)).exitCode, 0);
    const std::string missing = m_dir / "missing.img";
    const std::string total = std::to_string(fs::file_size(m_volume) / 512);
    const struct {
        std::vector<std::string> args;
        const char* says;
    } rows[] = {
        {{"basic", "--volume", zeros}, "holds no NTFS, FAT16 or FAT32 file system"},
        {{"basic", "--volume", missing}, "cannot open"},
        {{"deep", "--fs", "NTFS", "--volume", missing}, "cannot open"},
        {{"basic", "--volume", "/dev/null"}, "neither a block device nor an image file"},
        {{"basic", "--volume", m_volume, "--partition", "1"}, "--partition excludes --volume"},
        {{"deep", "--fs", "NTFS", "--volume", m_volume, "--partition", "1"},
         "--partition excludes --volume"},
        {{"basic", "--image", m_disk, "--partition", "1", "--physical"},
         "--physical requires --volume"},
        {{"deep", "--fs", "NTFS", "--volume", m_volume, "--start", total}, "lies past the end"},
    };
    for (const auto& r : rows) {
        std::vector<std::string> argv{VELANTRIX_CLI};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        SCOPED_TRACE(r.says);
        const auto out = RunCommand(argv);
        EXPECT_EQ(out.exitCode, 2) << out.err;
        EXPECT_NE(out.err.find(r.says), std::string::npos) << out.err;
        EXPECT_TRUE(out.out.empty()) << out.out;
    }
}

}  // namespace
