#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/prompter.h"
#include "base/scan_observer.h"
#include "disk/node_kind.h"
#include "disk/physical_disks.h"
#include "disk/sector_reader.h"
#include "partition/partition_params.h"
#include "results/file_table.h"
#include "results/results_tree.h"
#include "session/search_session.h"

namespace engine::session {

inline constexpr std::string_view kLogMagic = "VelantrixWIN7SR2013";
// Holds characters that no file name can hold, so no label line equals it.
inline constexpr std::string_view kLogEndMarker = "VelantrixWIN7SR2013/:*?\"<>|";
inline constexpr std::string_view kRootItemName = "Root_Item";
inline constexpr std::uint32_t kBasicSearchMode = 1;
inline constexpr std::uint32_t kDeepSearchMode = 2;

inline constexpr std::string_view kLogSavedText =
    "The Recovery scanning Log (index of recovered files and folders) has been saved "
    "successfully.";
inline constexpr std::string_view kLogLoadedText =
    "The Recovery scanning Log (index of recovered files and folders) has been loaded "
    "successfully.";
// After the reason when a log cannot be read, and on its own when its header is wrong.
inline constexpr std::string_view kInvalidLogText =
    "The selected recovery Log (index of recovered files and folders) file is invalid or "
    "corrupted. Recovery cannot continue with this log file.\n\nPlease browse the valid Log "
    "file or Scan the disk again.";
// A mode window given a log whose magic text is wrong.
inline constexpr std::string_view kWrongMagicText =
    "The selected recovery Log (index of recovered files and folders) file is invalid or "
    "corrupted. Recovery cannot continue with this log file. Please select the correct drive "
    "from tree and continue with recovery.";
inline constexpr std::string_view kMediaMovedText =
    "Original Media has been moved or removed.\n\nThe drive from which selected recovery Log "
    "(index of recovered files and folders) file was saved, seems to be moved or disconnected. "
    "Recovery for selected drive cannot continue with this log file. Please select the correct "
    "drive from tree and continue with recovery.";
inline constexpr std::string_view kSwitchToBasicText =
    "The Log that you have selected was saved in basic Recovery mode. Do you want to switch to "
    "Basic mode of Velantrix \u2013 Recovery?";
inline constexpr std::string_view kSwitchToDeepText =
    "The Log that you have selected was saved in deep Recovery mode. Do you want to switch to "
    "Deep mode of Velantrix \u2013 Recovery?";

// The volume geometry as the log stores it (twice: as the scan computed it from the boot
// sector, and as it was in use when the log was written).
struct LogVolumeParams {
    std::uint32_t sectorsPerFat = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t rootSectors = 0;
    std::uint32_t rootStart = 0;  // FAT16: first root directory sector; FAT32: its cluster
    std::uint32_t reservedSectors = 0;
    std::uint64_t cluster0Sector = 0;
    std::uint32_t firstFatSector = 0;
    std::uint32_t secondFatSector = 0;
    std::uint64_t mftStart = 0;
    std::uint64_t mftMirrStart = 0;
    std::uint32_t mftRecordSectors = 0;
    std::uint32_t indexRecordSectors = 0;

