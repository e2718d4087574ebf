#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/prompter.h"
#include "carving/written_file_check.h"
#include "disk/sector_reader.h"
#include "session/source_times.h"

namespace engine::ntfs {
struct FileData;
}

namespace engine::platform {
class OutputTree;
}

namespace engine::results {
struct ListRow;
}

namespace engine::session {

inline constexpr std::string_view kDestinationFullText =
    "Unable to continue saving recovered data.\n\nEither Destination Drive is inaccessible or "
    "there is no free space available in drive to save recovered data.";
inline constexpr std::string_view kSameDriveText =
    "Please select only different drive to save the recovered data. Saving data in same "
    "drive/volume (from which you are trying to recover data) may cause overwriting and your "
    "data may be lost forever.";
inline constexpr std::string_view kInvalidDestinationText =
    "Invalid destination path. Please provide a valid location path to save the recovered "
    "data.";
inline constexpr std::string_view kGatheringText =
    "Gathering Clusters Linking Information. This may take a while, Please wait...";

// The answer to a name collision, kept across the files of one save operation.
enum class CollisionAnswer : std::uint8_t {
    Overwrite = 0,     // this file
    Skip = 1,          // this file
    OverwriteAll = 2,  // this and every later collision, without asking
    SkipAll = 3,       // this and every later collision ("Cancel" too, which also stops)
    Rename = 4,        // this file, to the name given
    RenameAll = 5,     // this and every later collision, to the next free "_dd_N" name
};

struct CollisionReply {
    CollisionAnswer answer = CollisionAnswer::Skip;
    bool cancel = false;      // skip this file and stop the whole operation
    std::string renamedPath;  // Rename: where to write instead (the proposal unless changed)
};

// The question asked when a file of the destination's name exists: the colliding path and a
// proposed free one.
class CollisionDialog {
public:
    virtual ~CollisionDialog() = default;
    virtual CollisionReply ask(const std::string& existingPath,
                               const std::string& proposedPath) = 0;
};

// Asks through the program's prompter, one button per answer.
class PrompterCollisionDialog final : public CollisionDialog {
public:
    explicit PrompterCollisionDialog(Prompter& prompter) : m_prompter(prompter) {}
    CollisionReply ask(const std::string& existingPath, const std::string& proposedPath) override;

    // Button texts, in the order `ask` offers them.
    static const std::vector<std::string>& buttons();

private:
    Prompter& m_prompter;
};

// One stretch of a file's data on the source, in file order. A sparse stretch has no
// clusters and reads as zeros.
struct SectorRun {
    std::uint64_t startSector = 0;
    std::uint64_t sectorCount = 0;
    bool sparse = false;
};

// Where the bytes of a file lie, whatever its file system.
struct LocatedFile {
    bool found = false;
    std::string whyNotFound;

    bool resident = false;
    std::vector<std::byte> residentBytes;

    std::vector<SectorRun> runs;
    std::uint64_t size = 0;
    std::uint64_t initializedSize = 0;         // bytes from here on are zeros
    std::uint64_t compressionUnitSectors = 0;  // NTFS-compressed (LZNT1) data; else 0

    // Known before writing: why the file cannot come out whole (its runs end early ...).
    std::string incomplete;
    bool encrypted = false;  // written as stored, still encrypted

    // The times the file had on the source, which its saved copy is given.
    SourceTimes times;

