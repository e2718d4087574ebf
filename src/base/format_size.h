#pragma once

#include <cstdint>
#include <string>

namespace engine::base {

// "%u Byte" below 1024, else "%6.2f %cB" with the unit rounded at each division by 1024
// (1536 -> "  1.50 KB"). Callers trim the leading spaces where they need to.
std::string FormatSize(std::uint64_t bytes);

// Leading and trailing white space removed.
std::string Trim(const std::string& text);

}  // namespace engine::base
