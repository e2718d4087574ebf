#pragma once

#include "app/mode_window.h"

namespace app {

// The Basic Search window: it scans one partition, or a whole disk taken as one partition.
class BasicSearchWindow : public ModeWindow {
    Q_OBJECT
public:
    explicit BasicSearchWindow(Application& app, QWidget* parent = nullptr);

protected:
    void nextOnDrivePage() override;
    void runScan(std::stop_token stop, ScanResults& results,
                 engine::ScanObserver& observer) override;
    std::optional<engine::session::RecoveryLogData> describeLog(std::string& why) const override;

private:
    void nextOnLogicalDrive(const engine::drives::TreeNode& node);
    // Next on a "Recognised" node: the find's row, read through its drive.
    void nextOnRecognised(const engine::drives::TreeNode& node);
};

// The texts Next shows.
inline constexpr const char* kSelectDriveMessage =
    "First you need to select Physical or Logical Drive from the Tree, which you want to "
    "recover.";
inline constexpr const char* kWholeDiskQuestion =
    "Please select the Partition to start searching for lost data or use search more partitions "
    "option to find the missing or deleted partitions.\n\nBesides this, you can also use the "
    "advanced search mode of Velantrix - Recovery to select Entire Drive or Custom Disk Range or "
    "even cross File System selection to search the missing data.";
inline constexpr const char* kSearchEntireDrive = "Search Entire Drive as a single Partition";
inline constexpr const char* kGoBack = "OK, Go Back";
// A range whose end is not past its start is refused with engine::carving::kEndSectorMessage.

}  // namespace app
