#include <gtest/gtest.h>

#include "support/run_command.h"
#include "support/temp_dir.h"

namespace {

using testing_support::RunCommand;
using testing_support::TempDir;

TEST(CliDisks, ListsAnImageWithItsLabelAndProperties) {
    TempDir dir;
    const std::string image = dir / "card.img";
    testing_support::MakeSparseFile(image, 64ull << 20);
    const auto result = RunCommand({VELANTRIX_CLI, "disks", "--images-only", "--image", image});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')), "Disk Image File (Disk0 - 64.00 MB)");
    EXPECT_NE(result.out.find("\n7. Sectors :\t131072\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\n13. Physical Device ID :\t" + image + "\n"), std::string::npos);
    EXPECT_EQ(result.out.substr(result.out.size() - 2), "\n\n");
}

TEST(CliDisks, NumbersImagesInTheOrderGiven) {
    TempDir dir;
    const std::string a = dir / "a.img";
    const std::string b = dir / "b.img";
    testing_support::MakeSparseFile(a, 1 << 20);
    testing_support::MakeSparseFile(b, 2 << 20);
    const auto result =
        RunCommand({VELANTRIX_CLI, "disks", "--images-only", "--image", a, "--image", b});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("Disk Image File (Disk0 - 1.00 MB)"), std::string::npos);
    EXPECT_NE(result.out.find("Disk Image File (Disk1 - 2.00 MB)"), std::string::npos);
}

TEST(CliDisks, MissingImageIsAnErrorWithExitCode2) {
    TempDir dir;
    const std::string missing = dir / "missing.img";
    const auto result = RunCommand({VELANTRIX_CLI, "disks", "--images-only", "--image", missing});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find(missing), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("No such file"), std::string::npos) << result.err;
}

}  // namespace
