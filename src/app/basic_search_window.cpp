/*
 * Basic Search's mode window. Next on the drive page turns the chosen node into one
 * SearchParameters kept in AppState::search, then calls startScan(); the node may be a whole disk,
 * a partition, a logical drive or a recognised find. runScan, which runs off the window's thread,
 * opens the device, works out the volume's geometry and runs the search, leaving volume, tree,
 * files and problems in ScanResults. describeLog later turns those results into the fields of a
 * recovery log.
 */
#include "app/basic_search_window.h"

#include <algorithm>
#include <string>

#include "app/application.h"
#include "app/drive_page.h"
#include "carving/carve_job.h"
#include "drives/found_partitions.h"
#include "fat/fat_volume.h"
#include "partition/boot_sector.h"
#include "partition/partition_params.h"
#include "session/search_session.h"

namespace app {

using engine::drives::TreeNode;

BasicSearchWindow::BasicSearchWindow(Application& app, QWidget* parent)
    : ModeWindow(app, Mode::BasicSearch, parent) {}

// The checks run in a fixed order: tree still building, heading node, scan already started,
// logical drive with a record, recognised find, then whole disk or partition.
void BasicSearchWindow::nextOnDrivePage() {
    AppState& state = m_app.state();
    engine::drives::DriveState& drives = state.drives;
    if (drives.treeBuilding) {
        return;
    }
    const engine::drives::DriveTree& tree = drivePage()->driveTree();
    const TreeNode* node = drivePage()->currentNode();
    if (node == nullptr || node == &tree.root() || node == &tree.physicalDrives() ||
        node == &tree.logicalDrives()) {
        m_app.prompter().inform(kSelectDriveMessage);
        return;
    }
    if (scanStartedCount() != 0) {
        return;
    }
    // Only a logical-drive node that carries a record goes this way; one without a record falls
    // through to the selection checks below.
    if (node->parent == &tree.logicalDrives() && node->record) {
        nextOnLogicalDrive(*node);
        return;
    }
    // A recognised find takes its range from the list of finds, not from the selection's partition
    // parameters.
    if (drives.selection.nodeKind == engine::disk::NodeKind::Recognised) {
        nextOnRecognised(*node);
        return;
    }
    const engine::drives::DriveSelection& selection = drives.selection;
    const bool wholeDisk = node->parent == &tree.physicalDrives();
    if (wholeDisk) {
        static const std::string kButtons[] = {kSearchEntireDrive, kGoBack};
        if (m_app.prompter().ask(kWholeDiskQuestion, kButtons) != 0) {
            return;
        }
    }
    SearchParameters search;
    // A whole disk is read from sector 0 only when the selection is a hard disk; otherwise the
    // selection's partition parameters or the refusal below apply.
    if (wholeDisk && selection.nodeKind == engine::disk::NodeKind::HardDisk) {
        search.startSector = 0;
        search.endSector = selection.diskRangeEnd;
        search.baseSector = 0;
        // The scan reads the file system from the boot sector at the start of the disk.
        search.fileSystem = engine::partition::FileSystem::Unknown;
    } else if (selection.nodeKind == engine::disk::NodeKind::Partition) {
        const auto& params = selection.partitionParams;
        search.startSector = params.startSector;
        search.endSector = params.endSector;
        search.baseSector = params.startSector;
        search.fileSystem = params.fileSystem;
    } else {
        // A node whose selection set nothing (a partition missing from its disk's table).
        m_app.prompter().inform(kSelectDriveMessage);
        return;
    }
    // The same range check as for the other node kinds: an empty range gets the end-sector message
    // and no scan.
    if (search.startSector >= search.endSector) {
        m_app.prompter().inform(engine::carving::kEndSectorMessage);
        return;
    }
    const engine::disk::PhysicalDisk* disk = drives.disk(selection.currentDisk);
    if (disk == nullptr) {
        m_app.prompter().inform(kSelectDriveMessage);
        return;
    }
    search.driveEndSector = disk->totalSectors;
    search.devicePath = disk->devicePath;
    search.diskNumber = selection.currentDisk;
    search.modeName = ModeName(mode());
    // Kept so describeLog can write it; a scan whose node kind stays None is logged as a
    // partition.
    search.nodeKind = selection.nodeKind;
    state.search = search;
    startScan();
}

// Stops when askLogicalOrPhysical returns false.
void BasicSearchWindow::nextOnLogicalDrive(const TreeNode& node) {
    if (!askLogicalOrPhysical(node)) {
        return;
    }
    // The whole volume, as the file system its "3. Partition Type : " row names (a physical
    // scan: the partition of the disk's table that holds it).
    const std::uint64_t total =
        ParseSectorNumber(QString::fromStdString(node.record->endSectorText)).value_or(0);
    // The end is the sector count parsed from the record's end-sector text. Text that does not
    // parse gives 0, so the range 0 to 0 is refused just below.
    SearchParameters search = logicalScanParameters(node, 0, total, 0, total);
    if (search.startSector >= search.endSector) {
        m_app.prompter().inform(engine::carving::kEndSectorMessage);
        return;
    }
    search.modeName = ModeName(mode());
    m_app.state().search = search;
    startScan();
}

void BasicSearchWindow::nextOnRecognised(const TreeNode& node) {
    AppState& state = m_app.state();
    const auto find =
        engine::drives::FindOfRecognisedNode(drivePage()->driveTree(), node, state.drives);
    if (!find) {
        // A node whose find is no longer listed.
        m_app.prompter().inform(kSelectDriveMessage);
        return;
    }
    // The find as its row gives it, read through its drive: the scan computes its parameters
    // from the boot sector at its start, counted from the drive's first sector.
    SearchParameters search;
    search.startSector = find->row.startSector;
    // The end is clipped to the drive; for example, a row ending at 2,000,000 on a drive of
    // 1,000,000 sectors is scanned only up to 1,000,000.
    search.endSector = std::min(find->row.endSector, find->driveEndSector);
    search.baseSector = find->row.startSector;
    search.driveEndSector = find->driveEndSector;
    search.fileSystem = find->row.fileSystem;
    search.devicePath = find->devicePath;
    search.modeName = ModeName(mode());
    search.nodeKind = engine::disk::NodeKind::Recognised;
    if (search.startSector >= search.endSector) {
        m_app.prompter().inform(engine::carving::kEndSectorMessage);
        return;
    }
    state.search = search;
    startScan();
}

void BasicSearchWindow::runScan(std::stop_token stop, ScanResults& results,
                                engine::ScanObserver& observer) {
    const SearchParameters& search = results.search;
    // The first stage text shows the start sector followed by " / 0".
    observer.stage(std::string(engine::fat::kCalculatingParamsText) +
                   std::to_string(search.startSector) + " / 0");
    engine::disk::ReadError error;
    // If the device cannot be opened, its message is the only problem and the results keep no
    // volume.
    auto reader = openReader(search.devicePath, &error, true);
    if (!reader) {
        results.problems.push_back(error.message);
        return;
    }
    engine::partition::PartitionParams partition;
    partition.startSector = search.startSector;
    partition.endSector = search.endSector;
    // Unknown for a whole disk taken as one partition: its first sector says what it holds.
    partition.fileSystem = search.fileSystem;
    const engine::session::PreparedSearch prepared =
        engine::session::PrepareSearch(*reader, partition);
    // Only a failed read ends the scan before the volume is stored; any other outcome still
    // records the parameters and whether they were computed, so the log can describe them.
    if (prepared.outcome.kind == engine::base::Outcome::Kind::ReadFailed) {
        results.problems.push_back(prepared.outcome.text);
        return;
    }
    results.volume = prepared.params;
    results.volumeComputed = prepared.computed();
    // A volume that cannot be searched reports the geometry failure text, followed by the
    // preparation's own text in parentheses when it has one.
    if (!prepared.searchable()) {
        std::string text(engine::fat::kGeometryFailureText);
        if (!prepared.outcome.text.empty()) {
            text += "\n\n(" + prepared.outcome.text + ")";
        }
        results.problems.push_back(text);
        return;
    }
    engine::session::BasicSearchSetup setup;
    setup.params = prepared.params;
    setup.paramsComputed = prepared.computed();
    // The counter lives in the application state, so unnamed folders keep their DIR_n numbering
    // across scans.
    setup.unnamedFolders = &m_app.state().unnamedFolders;
    // No prompter here: a question from this thread would wait for the window, and the
    // window may be waiting for this thread. Failures come back in the session's problems.
    results.session = engine::session::RunBasicSearch(*reader, setup, results.tree, results.files,
                                                      observer, std::move(stop));
    // The session's problems are appended after any gathered earlier in this run.
    results.problems.insert(results.problems.end(), results.session.problems.begin(),
                            results.session.problems.end());
}

}  // namespace app

