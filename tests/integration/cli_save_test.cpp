#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>

#include "disk/sector_reader.h"
#include "ntfs/data_runs.h"
#include "ntfs/file_data.h"
#include "ntfs/mft_table.h"
#include "session/file_saver.h"
#include "support/listing.h"
#include "support/run_command.h"
#include "support/source_watch.h"
#include "support/temp_dir.h"

namespace {

using testing_support::Comparable;

using testing_support::RunCommand;
using testing_support::TempDir;

const std::string kSource = VELANTRIX_SOURCE_DIR;
constexpr const char* kPartitionStart = "2048";

std::string Sha256(const std::string& path) {
    const std::string sha = testing_support::Sha256OfFile(path);
    EXPECT_FALSE(sha.empty()) << path;
    return sha;
}

// What The Sleuth Kit reads for every regular file of the image: path -> SHA-256 of icat's
// output, and whether the entry is deleted. Alternate data streams ("name:stream") and the
// oracle's "$OrphanFiles" are left out: a Basic Search has neither.
struct OracleFile {
    std::string sha;
    bool deleted = false;
};
std::map<std::string, OracleFile> OracleFiles(const std::string& image) {
    const auto r =
        RunCommand({"bash", "-c",
                    "fls -r -p -o " + std::string(kPartitionStart) +
                        " \"$0\" | "
                        "while IFS=$'\\t' read -r meta path; do "
                        "  case \"$meta\" in ?/r*) ;; *) continue ;; esac; "
                        // Of the hundreds of alike small files, every hundredth is enough.
                        "  case \"$path\" in many/entry-*|frag/filler-*) "
                        "    case \"$path\" in *00.*) ;; *) continue ;; esac ;; esac; "
                        "  inode=${meta##* }; inode=${inode%:}; "
                        "  printf '%s\\t%s\\t%s\\n' \"$(icat -o " +
                        std::string(kPartitionStart) +
                        " \"$0\" \"$inode\" | sha256sum | cut -c1-64)\" \"$meta\" \"$path\"; "
                        "done",
                    image});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, OracleFile> files;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto tab1 = line.find('\t');
        const auto tab2 = line.find('\t', tab1 + 1);
        const std::string meta = line.substr(tab1 + 1, tab2 - tab1 - 1);
        const std::string path = line.substr(tab2 + 1);
        const std::string name =
            path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
        if (name.find(':') != std::string::npos || path.rfind("$OrphanFiles", 0) == 0 ||
            path.find("(Volume Label Entry)") != std::string::npos) {
            continue;
        }
        files[path] = {line.substr(0, 64), meta.find(" * ") != std::string::npos ||
                                               meta.find("*") != std::string::npos};
    }
    return files;
}

// Every file saved below `folder`: relative path -> SHA-256.
std::map<std::string, std::string> SavedFiles(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[std::filesystem::relative(entry.path(), folder).string()] = Sha256(entry.path());
        }
    }
    return files;
}

// The listing line of `path` ("Root/..."): its size and key, or {0, 0} when it is not listed.
std::pair<std::uint64_t, std::uint64_t> ListedSizeAndKey(const std::string& listing,
                                                         const std::string& path) {
    const std::regex line("\\n?F\\t[01]\\t(\\d+)\\t(\\d+)\\t" + path + "\\n");
    std::smatch m;
    if (!std::regex_search(listing, m, line)) {
        return {0, 0};
    }
    return {std::stoull(m[1]), std::stoull(m[2])};
}

// The MFT record at `sector` of an image, as it lies there, and the offset of its unnamed
// $DATA attribute (0 when it has none).
struct RawRecord {
    std::vector<std::byte> bytes = std::vector<std::byte>(1024);
    std::size_t data = 0;
    std::uint64_t u(std::size_t at, unsigned width) const {
        std::uint64_t v = 0;
        for (unsigned i = width; i-- > 0;) {
            v = v << 8 | std::to_integer<std::uint64_t>(bytes[at + i]);
        }
        return v;
    }
};
RawRecord ReadRecord(const std::string& image, std::uint64_t sector) {
    RawRecord r;
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(sector * 512));
    in.read(reinterpret_cast<char*>(r.bytes.data()), 1024);
    for (std::size_t at = r.u(20, 2); at + 16 <= 1024 && r.u(at, 4) != 0xFFFFFFFFu;
         at += r.u(at + 4, 4)) {
        if (r.u(at, 4) == 0x80 && r.u(at + 9, 1) == 0) {
            r.data = at;
            break;
        }
        if (r.u(at + 4, 4) == 0) {
            break;
        }
    }
    return r;
}