    bool operator==(const LogVolumeParams&) const = default;
};

// The record of `params` for its file system. nullopt with `why` when a FAT sector number lies
// beyond what the record's 32-bit fields hold (a FAT volume past 2 TiB): such a log would
// point at other sectors.
std::optional<LogVolumeParams> ToLogVolumeParams(const partition::PartitionParams& params,
                                                 std::string& why);
// The partition of file system `fs` from `start` to `end` with the geometry of `volume`.
partition::PartitionParams FromLogVolumeParams(partition::FileSystem fs, std::uint64_t start,
                                               std::uint64_t end, const LogVolumeParams& volume);

// Which drive the results came from: a physical disk by its descriptor and number, or a
// logical drive by its device path and end sector.
struct LogDriveBinding {
    bool physical = true;
    std::string descriptor;  // model "||" capacity "||" total sectors "||" disk number
    std::uint16_t diskNumber = 0;
    std::string devicePath;  // logical drives
    std::uint64_t keyNumber = 0;
};

// Everything a log holds besides the results tree and the NTFS file table.
struct RecoveryLogData {
    std::string nodeKind;
    std::string diskModel;
    std::uint32_t mode = kBasicSearchMode;
    LogDriveBinding binding;
    std::uint16_t diskNumber = 0;
    std::uint32_t wholeDiskFlag = 0;
    partition::FileSystem fileSystem = partition::FileSystem::Unknown;  // as chosen for the scan
    std::string modeName;
    std::uint64_t rangeStart = 0;
    std::uint64_t rangeEnd = 0;
    std::uint64_t baseSector = 0;
    std::uint64_t driveEndSector = 0;
    LogVolumeParams savedVolume;
    LogVolumeParams volume;
    // The file system the engine worked with.
    partition::FileSystem engineFileSystem = partition::FileSystem::Unknown;
    // Deep Search on FAT: the volume table, 12 texts a row.
    std::vector<std::array<std::string, 12>> fatTable;
    std::uint64_t nodeCount = 0;  // on reading; the writer counts the tree's folder records
    std::uint32_t fileTableFlag = 0;
    // Deep Search: the partition list, 6 texts a row.
    std::vector<std::array<std::string, 6>> partitionList;
};

// The log of `data`, `tree` and (NTFS) `files`, as bytes.
std::vector<std::byte> EncodeRecoveryLog(const RecoveryLogData& data,
                                         const results::ResultsTree& tree,
                                         const results::FileTable& files);

// Writes the log to `path` in one step (a temporary file beside it, renamed over it once it is
// complete): on failure any earlier log at `path` is left as it was and `why` says why.
bool WriteRecoveryLog(const std::string& path, const RecoveryLogData& data,
                      const results::ResultsTree& tree, const results::FileTable& files,
                      std::string& why);

// What the drive page knew of the partition that Basic Search scanned, for the log.
struct BasicSearchSource {
    disk::NodeKind nodeKind = disk::NodeKind::None;
    const disk::PhysicalDisk* disk = nullptr;  // the disk, when the scan was bound to one
    std::string logicalDevicePath;             // otherwise the logical drive
    // A logical drive scanned through its disk ("Perform Physical Scan"): bound to `disk`.
    bool throughDisk = false;
    std::uint64_t driveEndSector = 0;
    partition::PartitionParams scanned;  // what the boot sector gave (or the rebuilt geometry)
    bool paramsComputed = true;          // false: the boot sector gave no geometry
};

// The log fields of a Basic Search. A "Logical" node, or a "Recognised" one (a volume the search
// of a logical drive found), read through the drive's own device is bound to that drive (its
// device path and end sector, a "LOG" block); everything else to `disk` ("PHY"). nullopt with
// `why` when its geometry does not fit the log.
std::optional<RecoveryLogData> DescribeBasicSearch(const BasicSearchSource& source,
                                                   const BasicSearchSession& session,
                                                   const results::FileTable& files,
                                                   std::string& why);

// What the drive page knew of the range that Deep Search scanned, for the log.
struct DeepSearchSource {
    disk::NodeKind nodeKind = disk::NodeKind::None;
    const disk::PhysicalDisk* disk = nullptr;  // the disk, when the scan was bound to one
    std::string logicalDevicePath;             // otherwise the logical drive
    // A logical drive scanned through its disk ("Perform Physical Scan"): bound to `disk`.
    bool throughDisk = false;
    std::uint64_t driveEndSector = 0;
    std::uint64_t baseSector = 0;  // the partition's start ("part" nodes), else 0
    partition::FileSystem fileSystem = partition::FileSystem::Unknown;  // as chosen
    std::uint64_t rangeStart = 0;
    std::uint64_t rangeEnd = 0;
    // What the boot sector at the range start gave, kept as the saved volume parameters.
    partition::PartitionParams saved;
    bool savedComputed = false;
    // The disk's partition list, kept by the log for the geometry of NTFS volumes; for a
    // "Recognised" node read through its drive, the finds of that drive (logged under its key).
    std::vector<partition::PartitionParams> partitions;
};

// The log fields of a Deep Search, bound to a drive as DescribeBasicSearch binds them. nullopt
// with `why` when its geometry does not fit the log.
std::optional<RecoveryLogData> DescribeDeepSearch(const DeepSearchSource& source,
                                                  const BasicSearchSession& session,
                                                  const results::FileTable& files,
                                                  std::string& why);

// The launcher's look at a log: its mode when the header is sound; nullopt with `message` (the
// invalid-log message) when it is not.
std::optional<std::uint32_t> ReadRecoveryLogMode(std::span<const std::byte> bytes,
                                                 std::string& message);

struct LogLoadRequest {
    std::uint32_t windowMode = kBasicSearchMode;
    std::span<const disk::PhysicalDisk> disks;   // the disks as they are now
    std::span<const std::string> logicalDrives;  // "device path|total sectors"
    Prompter* prompter = nullptr;                // replacement and mode questions
    disk::OpenDeviceFn openDevice;               // to confirm the drive found
    ScanObserver* observer = nullptr;            // progress over the tree's records
};

enum class LogLoadEnd {
    Loaded,
    Invalid,     // `message`: the reason, then kInvalidLogText
    WrongMagic,  // kWrongMagicText
    SwitchMode,  // the user chose to open the log in the other mode's window
    Declined,    // the user answered No to a question
    MediaMoved,  // kMediaMovedText (also for a mode that is neither 1 nor 2)
};

struct LogLoadOutcome {
    LogLoadEnd end = LogLoadEnd::Invalid;
    std::string message;  // what to show the user
    // Loaded: what did not look right all the same (bytes after the end of an older log,
    // which carries no checksum); also at the end of `message`.
    std::string notice;
    std::string reason;  // Invalid and MediaMoved: what exactly did not check out
    RecoveryLogData data;
    // The descriptor of the drive offered in place of the logged one (the replacement
    // question), whether the user took it or not.
    std::string offeredDrive;
    std::string devicePath;  // the drive found again
    std::uint32_t diskNumber = 0;
    partition::PartitionParams params;  // the logged geometry, checked against the drive
};

// Loads a log written in `request.windowMode` into `tree` and `files` (both emptied first).
// Every value is checked before it is used; a log that ends early or holds a length or value
// that does not check out ends Invalid, with the items read so far left in the tree. A log
// whose checksum line does not match the bytes before it ends Invalid before anything is read.
LogLoadOutcome LoadRecoveryLog(std::span<const std::byte> bytes, const LogLoadRequest& request,
                               results::ResultsTree& tree, results::FileTable& files);

// The session that lists and saves the folders of a loaded log from `reader` (the drive found
// again), as after a scan: Basic Search, or Deep Search with the volumes it used found again.
// `problem` says what could not be prepared (the $MFT's runs); the session is usable all the same.
// A Deep Search log over NTFS needs the loaded `files`: its volumes are found again from
// the records they name; and the loaded `tree` to tell which volume each folder lies on.
BasicSearchSession SessionOfLoadedLog(const LogLoadOutcome& loaded, disk::SectorReader& reader,
                                      std::string& problem,
                                      const results::FileTable* files = nullptr,
                                      const results::ResultsTree* tree = nullptr);

}  // namespace engine::session
