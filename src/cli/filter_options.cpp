/*
 * Parses and checks the text of the filter options: sizes with K, M or G suffixes, and ISO 8601
 * dates or times with an optional zone. AddFilterOptions attaches validators built from these
 * parsers to the eight options, so a bad value fails while the command line is read. MakeFilter
 * later parses the same strings again into a ResultFilter. Times become TimeBound pairs, a UTC
 * second and a local wall-clock second. With no zone the text is taken as local time; with one it
 * is taken as UTC shifted by the offset.
 */
#include "cli/filter_options.h"

#include <charconv>
#include <limits>

#include "base/civil_date.h"
#include "platform/local_time.h"

namespace cli {
namespace {

namespace results = engine::results;

// Reads exactly `digits` decimal digits at `at`.
std::optional<int> Digits(std::string_view text, std::size_t& at, std::size_t digits) {
    // `at` moves forward only on success, so a caller can still test other characters at the same
    // place after a failure.
    if (at + digits > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    at += digits;
    return value;
}

// Consumes `c` only when it is the next character; `at` is left unchanged otherwise.
bool Take(std::string_view text, std::size_t& at, char c) {
    if (at < text.size() && text[at] == c) {
        ++at;
        return true;
    }
    return false;
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool LeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// In CLI11 a validator that returns an empty string accepts the value; the empty description adds
// nothing to the help text.
CLI::Validator Checked(const char* what, bool (*valid)(std::string_view)) {
    return CLI::Validator(
        [what, valid](std::string& text) {
            return valid(text) ? std::string() : "\"" + text + "\" is not " + what;
        },
        "");
}

}  // namespace

// Example: "4K" sets shift 10, leaves "4" and returns 4 << 10 = 4096. "4KB" ends in B, so nothing
// is stripped, and from_chars stops at K, which rejects it.
std::optional<std::uint64_t> ParseSize(std::string_view text) {
    std::uint64_t shift = 0;
    if (!text.empty()) {
        switch (text.back()) {
            case 'k':
            case 'K':
                shift = 10;
                break;
            case 'm':
            case 'M':
                shift = 20;
                break;
            case 'g':
            case 'G':
                shift = 30;
                break;
            default:
                break;
        }
    }
    if (shift != 0) {
        text.remove_suffix(1);
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A lone suffix leaves the text empty and is rejected. The last check refuses any value whose
    // shift would overflow: above 2^34 - 1 with G, for example.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        value > (std::numeric_limits<std::uint64_t>::max() >> shift)) {
        return std::nullopt;
    }
    return value << shift;
}

std::optional<results::TimeBound> ParseTime(std::string_view text) {
    std::size_t at = 0;
    const auto year = Digits(text, at, 4);
    const bool dash1 = Take(text, at, '-');
    const auto month = Digits(text, at, 2);
    const bool dash2 = Take(text, at, '-');
    const auto day = Digits(text, at, 2);
    // Month must be 1 to 12 and day at least 1; the upper limit for the day is checked next.
    if (!year || !dash1 || !month || !dash2 || !day || *month < 1 || *month > 12 || *day < 1) {
        return std::nullopt;
    }
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February gets 29 days only in a leap year: 2024-02-29 passes and 2023-02-29 fails.
    if (*day > kDays[*month - 1] + (*month == 2 && LeapYear(*year) ? 1 : 0)) {
        return std::nullopt;
    }
    int hour = 0;
    int minute = 0;
    int second = 0;
    // The time is optional; when present, HH:MM is required and :SS may follow.
    if (Take(text, at, 'T') || Take(text, at, ' ')) {
        const auto h = Digits(text, at, 2);
        const bool colon = Take(text, at, ':');
        const auto m = Digits(text, at, 2);
        if (!h || !colon || !m || *h > 23 || *m > 59) {
            return std::nullopt;
        }
        hour = *h;
        minute = *m;
        if (Take(text, at, ':')) {
            const auto s = Digits(text, at, 2);
            if (!s || *s > 59) {
                return std::nullopt;
            }
            second = *s;
        }
    }
    // Seconds of the wall clock counted as though it were UTC: the day count times 86400, plus the
    // time of day.
    const std::int64_t fields = engine::base::DaysFromCivil(*year, static_cast<unsigned>(*month),
                                                            static_cast<unsigned>(*day)) *
                                    86400 +
                                hour * 3600 + minute * 60 + second;
    if (at == text.size()) {
        // No zone: the wall time is local, so the platform turns it into UTC and `fields` is kept
        // as the local wall time.
        return results::TimeBound{engine::platform::UtcOfLocalWall(fields), fields};
    }
    std::int64_t offset = 0;
    if (Take(text, at, 'Z')) {
        offset = 0;
    } else if (text[at] == '+' || text[at] == '-') {
        const int sign = text[at++] == '-' ? -1 : 1;
        const auto h = Digits(text, at, 2);
        Take(text, at, ':');
        std::optional<int> m = 0;
        if (at < text.size()) {
            m = Digits(text, at, 2);
        }
        if (!h || !m || *h > 23 || *m > 59) {
            return std::nullopt;
        }
        offset = sign * (*h * 3600 + *m * 60);
    } else {
        return std::nullopt;
    }
    // Anything after the zone, such as "Zx", rejects the text.
    if (at != text.size()) {
        return std::nullopt;
    }
    // Example: 13:45 at +01:00 is 12:45 UTC; the local wall time is then recomputed from that UTC.
    const std::int64_t utc = fields - offset;
    return results::TimeBound{utc, engine::platform::LocalWallOfUtc(utc)};
}

bool HasWildcard(std::string_view text) {
    return text.find_first_of("*?") != text.npos;
}

void AddFilterOptions(CLI::App& cmd, FilterOptions& options) {
    // All eight options are shown under this heading in the help.
    const char* group = "Filters (narrow the listing and --save alike)";
    cmd.add_option("--name", options.names,
                   "Only files whose name matches this pattern (* and ?, any case); repeat for "
                   "several, any of which may match")
        ->group(group)
        ->check(Checked("a name pattern", [](std::string_view t) { return !t.empty(); }));
    cmd.add_option("--type", options.types,
                   "Only files of these types: extensions and the groups pictures, documents, "
                   "audio, video, archives, separated by commas (jpg,png,documents)")
        ->group(group)
        ->check(Checked("a list of types", [](std::string_view t) {
            std::vector<std::string> extensions;
            std::string bad;
            return results::AddTypeList(t, extensions, bad);
        }));
    const auto size = [](std::string_view t) { return ParseSize(t).has_value(); };
    cmd.add_option("--min-size", options.minSize,
                   "Only files of at least this size: bytes, or with K, M or G (powers of 1024)")
        ->group(group)
        ->check(Checked("a size", size));
    cmd.add_option("--max-size", options.maxSize,
                   "Only files of at most this size: bytes, or with K, M or G (powers of 1024)")
        ->group(group)
        ->check(Checked("a size", size));
    const auto time = [](std::string_view t) { return ParseTime(t).has_value(); };
    cmd.add_option("--modified-after", options.modifiedAfter,
                   "Only files whose listed time is this moment or later: an ISO 8601 date or "
                   "date and time (2024-03-05, 2024-03-05T13:45:00), local time unless it ends "
                   "in Z or an offset")
        ->group(group)
        ->check(Checked("an ISO 8601 date or date and time", time));
    cmd.add_option("--modified-before", options.modifiedBefore,
                   "Only files whose listed time is before this moment (same forms as "
                   "--modified-after)")
        ->group(group)
        ->check(Checked("an ISO 8601 date or date and time", time));
    // The two deleted-state flags exclude each other, so at most one of them is set.
    CLI::Option* deleted =
        cmd.add_flag("--deleted-only", options.deletedOnly, "Only files marked deleted")
            ->group(group);
    cmd.add_flag("--live-only", options.liveOnly, "Only files not marked deleted")
        ->group(group)
        ->excludes(deleted);
}

// Relies on the validators having passed, so every non-empty size or time parses to a value; an
// empty option leaves its field unset.
results::ResultFilter MakeFilter(const FilterOptions& options, const std::string& pathPattern) {
    results::ResultFilter filter;
    filter.names = options.names;
    filter.path = pathPattern;
    std::string bad;
    if (!options.types.empty()) {
        results::AddTypeList(options.types, filter.extensions, bad);
    }
    if (!options.minSize.empty()) {
        filter.minSize = ParseSize(options.minSize);
    }
    if (!options.maxSize.empty()) {
        filter.maxSize = ParseSize(options.maxSize);
    }
    if (!options.modifiedAfter.empty()) {
        filter.modifiedAfter = ParseTime(options.modifiedAfter);
    }
    if (!options.modifiedBefore.empty()) {
        filter.modifiedBefore = ParseTime(options.modifiedBefore);
    }
    // Neither flag set means Any.
    filter.deleted = options.deletedOnly ? results::DeletedFilter::DeletedOnly
                     : options.liveOnly  ? results::DeletedFilter::LiveOnly
                                         : results::DeletedFilter::Any;
    return filter;
}

}  // namespace cli
