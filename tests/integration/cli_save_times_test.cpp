#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/listing.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace {

using testing_support::Comparable;

using testing_support::RunCommand;
using testing_support::TempDir;

const std::string kSource = VELANTRIX_SOURCE_DIR;

struct Times {
    std::int64_t accessed = 0;
    std::int64_t modified = 0;
    bool folder = false;
};

// The Sleuth Kit's times of every file and folder of the partition at sector 2048 (its body
// file: $STANDARD_INFORMATION on NTFS, the entry's write and access dates on FAT).
std::map<std::string, Times> OracleTimes(const std::string& image) {
    const auto r = RunCommand({"fls", "-r", "-m", "/", "-o", "2048", image});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, Times> times;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '|');) {
            fields.push_back(field);
        }
        if (fields.size() < 11 || fields[1].find("($FILE_NAME)") != std::string::npos ||
            fields[1].find(':') != std::string::npos) {
            continue;
        }
        std::string path = fields[1].substr(1);
        if (const auto at = path.find(" (deleted"); at != std::string::npos) {
            path.erase(at);
        }
        times[Comparable(path)] = {std::stoll(fields[7]), std::stoll(fields[8])};
    }
    return times;
}

// Times of what was saved below `root`, without reading any file (which would move its access
// time).
std::map<std::string, Times> SavedTimes(const std::filesystem::path& root) {
    std::map<std::string, Times> times;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        struct stat st {};
        EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0) << entry.path();
        times[Comparable(std::filesystem::relative(entry.path(), root).string())] = {
            st.st_atim.tv_sec, st.st_mtim.tv_sec, S_ISDIR(st.st_mode)};
    }
    return times;
}

// Puts DOS date and time words into the directory entry whose 8.3 name is `shortName` (11
// bytes, space padded); the only entry of that name in the image.
void SetEntryTimes(const std::string& image, const std::string& shortName, std::uint16_t date,
                   std::uint16_t time, std::uint16_t accessDate) {
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    // Entries are 32-byte aligned; a match elsewhere (inside a file's data) is not one.
    std::size_t at = 0;
    for (at = bytes.find(shortName); at != std::string::npos && at % 32 != 0;
         at = bytes.find(shortName, at + 1)) {
    }
    ASSERT_NE(at, std::string::npos) << shortName;
    const auto put = [&](std::size_t offset, std::uint16_t value) {
        const char le[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
        file.seekp(static_cast<std::streamoff>(at + offset));
        file.write(le, 2);
    };
    put(18, accessDate);
    put(22, time);
    put(24, date);
}

constexpr std::uint16_t DosDate(int year, int month, int day) {
    return static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
}
constexpr std::uint16_t DosTime(int hour, int minute, int second) {
    return static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
}

class SaveTimesTest : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_TOOLS("fls", "zstd"); }
    testing_support::CommandResult save(const std::vector<std::string>& more) {
        std::vector<std::string> args = {VELANTRIX_CLI, "basic", "--image", m_image,
                                         "--partition", "1",     "--save",  m_dest.string()};
        args.insert(args.end(), more.begin(), more.end());
        return RunCommand(args);
    }
    // Every saved file and folder the oracle knows has the oracle's modification time (within
    // `slack` seconds) and access time.
    void expectOracleTimes(std::int64_t slack, const std::vector<std::string>& keptAsSaved) {
        const auto oracle = OracleTimes(m_image);
        const auto saved = SavedTimes(m_dest / "Root");
        std::size_t compared = 0;
        for (const auto& [path, times] : saved) {
            const auto found = oracle.find(path);
            if (found == oracle.end() ||
                std::find(keptAsSaved.begin(), keptAsSaved.end(), path) != keptAsSaved.end()) {
                continue;
            }
            ++compared;
            EXPECT_LE(std::llabs(times.modified - found->second.modified), slack) << path;
            // A FAT folder's access date is not kept in the results tree: it keeps the save's.
            if (!times.folder || slack == 0) {
                EXPECT_LE(std::llabs(times.accessed - found->second.accessed), slack) << path;
            }
        }
        EXPECT_GT(compared, 5u);
    }

    TempDir m_dir;
    std::string m_image = m_dir / "source.img";
    std::filesystem::path m_dest = m_dir / "saved";
};

