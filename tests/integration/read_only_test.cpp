/*
 * Checks that the velantrix command line does not open its source to write. Each command runs
 * under strace, and the traced open, openat, openat2 and truncate calls are scanned for a write,
 * create or truncate aimed at the image or at any block device. One test runs the commands on a
 * decompressed image file. A second, root only, runs them on a loop device marked read-only, found
 * through the disk number the tool itself reports. A third mounts the image's partition and
 * expects saving into that mount to be refused before anything appears there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/loop_disk.h"
#include "support/run_command.h"
#include "support/source_watch.h"
#include "support/temp_dir.h"

namespace {

using testing_support::LoopDisk;
using testing_support::ReadOnlySource;
using testing_support::RunCommand;
using testing_support::RunProgram;
using testing_support::TempDir;
namespace fs = std::filesystem;

// Compressed fixture; each test decompresses it with zstd into its own TempDir, and the commands
// run on that copy.
const std::string kImage =
    std::string(VELANTRIX_SOURCE_DIR) + "/tests/fixtures/ntfs/basic-search.img.zst";

// Whether a traced path is a source: the image itself, or any block device.
bool IsSource(const std::string& path, const std::string& image) {
    std::error_code ec;
    // fs::equivalent compares the files themselves, so another spelling of the image's path still
    // matches; the error_code overload gives false instead of throwing when a path does not exist.
    if (fs::equivalent(path, image, ec)) {
        return true;
    }
    struct stat st {};
    // A path that stat cannot read counts as no source.
    return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

// The lines of an strace log that open a source for writing, creating or truncating, or
// truncate one. `O_RDONLY|O_TRUNC` truncates too.
std::vector<std::string> WritesToSources(const std::string& trace, const std::string& image) {
    // Group 1 is the call, then an optional directory argument in any of the three forms strace
    // prints, group 2 the quoted path with backslash escapes, group 3 the rest of the line; for
    // example "1 openat(AT_FDCWD, \"/t/disk.img\", O_RDONLY) = 3" gives openat, /t/disk.img and ",
    // O_RDONLY) = 3".
    static const std::regex kCall(
        R"re((open|openat|openat2|truncate)\((?:AT_FDCWD, |\d+<[^>]*>, |\d+, )?"((?:[^"\\]|\\.)*)"(.*))re");
    // Any one of these flags marks a write; O_RDONLY with none of them never matches.
    static const std::regex kWriting(R"(O_WRONLY|O_RDWR|O_TRUNC|O_CREAT)");
    std::vector<std::string> found;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        // regex_search rather than regex_match, because strace puts the pid before the call; lines
        // without a traced call are passed over.
        if (!std::regex_search(line, m, kCall) || !IsSource(m[2].str(), image)) {
            continue;
        }
        // truncate counts whatever its arguments; an open counts only with a writing flag. A call
        // counts even when the trace shows that it failed.
        if (m[1] == "truncate" || std::regex_search(m[3].str(), kWriting)) {
            found.push_back(line);
        }
    }
    return found;
}

// Runs the command line under strace; a failure for every source it opens to write.
void ExpectNoWrites(const std::vector<std::string>& argv, const std::string& image,
                    const fs::path& traceFile) {
    // LeakSanitizer cannot run under ptrace; an address-sanitized build stops with a fatal
    // error unless leak checking is off for the traced run.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // An existing ASAN_OPTIONS is kept and the new option added after a colon: "abort_on_error=1"
    // becomes "abort_on_error=1:detect_leaks=0"; unset or empty gives "detect_leaks=0" alone.
    std::string options = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "";
    options += "detect_leaks=0";
    // -f follows child processes, -qq drops attach and exit notices, and -o keeps the trace apart
    // from the program's own output; env sets the sanitizer options for the traced program only.
    std::vector<std::string> traced{"strace",
                                    "-f",
                                    "-qq",
                                    "-o",
                                    traceFile,
                                    "-e",
                                    "trace=open,openat,openat2,truncate",
                                    "env",
                                    "ASAN_OPTIONS=" + options};
    traced.insert(traced.end(), argv.begin(), argv.end());
    const auto r = RunProgram(traced);
    // argv[0] is the CLI's path, so the subcommand in argv[1] names the failing run.
    const std::string what = argv.size() > 1 ? argv[1] : argv[0];
    // Exit codes 0 to 2 pass; the trace is scanned whatever the exit code.
    EXPECT_LT(r.exitCode, 3) << what << ": " << r.out << r.err;
    std::ifstream in(traceFile);
    std::stringstream trace;
    trace << in.rdbuf();
    // Without this an empty or missing trace would pass the scan below.
    EXPECT_NE(trace.str().find("open"), std::string::npos) << what << ": nothing traced";
    for (const auto& line : WritesToSources(trace.str(), image)) {
        ADD_FAILURE() << what << " opens a source to write: " << line;
    }
}

// Every command that reads a disk image, saving and logging included.
std::vector<std::vector<std::string>> CommandsOn(const std::vector<std::string>& source,
                                                 const std::string& volume, const fs::path& dir) {
    const std::string cli = VELANTRIX_CLI;
    // Puts each command together as CLI, subcommand words, source options, then trailing options:
    // with({"params"}, {"--partition", "1"}) on {"--image", img} gives "cli params --image img
    // --partition 1".
    auto with = [&](std::vector<std::string> head, std::vector<std::string> tail) {
        head.insert(head.begin(), cli);
        head.insert(head.end(), source.begin(), source.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // The basic run writes this log and the two log runs after it read it, so the list must keep
    // that order.
    const std::string log = dir / "search.ZOR";
    std::vector<std::vector<std::string>> commands{
        with({"disks"}, {}),
        with({"params"}, {"--partition", "1"}),
        with({"basic"}, {"--partition", "1", "--save", dir / "saved", "--write-log", log}),
        with({"log", log}, {}),
        with({"log", log}, {"--save", dir / "from-log"}),
        with({"carve", "--mode", "signature", "--list-only"}, {}),
        with({"carve", "--mode", "photo", "--dest", dir / "carved"}, {}),
        with({"deep", "--fs", "NTFS", "--partition", "1"}, {}),
        with({"find-partitions"}, {}),
    };
    // The --volume run is added only when a partition node is given; the image test passes an
    // empty volume.
    if (!volume.empty()) {
        commands.push_back({cli, "basic", "--volume", volume});
    }
    return commands;
}

TEST(ReadOnly, NoCommandOpensItsImageToWrite) {
    REQUIRE_TOOLS("strace", "zstd");
    TempDir dir;
    const std::string image = dir / "disk.img";
    // The decompressed copy is the file whose opens are traced.
    ASSERT_EQ(RunProgram({"zstd", "-q", "-d", kImage, "-o", image}).exitCode, 0);
    ReadOnlySource unchanged(image);
    int step = 0;
    for (const auto& argv : CommandsOn({"--image", image}, "", dir.path())) {
        // Each command gets its own numbered trace file, so every trace stays on disk for a
        // failure's inspection.
        ExpectNoWrites(argv, image, dir / ("trace-" + std::to_string(++step)));
    }
    // The check itself sees what it looks for.
    std::ofstream(dir / "planted")
        << "1 openat(AT_FDCWD, \"" << image << "\", O_RDONLY|O_TRUNC|O_CLOEXEC) = 3\n"
        << "1 openat(AT_FDCWD, \"" << image << "\", O_RDONLY|O_CLOEXEC) = 3\n"
        << "1 truncate(\"" << image << "\", 0) = 0\n";
    std::ifstream in(dir / "planted");
    std::stringstream planted;
    planted << in.rdbuf();
    // Of the three planted lines, the O_TRUNC open and the truncate count and the plain read-only
    // open does not, so exactly 2.
    EXPECT_EQ(WritesToSources(planted.str(), image).size(), 2u);
}

// The number `velantrix disks` gives the disk whose device is `device`.
std::string DiskNumberOf(const std::string& device) {
    const auto disks = RunCommand({VELANTRIX_CLI, "disks"});
    std::istringstream lines(disks.out);
    int number = -1;
    // Each disk's block starts with a header line holding its number; the device line after it
    // belongs to that number.
    static const std::regex kHead(R"(\(Disk(\d+) - )");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, kHead)) {
            number = std::stoi(m[1]);
        } else if (line.find("Physical Device ID :") != std::string::npos &&
                   line.substr(line.find('\t') + 1) == device) {
            return std::to_string(number);
        }
    }
    // An empty string tells the caller the device was not listed.
    return {};
}

TEST(ReadOnly, CommandsRunOnAReadOnlyLoopDevice) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "attaching a loop device needs root";
    }
    REQUIRE_TOOLS("strace", "zstd", "losetup", "partx", "blockdev");
    TempDir dir;
    const std::string image = dir / "disk.img";
    ASSERT_EQ(RunProgram({"zstd", "-q", "-d", kImage, "-o", image}).exitCode, 0);
    ReadOnlySource unchanged(image);
    LoopDisk loop(image);
    ASSERT_FALSE(loop.device.empty()) << loop.error;
    // Marked read-only, a write fails even for root.
    for (const auto& node : {loop.device, loop.partition(1)}) {
        ASSERT_EQ(RunProgram({"blockdev", "--setro", node}).exitCode, 0) << node;
    }
    const std::string number = DiskNumberOf(loop.device);
    ASSERT_FALSE(number.empty()) << loop.device << " is not among the disks";
    int step = 0;
    // The disk number is the source and partition 1 the volume, so the extra --volume run is among
    // the commands.
    for (const auto& argv : CommandsOn({"--disk", number}, loop.partition(1), dir.path())) {
        // Writes to the loop nodes are found by the block-device check in IsSource, writes to the
        // backing file by the image path.
        ExpectNoWrites(argv, image, dir / ("trace-" + std::to_string(++step)));
    }
}

// A destination inside a file system that is stored in the image being read is refused
// before anything is written, whether the image is attached to a loop device or mounted.
TEST(ReadOnly, DestinationInsideTheMountedSourceImageIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "attaching a loop device and mounting need root";
    }
    REQUIRE_TOOLS("zstd", "losetup", "partx", "ntfs-3g", "umount");
    TempDir dir;
    const std::string image = dir / "disk.img";
    ASSERT_EQ(RunProgram({"zstd", "-q", "-d", kImage, "-o", image}).exitCode, 0);
    LoopDisk loop(image);
    ASSERT_FALSE(loop.device.empty()) << loop.error;
    const fs::path mount = dir / "mnt";
    fs::create_directory(mount);
    const auto mounted = RunProgram({"ntfs-3g", loop.partition(1), mount});
    ASSERT_EQ(mounted.exitCode, 0) << mounted.err;
    ReadOnlySource unchanged(image);
    const std::string cli = VELANTRIX_CLI;
    const std::string log = dir / "search.ZOR";
    // The log is made first, outside the mount, for the log command below; exit codes 0 and 1 are
    // accepted.
    ASSERT_LT(RunCommand({cli, "basic", "--image", image, "--partition", "1", "--write-log", log})
                  .exitCode,
              2);
    for (const auto& argv : std::vector<std::vector<std::string>>{
             {cli, "basic", "--image", image, "--partition", "1", "--save", mount / "out"},
             {cli, "log", log, "--image", image, "--save", mount / "out"},
             {cli, "carve", "--image", image, "--mode", "photo", "--dest", mount / "out"}}) {
        const auto r = RunCommand(argv);
        EXPECT_NE(r.exitCode, 0) << argv[1] << ": " << r.out << r.err;
        // The refusal must name the reason in its error text, not just fail.
        EXPECT_NE(r.err.find("being searched"), std::string::npos) << argv[1] << ": " << r.err;
        // Refused before anything is written: not even the destination folder may be created.
        EXPECT_FALSE(fs::exists(mount / "out")) << argv[1];
    }
    // Unmounted before the LoopDisk destructor detaches the device, since the loop is declared
    // earlier and so destroyed later.
    RunProgram({"umount", mount});
}

}  // namespace
