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
};

// The texts Next shows besides kSelectDriveMessage and engine::carving::kEndSectorMessage.
inline constexpr const char* kSelectFileSystemMessage =
    "Select file system type for recovery of selected drive.";
inline constexpr const char* kDeepNodeNotAvailable =
    "Deep Search of a recognised partition is not available in this version of Velantrix NTFS "
    "Recovery.\n\nSelect the disk that holds it, or one of the disk's "
    "partitions, under ‘Physical Drives’.";

}  // namespace app
