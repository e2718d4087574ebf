#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "results/result_filter.h"

namespace cli {

// The filter options of 'basic', 'log' and 'deep' as typed; every value is checked while the
// command line is read, so a malformed one stops the command before anything is scanned or
// written.
struct FilterOptions {
    std::vector<std::string> names;
    std::string types;
    std::string minSize;
    std::string maxSize;
    std::string modifiedAfter;
    std::string modifiedBefore;
    bool deletedOnly = false;
    bool liveOnly = false;
};

// Adds --name, --type, --min-size, --max-size, --modified-after, --modified-before,
// --deleted-only and --live-only to `cmd`.
void AddFilterOptions(CLI::App& cmd, FilterOptions& options);

// Bytes, or a whole number followed by K, M or G (powers of 1024); nullopt when malformed or
// too large.
std::optional<std::uint64_t> ParseSize(std::string_view text);

// An ISO 8601 date ("2024-03-05") or date and time ("2024-03-05T13:45", seconds optional, a
// space in place of the T allowed), in local time unless it ends in "Z" or an offset
// ("+01:00", "-0500", "+02"). A date alone is its midnight. nullopt when malformed.
std::optional<engine::results::TimeBound> ParseTime(std::string_view text);

// Whether `text` holds a wildcard: a --path with one is a pattern rather than a folder.
bool HasWildcard(std::string_view text);

// The filter the checked options describe; `pathPattern` is its path pattern (may be empty).
engine::results::ResultFilter MakeFilter(const FilterOptions& options,
                                         const std::string& pathPattern);

}  // namespace cli
