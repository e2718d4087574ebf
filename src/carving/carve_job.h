#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "carving/carve_pass.h"
#include "carving/signature_definitions.h"

namespace engine::carving {

// Said when a range ends at or before its start; Basic Search says it too.
inline constexpr const char* kEndSectorMessage =
    "The value of \xE2\x80\x98"
    "End Sector\xE2\x80\x99 cannot be less than or equal to the "
    "\xE2\x80\x98"
    "Start Sector\xE2\x80\x99 of the Drive.";
inline constexpr const char* kNoTypeSelectedMessage =
    "Please select at least one Extension type to continue recovery process?";

// The built-in definitions of Photo Search: the common picture formats for the General pass,
// rarer picture and camera raw formats for the Thorough pass.
DefinitionSet PhotoGeneralDefinitions();
DefinitionSet PhotoThoroughDefinitions();

// A whole carving run of one mode: the General pass, then the Thorough pass.
struct CarveJob {
    CarveRequest request;
    // Signature and Video Search: the mode's two definition files and the types picked.
    std::string generalFile;
    std::string thoroughFile;
    TypeSelectionModel selection;
    // Photo Search: the extensions to carve (empty: all) from the built-in sets.
    std::vector<std::string> photoTypes;
    // Run the Thorough pass (when the scan was not stopped and it has definitions).
    bool thorough = true;
};

struct CarveSummary {
    std::uint64_t generalFound = 0;
    std::uint64_t thoroughFound = 0;
    bool thoroughRan = false;
    bool stopped = false;    // by Stop
    bool cancelled = false;  // the device failed and the search was given up
    std::uint64_t unreadableSectors = 0;
    std::vector<std::string> problems;
    std::string error;  // why the run could not start or could not go on; empty when it ran
};

// Runs `job`: builds `summary` from the checked types (Signature, Video) or from the built-in
// extensions (Photo), carves the General pass, then loads the Thorough definitions and carves
// again unless stopped. Messages that the windows show in a box go to `prompter.inform` too.
CarveSummary RunCarveJob(const CarveJob& job, TypeSummaryModel& summary, CarveObserver& observer,
                         Prompter& prompter, std::stop_token stop);

}  // namespace engine::carving