    // Where the file was found, for reports: "MFT record N at sector S" or "cluster C at
    // sector S", and that sector.
    std::string location;
    std::uint64_t locationSector = 0;
};

LocatedFile FromNtfs(ntfs::FileData&& data);

// Polled between pieces of data: `stop` ends the whole operation, `skip` abandons the file
// being written (and is cleared after each file). Front ends set them from any thread.
struct SaveControl {
    std::atomic<bool> stop{false};
    std::atomic<bool> skip{false};
};

struct SavedFileFacts;

// One file a save operation attempted, whatever became of it.
struct FileAttempt {
    const results::ListRow& row;
    std::string_view treePath;  // "Root/a/b.txt", as listed
    std::string_view path;      // where it was to go
    const LocatedFile* data;    // null when it was never located (stopped, folder not made)
    const SavedFileFacts& facts;
};

// What a progress display shows; every call comes from the saving thread.
class SaveObserver {
public:
    virtual ~SaveObserver() = default;
    virtual void fileStarted(std::string_view name, std::string_view path, std::uint64_t size) {
        (void)name;
        (void)path;
        (void)size;
    }
    virtual void fileProgress(std::uint64_t done, std::uint64_t total) {
        (void)done;
        (void)total;
    }
    // "Gathering Clusters Linking Information..." shows while `on`.
    virtual void gathering(bool on) { (void)on; }
    // After each file, written or not.
    virtual void fileAttempted(const FileAttempt& attempt) { (void)attempt; }
    virtual void counts(std::uint64_t filesDone, std::uint64_t filesTotal,
                        std::uint64_t foldersDone, std::uint64_t foldersTotal) {
        (void)filesDone;
        (void)filesTotal;
        (void)foldersDone;
        (void)foldersTotal;
    }
};

enum class SaveOutcome : std::uint8_t { Written, Incomplete, Skipped, NotWritten };

// A file not written, or written incomplete, and why.
struct SaveProblem {
    std::string name;  // as listed
    std::string path;  // where it was to go
    std::string reason;
    bool incomplete = false;  // written, but with zeros where the source failed it
};

struct SaveSummary {
    std::uint64_t filesWritten = 0;  // incomplete ones included
    std::uint64_t foldersCreated = 0;
    std::uint64_t bytesWritten = 0;
    std::uint64_t filesSkipped = 0;  // collisions answered "Skip", and Skip requests
    std::vector<SaveProblem> problems;
    // Files and folders written whose source times could not be given to them: each is one
    // line of the summary, not a failure of the save.
    std::vector<SaveProblem> timeProblems;
    bool stopped = false;
    bool destinationFull = false;
};

// What became of the file last given to FileSaver::save (or notWritten), for a report.
struct SavedFileFacts {
    std::string writtenPath;  // where it went; empty when it was not written
    std::uint64_t written = 0;
    std::string sha256;  // of the bytes written, hashed while writing; empty when not written
    carving::StructureCheck check;
    std::uint64_t unreadableSectors = 0;
    std::uint64_t firstUnreadableSector = 0;
    // "complete", "incomplete: N unreadable sectors from S", "incomplete: why", "encrypted" or
    // "not written: why".
    std::string status;
};

// One save operation: every file goes through the one source handle given, the standing
// collision answer and the stop flag hold across its files, and a full destination ends it
// with one message. Folders and files are made only below the destination folder, reached
// from it without following any symbolic link planted below it (see platform::OutputTree).
class FileSaver {
public:
    FileSaver(disk::SectorReader& source, Prompter& prompter, SaveControl& control,
              CollisionDialog* dialog = nullptr, SaveObserver* observer = nullptr);
    ~FileSaver();
    FileSaver(const FileSaver&) = delete;
    FileSaver& operator=(const FileSaver&) = delete;

    // The folder everything of this operation goes below; paths given to the calls below are
    // full paths inside it, and any other path is refused. False (the reason then refuses
    // every file) when it cannot be opened as a folder.
    bool setDestination(const std::string& folder);
    // Why the destination cannot be used; empty when it can.
    const std::string& destinationProblem() const { return m_destinationProblem; }

    // Writes the file `name` (as listed) to `path` from `data`, exactly its size. With
    // `checkCollision` an existing file of that name is settled by the standing answer or the
    // dialog; without, the file is only ever created new. `writtenPath`, when given, receives
    // where it went.
    SaveOutcome save(std::string_view name, const std::string& path, const LocatedFile& data,
                     bool checkCollision = true, std::string* writtenPath = nullptr);

    // Creates the folder `path` for folder `name`; a failure is in the summary, and a full
    // destination stops the operation.
    bool makeFolder(std::string_view name, const std::string& path);

    // Gives the folder `path` (made earlier by makeFolder) the times `times`, unless times are
    // kept as saved; a failure is a line of the summary's timeProblems.
    void setFolderTimes(std::string_view name, const std::string& path, const SourceTimes& times);

    // True (the default): saved files and folders get the times they had on the source. False:
    // they keep the times of the save.
    void setRestoreTimes(bool restore) { m_restoreTimes = restore; }

    // Records a file that was never attempted (stopped before it, its folder not made ...).
    void notWritten(std::string_view name, const std::string& path, std::string reason);

    // True when something (a symbolic link included) has the name `path` below the
    // destination.
    bool exists(const std::string& path);

    void setStandingAnswer(CollisionAnswer answer) { m_answer = answer; }
    bool stopped() const { return m_summary.stopped || m_control.stop.load(); }
    const SaveSummary& summary() const { return m_summary; }
    const SavedFileFacts& lastFile() const { return m_last; }
    SaveObserver* observer() const { return m_observer; }

private:
    class Writer;

    enum class Settled : std::uint8_t { Write, Overwrite, Skip };
    Settled settleCollision(std::string& path);
    void destinationFull();
    // `path` relative to the destination; false with the reason in `why` when it is not below
    // it.
    bool below(const std::string& path, std::string& relative, std::string& why) const;

    disk::SectorReader& m_source;
    Prompter& m_prompter;
    SaveControl& m_control;
    CollisionDialog* m_dialog;
    SaveObserver* m_observer;
    CollisionAnswer m_answer = CollisionAnswer::Overwrite;  // 0, 1 and 4 ask each time
    SaveSummary m_summary;
    SavedFileFacts m_last;
    bool m_restoreTimes = true;
    std::uint64_t m_tempCounter = 0;
    std::unique_ptr<platform::OutputTree> m_destination;
    std::string m_destinationProblem = "no destination folder was chosen";
};

}  // namespace engine::session
