#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/output_files.h"

namespace cli {

// Field order as written, so each line reads like the TAB columns it stands in for.
using JsonObject = nlohmann::ordered_json;

// Writes `object` as one line of JSON Lines on standard output.
void PrintJsonLine(const JsonObject& object);

// "2024-03-05T13:45:58Z", or null for a time not known.
JsonObject JsonTime(const std::optional<engine::platform::FileTime>& time);

}  // namespace cli
