// Volumes built to trap the walks: attribute lists that name their own record or each other,
// run lists that lead back to earlier clusters, and a folder chain as deep as the $MFT allows.
// Every command must end, within its time, with one of its documented exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/aimed_volumes.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace {

using testing_support::MftImage;
using testing_support::RootRef;
using testing_support::RunCommand;
using testing_support::TempDir;
using B = testing_support::MftRecordBuilder;
namespace fs = std::filesystem;

constexpr std::uint8_t kFile = 1;

// Runs the command line under `timeout`: 124 when it had to be stopped.
testing_support::CommandResult Bounded(int seconds, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"timeout", "-k", "5", std::to_string(seconds)});
    return RunCommand(argv);
}

void ExpectEndedWell(const testing_support::CommandResult& r, const std::string& what) {
    EXPECT_NE(r.exitCode, 124) << what << " did not end in time";
    EXPECT_GE(r.exitCode, 0) << what;
    EXPECT_LE(r.exitCode, 2) << what << " crashed or ended badly: " << r.err.substr(0, 2000);
    if (r.exitCode != 0) {
        EXPECT_FALSE(r.err.empty()) << what << " ended with " << r.exitCode << " unexplained";
    }
}

// Every path below `dir` lies inside it (no link leads out, nothing escaped by "..").
void ExpectAllInside(const fs::path& dir) {
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(dir, ec);
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        EXPECT_FALSE(it->is_symlink()) << it->path();
        const auto rel = it->path().lexically_relative(root);
        EXPECT_FALSE(rel.empty() || *rel.begin() == "..") << it->path();
    }
}

struct AimedCase {
    std::string name;
    std::function<MftImage()> make;
    std::vector<std::string> listed;  // paths the listing must hold
};

// Attribute lists that lead back: to their own record, and between two records.
MftImage LoopingAttributeLists() {
    MftImage image = testing_support::NtfsVolume(32);
    const auto data = B::Runs({B::Run(2, 200)});
    image.put(16, B(kFile, 1)
                      .fileName(u"self.txt", RootRef())
                      .attributeList({{0x10, B::Ref(16, 1)},
                                      {0x30, B::Ref(16, 1)},
                                      {0x80, B::Ref(16, 1)},
                                      {0x80, B::Ref(16, 1)}})
                      .nonResident(0x80, 5000, data)
                      .build());
    // 17 sends its data to 18, whose own list sends it back to 17 and to itself.
    image.put(17, B(kFile, 1)
                      .fileName(u"pair.txt", RootRef())
                      .attributeList({{0x30, B::Ref(17, 1)}, {0x80, B::Ref(18, 1)}})
                      .build());
    image.put(18, B(kFile, 1)
                      .baseRecord(B::Ref(17, 1))
                      .attributeList({{0x80, B::Ref(17, 1)}, {0x80, B::Ref(18, 1)}})
                      .nonResident(0x80, 5000, data)
                      .build());
    // Two extension records, each naming the other as its base.
    image.put(19, B(kFile, 1)
                      .fileName(u"crossed.txt", RootRef())
                      .baseRecord(B::Ref(20, 1))
                      .attributeList({{0x30, B::Ref(19, 1)}, {0x80, B::Ref(20, 1)}})
                      .build());
    image.put(20, B(kFile, 1)
                      .baseRecord(B::Ref(19, 1))
                      .attributeList({{0x80, B::Ref(19, 1)}})
                      .nonResident(0x80, 5000, data)
                      .build());
    image.put(21, B(kFile, 1).fileName(u"plain.txt", RootRef()).residentData(9).build());
    return image;
}

// Record 0's own attribute list names record 0 for its $DATA.
MftImage SelfListingMft() {
    MftImage image = testing_support::NtfsVolume(32);
    const auto runs = B::Runs({B::Run(8, 4)});
    image.put(0, B(1, 1)
                     .fileName(u"$MFT", RootRef())
                     .attributeList({{0x30, B::Ref(0, 1)}, {0x80, B::Ref(0, 1)}, {0x80, 0}})
                     .nonResident(0x80, 8 * 4096, runs)
                     .build());
    image.put(16, B(kFile, 1).fileName(u"plain.txt", RootRef()).residentData(9).build());
    return image;
}

// Run lists whose offsets lead back to clusters read before: the data of a file, and the $MFT's
// own (its second run starts where its first did, so every record is met twice).
MftImage LoopingRunLists() {
    MftImage image = testing_support::NtfsVolume(32);
    image.put(0, B(1, 1)
                     .fileName(u"$MFT", RootRef())
                     .nonResident(0x80, 16 * 4096, B::Runs({B::Run(8, 4), B::Run(8, 0)}))
                     .build());
    std::vector<std::vector<std::byte>> back;
    back.push_back(B::Run(4, 100));
    for (int i = 0; i < 60; ++i) {
        back.push_back(B::Run(4, i % 2 == 0 ? -4 : 4));
    }
    image.put(16, B(kFile, 1)
                      .fileName(u"loop.bin", RootRef())
                      .nonResident(0x80, 61 * 4 * 4096, B::Runs(back))
                      .build());
    image.put(18, B(kFile, 1).fileName(u"plain.txt", RootRef()).residentData(9).build());
    return image;
}

class AimedWalks : public ::testing::TestWithParam<AimedCase> {};

