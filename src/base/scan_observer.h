#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

// The stages in which a file-system scan builds the folder tree from what it read: finding the
// parents of the folders found, and placing them.
inline constexpr std::string_view kSearchingDirectoriesStage =
    "Searching Lost Directories. Please wait...";
inline constexpr std::string_view kStoringDirectoriesStage =
    "Storing Directory Information. Please wait...";

// How a scan ended: it ran to its end, or the user's stop request ended it early.
enum class ScanEnd { Completed, Stopped };

// How an engine tells its front end what it is doing. Engines call these from their own
// thread; a front end that shows them on screen queues them to its GUI thread. Progress is
// sent a few times a second at most, never per sector.
class ScanObserver {
public:
    virtual ~ScanObserver() = default;

    // A new stage of the work ("Calculating Partition Params: ", "Scanning MFT records" ...).
    virtual void stage(std::string_view text) { (void)text; }
    // `done` of `total` units (sectors unless the engine says otherwise).
    virtual void progress(std::uint64_t done, std::uint64_t total) {
        (void)done;
        (void)total;
    }
    // Something the user should read that needs no answer: a skipped bad sector, a summary.
    virtual void message(std::string_view text) { (void)text; }
};

}  // namespace engine