class SaveTest : public ::testing::Test {
protected:
    void unpack(const std::string& fixture) {
        REQUIRE_TOOLS("zstd");
        const auto r = RunCommand({"zstd", "-q", "-d", "-f", kSource + fixture, "-o", m_image});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    void makeFat(const std::string& kind) {
        REQUIRE_TOOLS("mkfs.fat", "mcopy", "sfdisk", "python3");
        const auto r = RunCommand(
            {"bash", kSource + "/tests/fixtures/fat/make-fat-saving-image.sh", kind, m_image});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    testing_support::CommandResult save(const std::vector<std::string>& more) {
        std::vector<std::string> args = {VELANTRIX_CLI, "basic",       "--image",
                                         m_image,       "--partition", "1"};
        args.insert(args.end(), more.begin(), more.end());
        return RunCommand(args);
    }
    // Every file of the oracle that is not excluded was saved, byte for byte, under its path.
    std::map<std::string, OracleFile> expectSavedAsOracle(
        const std::filesystem::path& root, const std::vector<std::string>& reused = {}) {
        const auto oracle = OracleFiles(m_image);
        EXPECT_FALSE(oracle.empty());
        std::map<std::string, std::string> saved;
        for (const auto& [path, sha] : SavedFiles(root)) {
            saved[Comparable(path)] = sha;
        }
        for (const auto& [path, file] : oracle) {
            bool skip = false;
            for (const auto& name : reused) {
                skip = skip || path.find(name) != std::string::npos;
            }
            if (skip) {
                continue;  // deleted, and its clusters now hold another file
            }
            const auto found = saved.find(Comparable(path));
            if (found == saved.end()) {
                ADD_FAILURE() << path << " was not saved";
                continue;
            }
            EXPECT_EQ(found->second, file.sha) << path << (file.deleted ? " (deleted)" : "");
        }
        return oracle;
    }
    void SetUp() override { REQUIRE_TOOLS("fls", "icat", "sha256sum"); }
    // Saving never writes to the source: checked when the test ends, and where it says.
    void TearDown() override { m_source.reset(); }
    void rememberImage() {
        if (m_source) {
            m_source->retake();
        } else {
            m_source.emplace(m_image);
        }
    }

    TempDir m_dir;
    std::string m_image = m_dir / "source.img";
    std::filesystem::path m_dest = m_dir / "saved";
    std::optional<testing_support::ReadOnlySource> m_source;
};

TEST_F(SaveTest, NtfsFilesComeOutAsTheSleuthKitReadsThem) {
    for (const char* fixture :
         {"/tests/fixtures/ntfs/saving.img.zst", "/tests/fixtures/ntfs/basic-search.img.zst"}) {
        SCOPED_TRACE(fixture);
        unpack(fixture);
        rememberImage();
        std::filesystem::remove_all(m_dest);
        const auto r = save({"--save", m_dest});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Saved "), std::string::npos) << r.out;
        // sparse/striped.bin keeps its name in an extension record that only its non-resident
        // attribute list names: it is listed and saved all the same.
        const auto oracle = expectSavedAsOracle(m_dest / "Root");
        m_source->check();
        // The kinds of data the images were made to hold were there to compare.
        for (const char* path :
             {"compressed/mixed.bin", "compressed/zeros.bin", "sparse/holes.bin",
              "sparse/striped.bin", "frag/scattered.bin", "deleted/gone.bin", "plain/empty.txt",
              "frag/fragmented.bin", "photos/holiday/sunset.png"}) {
            const bool here = std::string(fixture).find("saving") != std::string::npos;
            const bool ofThisImage = here == (std::string(path).rfind("frag/fragmented", 0) != 0 &&
                                              std::string(path).rfind("photos/", 0) != 0);
            if (ofThisImage) {
                EXPECT_TRUE(oracle.contains(path)) << path;
            }
        }
    }
}

// Files that outgrew their record, as ntfs-3g writes them: the attribute list names extension
// records for the names and for the rest of a sparse file's thousand runs.
TEST_F(SaveTest, FilesWithAttributeListsComeOutAsTheSleuthKitReadsThem) {
    unpack("/tests/fixtures/ntfs/attribute-lists.img.zst");
    rememberImage();
    const auto r = save({"--save", m_dest});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // A file is listed once, by the first name of its record; the oracle lists every link. A
    // deleted file whose names were taken from its records is known to the oracle only from its
    // folder's index.
    const std::string extraLink = "-a-name-long-enough-that-a-few-of-them-fill-a-record-of-one";
    const auto oracle =
        expectSavedAsOracle(m_dest / "Root", {extraLink, "links/few.txt", "scattered-gone"});
    const auto saved = SavedFiles(m_dest / "Root");
    const auto few = saved.find("links/few" + extraLink + "-kilobyte-1.txt");
    ASSERT_NE(few, saved.end());
    ASSERT_TRUE(oracle.contains("links/few.txt"));
    EXPECT_EQ(few->second, oracle.at("links/few.txt").sha);
    for (const char* path : {"links/kept.txt", "links/gone.txt", "pieces/scattered.bin"}) {
        EXPECT_TRUE(oracle.contains(path)) << path;
    }
    EXPECT_TRUE(oracle.at("links/gone.txt").deleted);
    m_source->check();
}

TEST_F(SaveTest, ADamagedSizeFieldIsListedAndSavedBounded) {
    unpack("/tests/fixtures/ntfs/saving.img.zst");
    const auto args = [&](std::vector<std::string> more) {
        std::vector<std::string> all = {VELANTRIX_CLI, "basic",       "--image",
                                        m_image,       "--partition", "1"};
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    ASSERT_EQ(save({"--save", m_dest / "intact", "--path", "Root/plain"}).exitCode, 0);
    const auto intact = RunCommand(args({}));
    ASSERT_EQ(intact.exitCode, 0) << intact.err;

    // One flipped bit in the top byte of a non-resident real size makes 100,000 bytes 8 EiB;
    // a resident value's length can claim more than its attribute holds.
    struct Damaged {
        const char* name;
        std::uint64_t recorded = 0;
        std::uint64_t bounded = 0;
    };
    std::vector<Damaged> damaged = {{"random.bin"}, {"hello.txt"}};
    for (auto& r : damaged) {
        const auto [size, sector] =
            ListedSizeAndKey(intact.out, "Root/plain/" + std::string(r.name));
        ASSERT_NE(sector, 0u) << r.name;
        RawRecord record = ReadRecord(m_image, sector);
        ASSERT_NE(record.data, 0u) << r.name;
        const bool resident = record.u(record.data + 8, 1) == 0;
        // The field to damage lies away from the sector ends that the fix-up replaces.
        const std::size_t field = record.data + (resident ? 16 : 48);
        ASSERT_LE(field % 512 + 8, 510u);
        if (resident) {
            r.recorded = size + 0x10000000;
            r.bounded = record.u(record.data + 4, 4) - record.u(record.data + 20, 2);
            const std::uint32_t length = static_cast<std::uint32_t>(r.recorded);
            std::vector<std::byte> bytes(4);
            for (int i = 0; i < 4; ++i) {
                bytes[static_cast<std::size_t>(i)] = static_cast<std::byte>(length >> (8 * i));
            }
            testing_support::WriteAt(m_image, sector * 512 + field, bytes);
        } else {
            r.recorded = size + (1ull << 63);
            r.bounded = record.u(record.data + 40, 8);  // the allocated size
            testing_support::WriteAt(
                m_image, sector * 512 + field + 7,
                std::vector<std::byte>{record.bytes[field + 7] | std::byte{0x80}});
        }
        EXPECT_LT(r.bounded, r.recorded);
        EXPECT_GE(r.bounded, size);
    }
    rememberImage();

    // Damage found is exit code 1, on NTFS as on FAT.
    const auto listed = RunCommand(args({}));
    EXPECT_EQ(listed.exitCode, 1) << listed.err;
    const auto saved = save({"--save", m_dest, "--path", "Root/plain"});
    EXPECT_EQ(saved.exitCode, 1) << saved.out << saved.err;
    for (const auto& r : damaged) {
        SCOPED_TRACE(r.name);
        const std::string path = "Root/plain/" + std::string(r.name);
        EXPECT_EQ(ListedSizeAndKey(listed.out, path).first, r.bounded);
        const std::string message = "size field damaged: " + std::to_string(r.recorded) +
                                    " recorded, " + std::to_string(r.bounded);
        EXPECT_NE(listed.err.find("velantrix: " + path + ": " + message + " listed\n"),
                  std::string::npos)
            << listed.err;
        EXPECT_NE(saved.out.find((m_dest / "plain" / r.name).string() + ": incomplete: " + message +
                                 " written\n"),
                  std::string::npos)
            << saved.out;
        // The file as it was, then no more than what its attribute holds.
        const auto file = m_dest / "plain" / r.name;
        ASSERT_EQ(std::filesystem::file_size(file), r.bounded);
        std::ifstream got(file, std::ios::binary);
        std::ifstream was(m_dest / "intact/plain" / r.name, std::ios::binary);
        const std::string gotBytes(std::istreambuf_iterator<char>(got), {});
        const std::string wasBytes(std::istreambuf_iterator<char>(was), {});
        EXPECT_EQ(gotBytes.substr(0, wasBytes.size()), wasBytes);
    }
}

TEST(SaveLargeClusters, TwoMiBClusterNtfsSavesItsFilesAsNtfs3gReadsThem) {
    REQUIRE_TOOLS("mkntfs", "ntfscp", "ntfscat", "sha256sum");
    TempDir dir;
    const std::string volume = dir / "volume.img";
    testing_support::MakeSparseFile(volume, 64 << 20);
    // The largest cluster NTFS has: the boot sector's byte 13 is 0xF4.
    const auto made = RunCommand({"mkntfs", "-F", "-Q", "-q", "-c", "2097152", volume});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // Within one cluster, across two and a half, resident, empty.
    std::mt19937 random(2097152);
    const std::map<std::string, std::size_t> sizes = {
        {"one.bin", 1000000}, {"three.bin", 5 * (1 << 20) + 1}, {"small.txt", 40}, {"empty", 0}};
    for (const auto& [name, size] : sizes) {
        std::string bytes(size, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random());
        }
        const std::string file = dir / name;
        std::ofstream(file, std::ios::binary) << bytes;
        const auto copied = RunCommand({"ntfscp", volume, file, name});
        ASSERT_EQ(copied.exitCode, 0) << copied.err;
    }
    const auto params =
        RunCommand({VELANTRIX_CLI, "params", "--image", volume, "--partition", "1"});
    EXPECT_NE(params.out.find("sectorsPerCluster\t4096\n"), std::string::npos)
        << params.out << params.err;

    const auto saved = RunCommand(
        {VELANTRIX_CLI, "basic", "--image", volume, "--partition", "1", "--save", dir / "saved"});
    ASSERT_EQ(saved.exitCode, 0) << saved.out << saved.err;
    for (const auto& [name, size] : sizes) {
        SCOPED_TRACE(name);
        const auto oracle =
            RunCommand({"bash", "-c", "ntfscat \"$0\" \"$1\" | sha256sum", volume, name});
        ASSERT_EQ(oracle.exitCode, 0) << oracle.err;
        const auto file = dir / "saved/Root" / name;
        ASSERT_TRUE(std::filesystem::exists(file)) << saved.out;
        EXPECT_EQ(std::filesystem::file_size(file), size);
        EXPECT_EQ(Sha256(file), oracle.out.substr(0, 64));
    }
}

TEST_F(SaveTest, FatFilesComeOutAsTheSleuthKitReadsThem) {
    for (const char* kind : {"fat16", "fat32"}) {
        SCOPED_TRACE(kind);
        makeFat(kind);
        rememberImage();
        std::filesystem::remove_all(m_dest);
        const auto r = save({"--save", m_dest});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        // gap1.bin and gap2.bin were deleted and their clusters went to fragmented.bin.
        expectSavedAsOracle(m_dest / "Root", {"ap1.bin", "ap2.bin"});
        EXPECT_EQ(std::filesystem::file_size(m_dest / "Root/Data/EMPTY.TXT"), 0u);
        m_source->check();
    }
}

TEST_F(SaveTest, DataContinuedInExtensionRecordsIsJoined) {
    // sparse/striped.bin: 600 one-cluster runs between holes, its run list spread over the
    // extension records that a non-resident attribute list names (MFT record 77).
    unpack("/tests/fixtures/ntfs/saving.img.zst");
    rememberImage();
    auto reader = engine::disk::DeviceReader::open(m_image);
    ASSERT_NE(reader, nullptr);
    std::vector<std::byte> boot(512);
    ASSERT_TRUE(reader->read(2048, boot));
    const auto byteAt = [&](std::size_t i) { return std::to_integer<std::uint64_t>(boot[i]); };
    std::uint64_t mftCluster = 0;
    for (int i = 7; i >= 0; --i) {
        mftCluster = mftCluster << 8 | byteAt(48 + static_cast<std::size_t>(i));
    }
    engine::ntfs::NtfsGeometry geometry;
    geometry.partitionStart = 2048;
    geometry.sectorsPerCluster = static_cast<std::uint32_t>(byteAt(13));
    geometry.mftStartSector = 2048 + mftCluster * geometry.sectorsPerCluster;
    const auto mft = engine::ntfs::LoadMftRunList(*reader, geometry);
    ASSERT_EQ(mft.error, "");
    const std::uint64_t recordSector = engine::ntfs::MapRecordToSector(mft.runs, 77);
    auto located = engine::ntfs::LocateFileData(*reader, mft.runs, geometry, recordSector, 77);
    ASSERT_TRUE(located.found) << located.whyNotFound;
    EXPECT_EQ(located.incomplete, "");
    EXPECT_GT(located.runs.size(), 1000u);  // data and hole runs of every extent

    engine::FixedAnswerPrompter prompter;
    engine::session::SaveControl control;
    engine::session::FileSaver saver(*reader, prompter, control);
    ASSERT_TRUE(saver.setDestination(m_dir.path()));
    const std::string out = m_dir / "striped.bin";
    EXPECT_EQ(saver.save("striped.bin", out, engine::session::FromNtfs(std::move(located))),
              engine::session::SaveOutcome::Written);
    EXPECT_EQ(Sha256(out), OracleFiles(m_image).at("sparse/striped.bin").sha);
}

TEST_F(SaveTest, CollisionsFollowTheAnswerAndNothingIsOverwrittenUnlessAsked) {
    unpack("/tests/fixtures/ntfs/saving.img.zst");
    rememberImage();
    const std::vector<std::string> plain = {"--save", m_dest, "--path", "Root/plain"};
    ASSERT_EQ(save(plain).exitCode, 0);
    std::filesystem::resize_file(m_dest / "plain/hello.txt", 2);  // mark the first copy

    auto more = plain;
    more.insert(more.end(), {"--on-collision", "skip"});
    const auto skipped = save(more);
    EXPECT_EQ(skipped.exitCode, 1);  // files not written are named
    EXPECT_NE(skipped.out.find((m_dest / "plain/hello.txt").string() +
                               ": a file of this name exists and was kept"),
              std::string::npos)
        << skipped.out;
    EXPECT_EQ(std::filesystem::file_size(m_dest / "plain/hello.txt"), 2u);

    // Not on a terminal, the default is to rename.
    ASSERT_EQ(save(plain).exitCode, 0);
    EXPECT_EQ(std::filesystem::file_size(m_dest / "plain/hello_dd_0.txt"), 6u);
    EXPECT_EQ(std::filesystem::file_size(m_dest / "plain/hello.txt"), 2u);

    more = plain;
    more.insert(more.end(), {"--on-collision", "overwrite"});
    ASSERT_EQ(save(more).exitCode, 0);
    EXPECT_EQ(std::filesystem::file_size(m_dest / "plain/hello.txt"), 6u);
    EXPECT_FALSE(std::filesystem::exists(m_dest / "plain/hello_dd_1.txt"));
}

TEST_F(SaveTest, ALinkPlantedWhereAFolderGoesIsRefusedNotFollowed) {
    // A symbolic link to another folder planted at DEST/Root or at a folder below it: nothing
    // may land in its target, that folder and everything below it are refused by the link's
    // name, and the other folders are still saved. The same for saving a scan and a loaded log.
    unpack("/tests/fixtures/ntfs/basic-search.img.zst");
    rememberImage();
    const std::string log = m_dir / "scan.ZOR";
    ASSERT_EQ(save({"--write-log", log}).exitCode, 0);
    const std::filesystem::path elsewhere = m_dir / "elsewhere";
    const struct {
        const char* door;
        const char* link;
        bool photosSaved;
    } rows[] = {
        {"basic", "Root", false},
        {"basic", "Root/docs", true},
        {"log", "Root", false},
        {"log", "Root/docs", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.door) + ", link at " + r.link);
        std::filesystem::remove_all(m_dest);
        std::filesystem::remove_all(elsewhere);
        std::filesystem::create_directory(elsewhere);
        std::filesystem::create_directories((m_dest / r.link).parent_path());
        std::filesystem::create_directory_symlink(elsewhere, m_dest / r.link);

        const auto result =
            std::string(r.door) == "basic"
                ? save({"--save", m_dest})
                : RunCommand({VELANTRIX_CLI, "log", log, "--image", m_image, "--save", m_dest});
        EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
        EXPECT_TRUE(std::filesystem::is_symlink(m_dest / r.link));
        const std::string refused =
            ": the folder cannot be created: " + (m_dest / r.link).string() +
            " is a symbolic link, and saving never writes through one\n";
        for (const char* folder : {"Root/docs", "Root/docs/reports/2013"}) {
            EXPECT_NE(result.out.find((m_dest / folder).string() + refused), std::string::npos)
                << folder << "\n"
                << result.out;
        }
        EXPECT_NE(
            result.out.find((m_dest / "Root/docs/reports/2013/q1.txt").string() + ": its folder " +
                            (m_dest / "Root/docs/reports/2013").string() + " could not be created"),
            std::string::npos)
            << result.out;
        EXPECT_EQ(std::filesystem::is_regular_file(m_dest / "Root/photos/holiday/beach.jpg"),
                  r.photosSaved);
    }
}

TEST_F(SaveTest, BadFoldersAndDestinationsAreExitCode2) {
    unpack("/tests/fixtures/ntfs/saving.img.zst");
    EXPECT_EQ(save({"--save", m_dest, "--path", "Root/no such folder"}).exitCode, 2);
    const std::string file = m_dir / "a file";
    testing_support::MakeSparseFile(file, 1);
    const auto r = save({"--save", file + "/below"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("Invalid destination path."), std::string::npos) << r.err;
}

// A destination that exists but takes no files (a read-only mount) is refused before the search,
// not with one "not written" line per file after it.
TEST_F(SaveTest, ADestinationThatTakesNoFilesIsRefusedBeforeAnythingStarts) {
    unpack("/tests/fixtures/ntfs/saving.img.zst");
    std::filesystem::create_directory(m_dest);
    if (::mount("tmpfs", m_dest.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_RDONLY, "size=64k") !=
        0) {
        GTEST_SKIP() << "cannot mount a read-only tmpfs here (needs root): "
                     << std::strerror(errno);
    }
    const auto saved = save({"--save", m_dest});
    const auto carved = RunCommand({VELANTRIX_CLI, "carve", "--image", m_image, "--mode", "photo",
                                    "--dest", m_dest / "carved"});
    ::umount(m_dest.c_str());
    EXPECT_EQ(saved.exitCode, 2);
    EXPECT_NE(saved.err.find("Invalid destination path."), std::string::npos) << saved.err;
    EXPECT_NE(saved.err.find("Read-only file system"), std::string::npos) << saved.err;
    EXPECT_EQ(saved.out, "");
    EXPECT_EQ(carved.exitCode, 1);
    EXPECT_NE(carved.err.find("no file can be created in " + m_dest.string()), std::string::npos)
        << carved.err;
    EXPECT_EQ(carved.out, "");
}

TEST_F(SaveTest, AFullDestinationStopsEverythingWithOneMessage) {
    unpack("/tests/fixtures/ntfs/saving.img.zst");
    rememberImage();
    std::filesystem::create_directory(m_dest);
    // Room for compressed/text.txt (215,000 bytes), not for mixed.bin after it.
    if (::mount("tmpfs", m_dest.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
    }
    const auto r = save({"--save", m_dest, "--path", "Root/compressed"});
    const std::map<std::string, std::string> saved = SavedFiles(m_dest);
    ::umount(m_dest.c_str());

    EXPECT_EQ(r.exitCode, 1);
    std::size_t messages = 0;
    for (std::size_t at = 0;
         (at = r.err.find("Unable to continue saving", at)) != std::string::npos; ++at) {
        ++messages;
    }
    EXPECT_EQ(messages, 1u) << r.err;
    EXPECT_NE(r.out.find("Saving was stopped: the destination is full"), std::string::npos)
        << r.out;
    // The file before is whole, the one that did not fit is gone, nothing after was tried.
    const auto oracle = OracleFiles(m_image);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.begin()->first, "compressed/text.txt");
    EXPECT_EQ(saved.begin()->second, oracle.at("compressed/text.txt").sha);
    EXPECT_NE(r.out.find("compressed/small.txt: saving was stopped before this file"),
              std::string::npos)
        << r.out;
}

}  // namespace