TEST_P(AimedWalks, ListSaveLogAndReloadEndInTime) {
    const AimedCase& c = GetParam();
    TempDir dir;
    const std::string volume = dir / "volume.img";
    ASSERT_TRUE(testing_support::WriteImage(c.make(), volume));
    const std::string cli = VELANTRIX_CLI;
    const std::string log = dir / "scan.ZOR";

    const auto listed = Bounded(60, {cli, "basic", "--volume", volume, "--write-log", log});
    ExpectEndedWell(listed, "basic");
    for (const auto& path : c.listed) {
        EXPECT_NE(listed.out.find("\t" + path + "\n"), std::string::npos)
            << path << " missing from\n"
            << listed.out;
    }
    const auto saved = Bounded(60, {cli, "basic", "--volume", volume, "--save", dir / "saved"});
    ExpectEndedWell(saved, "basic --save");
    ExpectAllInside(dir / "saved");
    const auto loaded = Bounded(60, {cli, "log", log, "--volume", volume});
    ExpectEndedWell(loaded, "log");
    EXPECT_EQ(loaded.out, listed.out);
}

INSTANTIATE_TEST_SUITE_P(
    Ntfs, AimedWalks,
    ::testing::Values(AimedCase{"LoopingAttributeLists",
                                LoopingAttributeLists,
                                {"Root/self.txt", "Root/pair.txt", "Root/plain.txt"}},
                      AimedCase{"SelfListingMft", SelfListingMft, {"Root/plain.txt"}},
                      AimedCase{
                          "LoopingRunLists", LoopingRunLists, {"Root/loop.bin", "Root/plain.txt"}}),
    [](const auto& param) { return param.param.name; });

// A run list that turns back past the volume's first cluster under a size of a terabyte: the
// runs after the turn are unknown, so what is saved is the part they do not hide, said as such,
// not a terabyte of zeros (it once wrote on to the allocated size: 43 GB within a minute).
TEST(AimedRunLists, SaveStopsWhereARunListTurnsBeforeTheVolume) {
    MftImage image = testing_support::NtfsVolume(32);
    image.put(16, B(kFile, 1)
                      .fileName(u"behind.bin", RootRef())
                      .nonResident(
                          0x80, std::uint64_t{1} << 40,
                          B::Runs({B::Run(4, 100), B::Run(0xFFFFFF, -1000), B::Run(0xFFFFFFFF, 0)}))
                      .build());
    TempDir dir;
    const std::string volume = dir / "volume.img";
    ASSERT_TRUE(testing_support::WriteImage(image, volume));
    const auto saved =
        Bounded(60, {VELANTRIX_CLI, "basic", "--volume", volume, "--save", dir / "saved"});
    ExpectEndedWell(saved, "basic --save");
    // Listed among the files written incomplete, with why.
    const std::string said = saved.out + saved.err;
    EXPECT_NE(said.find("behind.bin"), std::string::npos) << said;
    EXPECT_NE(said.find("damaged"), std::string::npos) << said;
    std::error_code ec;
    EXPECT_LE(fs::file_size(dir / "saved/Root/behind.bin", ec), 4u * 4096);
}

// A folder chain as deep as the $MFT holds: each folder that would lie past the longest path
// starts the chain again in QVK_Miscellaneous, so the listing, the save and the log stay in
// proportion to the folders (written whole they would be some 10 GB), and the file at the
// bottom is still listed, saved and logged.
TEST(AimedFolderChain, AHundredThousandLevelsAreListedSavedAndLoggedWhole) {
    constexpr std::uint64_t kDepth = 100000;
    TempDir dir;
    const std::string volume = dir / "volume.img";
    ASSERT_TRUE(testing_support::WriteImage(testing_support::DeepChainVolume(kDepth), volume));
    const std::string cli = VELANTRIX_CLI;
    const std::string log = dir / "scan.ZOR";

    const auto listed = Bounded(120, {cli, "basic", "--volume", volume, "--write-log", log});
    ExpectEndedWell(listed, "basic");
    EXPECT_NE(listed.err.find("folders lie deeper than a path of 2048 bytes below Root"),
              std::string::npos)
        << listed.err;
    std::size_t lines = 0;
    std::size_t longest = 0;
    std::size_t deepest = 0;
    for (std::size_t at = 0, end; at < listed.out.size(); at = end + 1) {
        end = listed.out.find('\n', at);
        if (end == std::string::npos) {
            end = listed.out.size();
        }
        const std::string_view line(listed.out.data() + at, end - at);
        ++lines;
        longest = std::max(longest, line.size());
        if (line.ends_with("/deepest.txt")) {
            ++deepest;
            EXPECT_TRUE(line.find("\tRoot/QVK_Miscellaneous/d/") != std::string_view::npos);
        }
    }
    EXPECT_EQ(lines, kDepth + 4);  // Root, $MFT, QVK_Miscellaneous, the folders, the file
    EXPECT_EQ(deepest, 1u);
    EXPECT_LE(longest, 2048u + 40);

    const auto saved = Bounded(120, {cli, "basic", "--volume", volume, "--save", dir / "saved"});
    ExpectEndedWell(saved, "basic --save");
    std::size_t savedDeepest = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir / "saved", ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        savedDeepest += it->path().filename() == "deepest.txt" ? 1 : 0;
    }
    EXPECT_EQ(savedDeepest, 1u);
    ExpectAllInside(dir / "saved");

    const auto loaded = Bounded(120, {cli, "log", log, "--volume", volume});
    ExpectEndedWell(loaded, "log");
    EXPECT_TRUE(loaded.out == listed.out) << "the log lists otherwise";
}

}  // namespace
