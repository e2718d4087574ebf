/*
 * Converts timestamps from NTFS and FAT entries into platform::FileTime values, seconds counted
 * from 1970 plus nanoseconds, and gathers them into SourceTimes. FromFileTime does the NTFS
 * arithmetic itself, while FromDos unpacks the DOS bit fields and hands them to the platform's
 * local-time conversion. A recorded 0 leaves a time unset, and only the FAT modification time
 * reports a reason in `problem`.
 */
#include "session/source_times.h"

#include "platform/local_time.h"

namespace engine::session {
namespace {

// FILETIME of 1970-01-01.
constexpr std::uint64_t kUnixEpochFileTime = 116'444'736'000'000'000ull;
// FILETIME counts 100 ns ticks, so one second is ten million of them.
constexpr std::uint64_t kFileTimeSecond = 10'000'000;

// The date packs years since 1980 above bit 9, then the month and the day; the time packs hours,
// minutes and halved seconds. For example, time word 29647 unpacks to 14:30:30. When the platform
// yields no seconds, the caller gets no time at all.
std::optional<platform::FileTime> FromDos(std::uint16_t date, std::uint16_t time) {
    const int year = 1980 + (date >> 9);
    const int month = (date >> 5) & 0x0F;
    const int day = date & 0x1F;
    const int hour = time >> 11;
    const int minute = (time >> 5) & 0x3F;
    const int second = (time & 0x1F) * 2;
    const auto seconds = platform::LocalTimeToSeconds(year, month, day, hour, minute, second);
    if (!seconds) {
        return std::nullopt;
    }
    // DOS times have 2-second resolution, so the nanoseconds are always 0.
    return platform::FileTime{*seconds, 0};
}

std::string DosDateWords(std::uint16_t date, std::uint16_t time) {
    return "date word " + std::to_string(date) + ", time word " + std::to_string(time);
}

}  // namespace

std::optional<platform::FileTime> FromFileTime(std::uint64_t fileTime) {
    if (fileTime == 0) {
        return std::nullopt;
    }
    // Before 1970 is fine: the seconds are negative, the nanoseconds stay 0..999999999.
    const auto ticks = static_cast<std::int64_t>(fileTime - kUnixEpochFileTime);
    const auto second = static_cast<std::int64_t>(kFileTimeSecond);
    // Division truncates toward zero, so a negative remainder is moved into range by borrowing one
    // second. For example, ticks -15,000,000 give -1 s rest -5,000,000, which becomes -2 s plus
    // 500,000,000 ns.
    std::int64_t seconds = ticks / second;
    std::int64_t rest = ticks % second;
    if (rest < 0) {
        rest += second;
        --seconds;
    }
    return platform::FileTime{seconds, static_cast<std::uint32_t>(rest * 100)};
}

// A zero FILETIME leaves that time unset without setting `problem`.
SourceTimes FromFileTimes(std::uint64_t modified, std::uint64_t accessed) {
    SourceTimes out;
    out.modified = FromFileTime(modified);
    out.accessed = FromFileTime(accessed);
    return out;
}

SourceTimes FromDosTimes(std::uint16_t date, std::uint16_t time, std::uint16_t accessDate) {
    SourceTimes out;
    if (date != 0) {
        out.modified = FromDos(date, time);
        if (!out.modified) {
            out.problem = "its modification time (" + DosDateWords(date, time) +
                          ") is no valid date; it keeps the time it was saved";
        }
    } else {
        out.problem = "its entry records no modification date; it keeps the time it was saved";
    }
    // An access date that names no valid day is left unset silently, and the time of day is taken
    // as midnight.
    if (accessDate != 0) {
        out.accessed = FromDos(accessDate, 0);
    }
    return out;
}

}  // namespace engine::session
