#pragma once

#include <cstdint>
#include <string>

namespace engine::results {

// Dates and times as the lists show them, without any time-zone change: "07-MAR-2013" and
// "14:05:09". An impossible month gives "ERR" in its place.
std::string FileTimeDateText(std::uint64_t fileTime);
std::string FileTimeTimeText(std::uint64_t fileTime);
std::string DosDateText(std::uint16_t dosDate);
std::string DosTimeText(std::uint16_t dosTime);

// A wall-clock time packed as a DOS time word: hour * 2048 + minute * 32 + second / 2.
std::uint16_t PackDosTime(unsigned hour, unsigned minute, unsigned second);

}  // namespace engine::results
