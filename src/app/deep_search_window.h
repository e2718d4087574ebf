#pragma once

#include <atomic>
#include <optional>

#include "app/mode_window.h"
#include "partition/partition_search.h"
#include "partition/partition_table.h"

namespace app {

// The Deep Search window: it scans a sector range of a disk for the records of the file system
// chosen (NTFS records, FAT boot sectors and folders), even where the partition's own
// structures are damaged.
class DeepSearchWindow : public ModeWindow {
    Q_OBJECT
public:
    explicit DeepSearchWindow(Application& app, QWidget* parent = nullptr);

protected:
    void nextOnDrivePage() override;
    void runScan(std::stop_token stop, ScanResults& results,
                 engine::ScanObserver& observer) override;
    std::optional<engine::session::RecoveryLogData> describeLog(std::string& why) const override;

private:
    // The search of a disk without partitions that an NTFS scan of it starts when neither end
    // of its range holds a boot sector: the disk's table as Next found it, and how to search.
    struct AutomaticSearch {
        engine::partition::DiskSearchRequest request;
        engine::partition::PartitionTable table;
    };

    // Starts the scan of the stored search parameters, "Validating Partition ..." shown.
    void startDeepScan();
    // Next on a "Recognised" node: the find's drive read from the find's start.
    void nextOnRecognised(const engine::drives::TreeNode& node, std::uint64_t start,
                          std::uint64_t end, engine::partition::FileSystem fileSystem);
    // On the scan worker: searches the disk (Standard Mode) when no NTFS boot sector stands at
    // either end of the range, and takes its first find as the scan's partition.
    void searchDiskWithoutBootSector(engine::disk::SectorReader& reader, ScanResults& results,
                                     engine::ScanObserver& observer, std::stop_token stop);
    // On the window's thread: the automatic search's find joins disk `disk`'s table, without
    // a node.
    void recordAutomaticFind(std::uint32_t disk, const engine::partition::PartitionEntry& entry);

    // Set by Next for an NTFS scan of a disk without partition nodes; read by the scan worker.
    std::optional<AutomaticSearch> m_automaticSearch;
    // The automatic search runs once in the window's life, whatever it found.
    std::atomic<bool> m_automaticSearchStarted{false};
};

// The texts Next shows besides kSelectDriveMessage and engine::carving::kEndSectorMessage.
inline constexpr const char* kSelectFileSystemMessage =
    "Select file system type for recovery of selected drive.";

}  // namespace app