namespace app {

// Describes the last results for a recovery log. It returns nullopt, with `why` filled in by
// LogDriveOf, when the scanned drive cannot be bound. Otherwise it returns whatever
// DescribeBasicSearch gives.
std::optional<engine::session::RecoveryLogData> BasicSearchWindow::describeLog(
    std::string& why) const {
    const ScanResults& results = this->results();
    engine::session::BasicSearchSource source;
    using engine::disk::NodeKind;
    source.nodeKind =
        results.search.nodeKind == NodeKind::None ? NodeKind::Partition : results.search.nodeKind;
    const auto drive = LogDriveOf(results.search, m_app.state().drives, why);
    if (!drive) {
        return std::nullopt;
    }
    source.disk = drive->disk;
    source.logicalDevicePath = drive->logicalDevicePath;
    source.throughDisk = drive->throughDisk;
    source.driveEndSector = results.search.driveEndSector;
    source.scanned = results.volume;
    source.paramsComputed = results.volumeComputed;
    auto fields = engine::session::DescribeBasicSearch(source, results.session, results.files, why);
    // A log that was loaded keeps its own node-kind text, so saving again writes it back as it
    // stood.
    if (fields && !results.search.loggedNodeKind.empty()) {
        fields->nodeKind = results.search.loggedNodeKind;
    }
    return fields;
}

}  // namespace app
