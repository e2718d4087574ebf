/*
 * Runs the CLI over a table of wrong command lines and checks each for exit code 2, an expected
 * fragment in standard error and an empty standard output, then checks that `carve --help`
 * succeeds. The check on standard output keeps a usage error from also printing results.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_command.h"
#include "support/temp_dir.h"

namespace {

using testing_support::RunCommand;

// Every mistake in the command line is exit code 2 with a message, whichever check of CLI11 or
// of ours finds it; a negative or non-numeric number is such a mistake, never a huge sector.
TEST(CliUsage, EveryUsageErrorIsExitCodeTwoWithAMessage) {
    testing_support::TempDir dir;
    // disk.img is never written, so every row must get its expected message with no image on disk.
    const std::string image = dir / "disk.img";
    // Each row is the arguments after the program name and a fragment its standard error must
    // contain; short fragments such as "--mode" or "excludes" may match anywhere in the message.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } rows[] = {
        {{"carve", "--image", image, "--mode", "photo"}, "give one of --dest DIR or --list-only"},
        {{"carve", "--image", image, "--mode", "photo", "--dest", dir.path(), "--list-only"},
         "excludes"},
        {{"carve", "--image", image, "--mode", "photo", "--list-only", "--start", "-5"},
         "\"-5\" is not a whole number"},
        {{"carve", "--image", image, "--mode", "photo", "--list-only", "--end", "12abc"},
         "\"12abc\" is not a whole number"},
        {{"carve", "--image", image, "--mode", "photo", "--list-only", "--start", "1e3"},
         "\"1e3\" is not a whole number"},
        {{"carve", "--image", image, "--mode", "sound", "--list-only"}, "--mode"},
        {{"carve", "--disk", "-1", "--mode", "photo", "--list-only"}, "\"-1\" is not"},
        {{"basic", "--image", image}, "--image requires --partition"},
        {{"basic", "--image", image, "--partition", "-1"}, "\"-1\" is not a whole number"},
        {{"basic", "--image", image, "--partition", "0"}, "\"0\" is not a whole number of 1"},
        {{"basic", "--image", image, "--disk", "0", "--partition", "1"}, "2 were given"},
        {{"params", "--disk", "x", "--partition", "1"}, "\"x\" is not a whole number"},
        {{"basic", "--image", image, "--partition", "1", "--on-collision", "skip"},
         "--on-collision requires"},
        {{"deep", "--image", image}, "--fs is required"},
        {{"deep", "--image", image, "--fs", "exFAT"}, "--fs"},
        {{"deep", "--image", image, "--fs", "NTFS", "--partition", "1", "--start", "0"},
         "excludes"},
        {{"deep", "--image", image, "--fs", "NTFS", "--end", "-3"}, "\"-3\" is not a whole"},
        {{"log"}, "log is required"},
        {{"disks", "--unknown"}, "--unknown"},
        {{}, "A subcommand is required"},
    };
    // The last row has no arguments, so only the program path is run.
    for (const auto& r : rows) {
        std::vector<std::string> argv{VELANTRIX_CLI};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        // The arguments joined with spaces label each row in a failure report; the row with no
        // arguments gets an empty label.
        std::string line;
        for (const auto& a : r.args) {
            line += a + " ";
        }
        SCOPED_TRACE(line);
        const auto out = RunCommand(argv);
        EXPECT_EQ(out.exitCode, 2) << out.err;
        EXPECT_NE(out.err.find(r.says), std::string::npos) << out.err;
        EXPECT_TRUE(out.out.empty()) << out.out;
    }
    // Help, unlike the errors above, exits 0 and prints to standard output.
    const auto help = RunCommand({VELANTRIX_CLI, "carve", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--list-only"), std::string::npos);
}

}  // namespace
