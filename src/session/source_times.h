#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/output_files.h"

namespace engine::session {

// The modification and access times a file or folder had on the source, to give its saved copy
// back. A time not known stays unset; `problem` says why a recorded time could not be used.
struct SourceTimes {
    std::optional<platform::FileTime> modified;
    std::optional<platform::FileTime> accessed;
    std::string problem;

    bool any() const { return modified.has_value() || accessed.has_value(); }
};

// NTFS FILETIMEs (100 ns steps since 1601, UTC); 0 is "not recorded".
std::optional<platform::FileTime> FromFileTime(std::uint64_t fileTime);
SourceTimes FromFileTimes(std::uint64_t modified, std::uint64_t accessed);

// FAT: DOS date and time words in local time, the seconds in 2-second steps; the access date has
// no time of day. A date word of 0 is "not recorded"; one that names no day (month 0, 31 June)
// is reported in `problem`.
SourceTimes FromDosTimes(std::uint16_t date, std::uint16_t time, std::uint16_t accessDate);

}  // namespace engine::session
