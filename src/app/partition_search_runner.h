#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/search_mode_dialog.h"
#include "disk/sector_reader.h"
#include "drives/drive_tree.h"
#include "partition/partition_search.h"

namespace app {

class Application;
class DrivePage;

// The worker slots of the partition searches: a disk ("Search More Partitions" on a disk), a
// logical drive, and the removable disks without partitions searched when the tree is built.
inline constexpr const char* kDiskSearchWorker = "DiskSearchWorker";
inline constexpr const char* kPartitionSearchWorker = "PartitionSearchWorker";
inline constexpr const char* kDriveFillWorker = "DriveFillWorker";

inline constexpr const char* kSelectDriveToSearch =
    "Select the Physical or Logical Drive (in which you want to search Partitions) from the list "
    "of available Drives in left Panel in order to search deleted or missing Partitions.";
inline constexpr const char* kStopSearchQuestion = "Do you want to stop searching partition?";
// "No physical storage area found in Disk(Disk - N)." or "... in Drive(Drive - PATH )." and
// the advice after it.
std::string NoStorageAreaMessage(bool disk, const std::string& name);

// The partition searches of a mode window's drive page: "Search More Partitions" on a disk or a
// logical drive, "Stop Searching Partitions", and the drive-fill search of removable disks
// without partitions. Each runs on a worker of its own slot over copies of the table or list it
// adds to; finds reach the tree as they are made, and the copy replaces the state's at the end.
class PartitionSearchRunner : public QObject {
    Q_OBJECT
public:
    // Opens a device to search (read-only); tests count or hold its reads.
    using Opener = std::function<std::unique_ptr<engine::disk::SectorReader>(
        const std::string& path, engine::disk::ReadError* error, bool sequential)>;

    // `busy`: the window is loading a log or listing results, and starts no search.
    // `setWindowButtons`: enables or disables the window's own buttons (Save, Load Log, Save
    // Log, Back, Next) as a search begins and ends.
    PartitionSearchRunner(Application& app, DrivePage& page, Opener open,
                          std::function<bool()> busy,
                          std::function<void(bool enabled)> setWindowButtons,
                          QObject* parent = nullptr);

    void setSearchModeChooser(SearchModeChooser chooser) { m_chooseMode = std::move(chooser); }

    // A search started by this window runs (Next is ignored meanwhile).
    bool running() const;
    // "Search More Partitions" on the selected node.
    void searchMore();
    // "Stop Searching Partitions": asks, and on Yes ends the search within one batch.
    void stopSearching();
    // Searches the pending removable disks without partitions, one after the other.
    void startDriveFill();
    // A worker slot emptied; true when it was one of the searches (which then ends here).
    bool workerEnded(const QString& name);
    // The worker slots of the searches, for the window to stop before it goes.
    static std::vector<const char*> slotNames();

signals:
    // A search has ended and its end has been shown.
    void searchEnded();

private:
    struct Run;
    class Observer;

    void searchDisk(const engine::drives::TreeNode& node);
    void searchDrive(const engine::drives::TreeNode& node);
    // Starts the search of the disk `number` in `mode`, on the drive fill's slot when `fill`;
    // `range` becomes its partition 1 when it ends without any. False when it cannot start.
    bool startDiskSearch(std::uint32_t number, engine::partition::DiskSearchMode mode,
                         std::optional<engine::partition::SectorRange> range, bool fill);
    // Starts the drive fill's next disk; false when none is left that can start.
    bool startNextFill();
    void beginControls(const Run& run);
    // On the GUI thread, as the worker makes them.
    void onPartitionFound(const std::shared_ptr<Run>& run,
                          const engine::partition::PartitionEntry& entry);
    void onRowFound(const std::shared_ptr<Run>& run,
                    const engine::partition::FoundPartitionRow& row);
    void finishDiskSearch(Run& run);
    void finishDriveSearch(Run& run);
    void restoreControls();
    void show(const std::string& message, const std::string& unreadable);

    Application& m_app;
    DrivePage& m_page;
    Opener m_open;
    std::function<bool()> m_busy;
    std::function<void(bool)> m_setWindowButtons;
    SearchModeChooser m_chooseMode;
    std::shared_ptr<Run> m_run;
    // Removable disks the drive fill has still to search.
    std::vector<std::uint32_t> m_fillQueue;
};

}  // namespace app
