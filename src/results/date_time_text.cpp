/*
 * Turns FILETIME ticks (100 ns units since 1601) and packed DOS date and time words into
 * "DD-MON-YYYY" and "HH:MM:SS" text, and packs a DOS time word. FILETIME values are cut into whole
 * days, shifted to a day count from 1970 and turned into a calendar date by `CivilFromDays`. DOS
 * words are split by their bit fields. Both paths end in `DateText` or `TimeText`, which write
 * each field as at least two digits.
 */
#include "results/date_time_text.h"

#include <array>

namespace engine::results {
namespace {

constexpr std::uint64_t kTicksPerSecond = 10'000'000;
// Days from 1601-01-01 (the FILETIME epoch) to 1970-01-01.
constexpr std::int64_t kDaysFrom1601To1970 = 134774;

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Proleptic Gregorian date of a day count from 1970-01-01; valid for every FILETIME.
CivilDate CivilFromDays(std::int64_t days) {
    // Days are counted from 0000-03-01, so each leap day falls last in its year. Worked example:
    // day 0 becomes 719468, era 4, `dayOfEra` 135080, `yearOfEra` 369, `dayOfYear` 306, `mp` 10,
    // giving day 1, month 1 and year 369+1600+1 = 1970.
    days += 719468;
    // Subtracting 146096 first makes the division round down for negative day counts as well.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<std::uint64_t>(days - era * 146097);
    const std::uint64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::uint64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::uint64_t mp = (5 * dayOfYear + 2) / 153;
    const auto day = static_cast<unsigned>(dayOfYear - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2);
    return {year, month, day};
}

void AppendTwoDigits(std::string& text, unsigned value) {
    // Values of 100 or more are written in full rather than turned into characters that are not
    // digits.
    if (value >= 100) {
        text += std::to_string(value);
        return;
    }
    text += static_cast<char>('0' + value / 10);
    text += static_cast<char>('0' + value % 10);
}

std::string DateText(unsigned day, unsigned month, long long year) {
    static constexpr std::array<const char*, 12> kMonths = {
        "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    // A DOS date field can hold month 0 or 13 to 15; those print as "ERR".
    const char* monthText = month >= 1 && month <= 12 ? kMonths[month - 1] : "ERR";
    // "DD-MON-YYYY" fits the string's own room: one of these per listed file allocates nothing.
    std::string text;
    AppendTwoDigits(text, day);
    text += '-';
    text += monthText;
    text += '-';
    text += std::to_string(year);
    return text;
}

std::string TimeText(unsigned hour, unsigned minute, unsigned second) {
    std::string text;
    AppendTwoDigits(text, hour);
    text += ':';
    AppendTwoDigits(text, minute);
    text += ':';
    AppendTwoDigits(text, second);
    return text;
}

}  // namespace

std::string FileTimeDateText(std::uint64_t fileTime) {
    const std::uint64_t seconds = fileTime / kTicksPerSecond;
    const auto days = static_cast<std::int64_t>(seconds / 86400) - kDaysFrom1601To1970;
    const CivilDate date = CivilFromDays(days);
    return DateText(date.day, date.month, static_cast<long long>(date.year));
}

std::string FileTimeTimeText(std::uint64_t fileTime) {
    const std::uint64_t secondOfDay = (fileTime / kTicksPerSecond) % 86400;
    return TimeText(static_cast<unsigned>(secondOfDay / 3600),
                    static_cast<unsigned>(secondOfDay / 60 % 60),
                    static_cast<unsigned>(secondOfDay % 60));
}

std::string DosDateText(std::uint16_t dosDate) {
    // Bits 0-4 hold the day, bits 5-8 the month, and bits 9-15 the years after 1980.
    return DateText(dosDate & 0x1Fu, (dosDate >> 5) & 0x0Fu, 1980 + (dosDate >> 9));
}

std::string DosTimeText(std::uint16_t dosTime) {
    // Bits 11-15 hold the hour, bits 5-10 the minute, and bits 0-4 the seconds halved, so only
    // even seconds are shown.
    return TimeText(dosTime >> 11, (dosTime >> 5) & 0x3Fu, (dosTime & 0x1Fu) * 2);
}

std::uint16_t PackDosTime(unsigned hour, unsigned minute, unsigned second) {
    // Packs the word that `DosTimeText` reads, dropping odd seconds: 13:45:31 gives 26624+1440+15
    // = 28079, which reads back as 13:45:30.
    return static_cast<std::uint16_t>(hour * 2048 + minute * 32 + second / 2);
}

}  // namespace engine::results