TEST_F(SaveTimesTest, NtfsFilesAndFoldersGetTheirRecordTimesToTheSecond) {
    const auto r0 = RunCommand(
        {"zstd", "-q", "-d", "-f", kSource + "/tests/fixtures/ntfs/saving.img.zst", "-o", m_image});
    ASSERT_EQ(r0.exitCode, 0) << r0.err;
    const auto r = save({});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("without their original times"), std::string::npos) << r.out;
    // $MFT's $STANDARD_INFORMATION holds zeros (as mkntfs leaves it), which the oracle shows
    // as a time in 2076; its $FILE_NAME time is given instead.
    expectOracleTimes(0, {"$mft"});
}

TEST_F(SaveTimesTest, FatTimesAreTheEntrysLocalTimesAndABadDateIsReported) {
    REQUIRE_TOOLS("mkfs.fat", "mcopy", "sfdisk", "python3");
    for (const char* kind : {"fat16", "fat32"}) {
        SCOPED_TRACE(kind);
        const auto made = RunCommand(
            {"bash", kSource + "/tests/fixtures/fat/make-fat-saving-image.sh", kind, m_image});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        // Times the tools that made the image would never give: a summer day (daylight saving
        // where the zone has it), an odd second, and a date of month 13.
        SetEntryTimes(m_image, "ODD-SIZEBIN", DosDate(2001, 7, 3), DosTime(4, 5, 7),
                      DosDate(2002, 1, 9));
        SetEntryTimes(m_image, "ONE-CL~1BIN", DosDate(1999, 12, 31), DosTime(23, 59, 58),
                      DosDate(2000, 1, 1));
        SetEntryTimes(m_image, "KEEP1   BIN", DosDate(2010, 13, 1), DosTime(1, 2, 4), 0);
        std::filesystem::remove_all(m_dest);
        const auto started = std::chrono::system_clock::now();
        const auto r = save({});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        // The invalid date: written all the same, with the time of the save, and said so.
        EXPECT_NE(r.out.find("Written without their original times (1):"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("KEEP1.BIN: its modification time"), std::string::npos) << r.out;
        struct stat kept {};
        ASSERT_EQ(::stat((m_dest / "Root/Data/KEEP1.BIN").c_str(), &kept), 0);
        EXPECT_GE(kept.st_mtim.tv_sec, std::chrono::system_clock::to_time_t(started) - 2);
        expectOracleTimes(1, {"data/keep1.bin"});
        struct stat st {};
        ASSERT_EQ(::stat((m_dest / "Root/Data/ODD-SIZE.BIN").c_str(), &st), 0);
        std::tm local{};
        localtime_r(&st.st_mtim.tv_sec, &local);
        EXPECT_EQ(std::vector<int>({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                    local.tm_hour, local.tm_min, local.tm_sec}),
                  std::vector<int>({2001, 7, 3, 4, 5, 6}));
    }
}

TEST_F(SaveTimesTest, KeepSaveTimesLeavesTheTimesOfTheSave) {
    const auto r0 = RunCommand(
        {"zstd", "-q", "-d", "-f", kSource + "/tests/fixtures/ntfs/saving.img.zst", "-o", m_image});
    ASSERT_EQ(r0.exitCode, 0) << r0.err;
    const auto started = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    const auto r = save({"--keep-save-times"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto saved = SavedTimes(m_dest / "Root");
    ASSERT_FALSE(saved.empty());
    for (const auto& [path, times] : saved) {
        EXPECT_GE(times.modified, started - 1) << path;
    }
}

}  // namespace
