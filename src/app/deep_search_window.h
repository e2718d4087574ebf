#pragma once

#include "app/mode_window.h"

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
    // Starts the scan of the stored search parameters, "Validating Partition ..." shown.
    void startDeepScan();
    // Next on a "Recognised" node: the find's drive read from the find's start.
    void nextOnRecognised(const engine::drives::TreeNode& node, std::uint64_t start,
                          std::uint64_t end, engine::partition::FileSystem fileSystem);
};

// The texts Next shows besides kSelectDriveMessage and engine::carving::kEndSectorMessage.
inline constexpr const char* kSelectFileSystemMessage =
    "Select file system type for recovery of selected drive.";

}  // namespace app
