#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "base/prompter.h"
#include "base/scan_observer.h"
#include "carving/signature_definitions.h"
#include "carving/written_file_check.h"
#include "disk/sector_reader.h"

namespace engine::carving {

// What one read fetches and one round of the scan examines: 512 sectors.
inline constexpr std::size_t kCarveChunkBytes = 262144;
inline constexpr std::uint64_t kCarveChunkSectors = kCarveChunkBytes / disk::kSectorSize;

enum class CarveMode { Signature, Video, Photo };
enum class CarvePassKind { General, Thorough };

// "Signature", "Video" or "Photo".
std::string ModeWord(CarveMode mode);
// "General" or "Thorough", as the command line prints the pass.
std::string PassName(CarvePassKind pass);

// Name of a carved file: prefix, number at least five digits wide, suffix, "." and the
// extension (a leading dot of `extension` is dropped). ("JPG", 3, "", "JPG") -> JPG00003.JPG.
std::string MakeCarvedFileName(const std::string& prefix, std::uint64_t number,
                               const std::string& suffix, std::string extension);

// The folder of a pass below the destination, relative to it:
// "Velantrix NTFS Recovery/<mode word> Search/General" or ".../Omitted".
std::string ResultsFolder(CarveMode mode, CarvePassKind pass);

// One finished carved file.
struct CarvedFile {
    CarvePassKind pass = CarvePassKind::General;
    std::string name;                     // "JPG00001.JPG"
    std::string extension;                // without dot
    std::string relativePath;             // below the destination, "/"-separated
    std::string savedPath;                // full path; empty when nothing is written (list only)
    std::uint64_t firstSector = 0;        // counted from the start of the device
    std::uint64_t bytes = 0;              // bytes the file holds
    std::uint64_t unreadableSectors = 0;  // sectors of its data that could not be read
    std::uint64_t firstUnreadableSector = 0;  // the first of them, when there are any
    std::string writeError;  // why the file could not be created or written in full
    std::string sha256;      // of the bytes written; empty when not written in full
    StructureCheck check;    // what its format's structure says of those bytes
    // Photo Search with keepPictureBytes: the file's bytes, or empty when it outgrew
    // pictureBytesCap (read it from savedPath then)
    std::vector<std::byte> pictureBytes;
};

// Reports of a carving run; called on the carving thread.
class CarveObserver : public ScanObserver {
public:
    virtual void fileFinished(const CarvedFile& file) { (void)file; }
};

// The question asked when the device fails. The third answer is the second one with
// "Apply this action until the searching completes" checked; an answer past the list means
// the prompt was closed without choosing.
inline constexpr const char* kMediaRemovedText =
    "The selected storage device is no longer available.";
inline const std::array<std::string, 3> kMediaRemovedButtons{
    "Cancel Searching", "Retry and Continue...",
    "Retry and Continue... (Apply this action until the searching completes)"};
enum class MediaRemovedAnswer : std::size_t { Cancel = 0, Retry = 1, RetryAlways = 2 };

// Opens a device or image read-only for a sequential bulk scan.
std::unique_ptr<disk::SectorReader> OpenDeviceForScan(const std::string& path,
                                                      disk::ReadError* error);

// Most photographs fit; larger ones are read back from their saved file.
inline constexpr std::uint64_t kDefaultPictureBytesCap = 16 * 1024 * 1024;

// What to carve and where to put it.
struct CarveRequest {
    CarveMode mode = CarveMode::Signature;
    std::string devicePath;
    disk::OpenDeviceFn openDevice = OpenDeviceForScan;
    std::uint64_t startSector = 0;
    std::uint64_t endSector = 0;    // inclusive; clipped to the device
    std::string destination;        // ignored with listOnly
    bool listOnly = false;          // find and size the files, write nothing
    bool trim = false;              // end files where their format ends, where it can be read
    bool keepPictureBytes = false;  // hand each finished file's bytes to the observer
    // With keepPictureBytes: a file that grows past this many bytes is handed over without
    // its bytes (the observer reads its saved file), so memory stays flat however large the
    // pictures on the device are.
    std::uint64_t pictureBytesCap = kDefaultPictureBytesCap;
};

// The outcome of one pass.
struct PassResult {
    std::uint64_t found = 0;
    bool stopped = false;    // Stop was requested
    bool cancelled = false;  // the device failed and the answer was "Cancel Searching"
    std::uint64_t sectorsScanned = 0;
    std::uint64_t unreadableSectors = 0;
    std::vector<std::string> problems;  // unreadable sectors, files not written
};

// What a General pass notes for the Thorough pass after it: the chunks in which the Thorough
// definitions find a header. The Thorough pass then reads only those and the ones its open
// files run through; every other chunk would give it nothing to begin and nothing to write.
struct ThoroughLookout {
    const DefinitionSet* definitions = nullptr;  // the Thorough pass's, set before the General
    std::vector<std::uint64_t> chunks;           // first sectors of those chunks, ascending
    // The General pass read every chunk of the range without a failure: only then is the note
    // whole and the Thorough pass may go by it.
    bool complete = false;
};

// One carving pass over startSector..endSector with `definitions`. Signature and Video Search
// number files per type through `summary` ("LastfileNo") and count them there; Photo Search
// numbers its pictures with one counter for all types ("GNDR"/"THDR"). With `lookout`, a
// General pass fills it in and a Thorough pass goes by it when it is complete.
PassResult CarveRange(const CarveRequest& request, CarvePassKind pass,
                      const DefinitionSet& definitions, TypeSummaryModel& summary,
                      CarveObserver& observer, Prompter& prompter, std::stop_token stop,
                      ThoroughLookout* lookout = nullptr);

}  // namespace engine::carving
