/*
 * Handles Next on the Basic Search drive page. It checks the selected node and asks before a
 * whole-disk search. It then builds one SearchParameters from the drive selection and its disk,
 * stores it in the application state and starts the scan. A failed check either informs through
 * the prompter or returns silently, the silent cases being a tree still being built and a scan
 * already started.
 */
#include "app/basic_search.h"

#include <string>

#include "app/drive_page.h"
#include "app/korvath_app.h"

namespace app {

using engine::disk::TreeNode;

CBasicSearch::CBasicSearch(CKorvathApp& app, QWidget* parent)
    : ModeWizard(app, Mode::BasicSearch, parent) {}

void CBasicSearch::nextOnDrivePage() {
    AppState& state = m_app.state();
    engine::partition::DriveState& drives = state.drives;
    if (drives.treeBuilding) {
        return;
    }
    const engine::disk::DriveTree& tree = drivePage()->driveTree();
    const TreeNode* node = drivePage()->currentNode();
    // The tree's root and its two group nodes are headings, not drives, so Next on them only
    // repeats the request to pick a drive.
    if (node == nullptr || node == &tree.root() || node == &tree.physicalDrives() ||
        node == &tree.logicalDrives()) {
        m_app.prompter().inform(kSelectDriveMessage);
        return;
    }
    // Once this window has started a scan, a further Next does nothing.
    if (scanStartedCount() != 0) {
        return;
    }
    const engine::partition::DriveSelection& selection = drives.selection;
    const bool wholeDisk = node->parent == &tree.physicalDrives();
    if (wholeDisk) {
        // Any answer other than the first button backs out, leaving the page as it was.
        static const std::string kButtons[] = {kSearchEntireDrive, kGoBack};
        if (m_app.prompter().ask(kWholeDiskQuestion, kButtons) != 0) {
            return;
        }
    }
    SearchParameters search;
    if (wholeDisk && selection.nodeKind == engine::partition::kind::kHardDisk) {
        search.startSector = 0;
        search.endSector = selection.diskRangeEnd;
        search.baseSector = 0;
        // The scan reads the file system from the boot sector at the start of the disk.
        search.fileSystem = "Unknown";
    } else if (selection.nodeKind == engine::partition::kind::kPartition) {
        const auto& params = selection.partitionParams;
        search.startSector = params.startSector;
        search.endSector = params.endSector;
        search.baseSector = params.startSector;
        search.fileSystem = std::string(engine::partition::FileSystemName(params.fileSystem));
    } else {
        // A node whose selection set nothing (a partition missing from its disk's table).
        m_app.prompter().inform(kSelectDriveMessage);
        return;
    }
    // An empty or reversed range is refused before any disk is looked up; for example, start 2048
    // with end 2048 stops here.
    if (search.startSector >= search.endSector) {
        m_app.prompter().inform(kEndSectorMessage);
        return;
    }
    // The disk gives the drive's total sectors and device path; a disk number no longer listed is
    // treated as no selection.
    const engine::disk::PhysicalDisk* disk = drives.disk(selection.currentDisk);
    if (disk == nullptr) {
        m_app.prompter().inform(kSelectDriveMessage);
        return;
    }
    search.driveEndSector = disk->totalSectors;
    search.devicePath = disk->devicePath;
    search.diskNumber = selection.currentDisk;
    search.modeName = ModeName(mode());
    state.search = search;
    startScan();
}

}  // namespace app
