/*
 * Runs the Deep Search mode. Next on the drive page checks the chosen node, the sector range and
 * the file system, then fills the stored search parameters for a disk, a partition, a logical
 * drive or a recognised find, and starts the scan. On the scan worker, runScan opens the device
 * and takes the volume parameters from the boot sector at the base sector. For an NTFS disk with
 * no partition nodes and no boot sector at either end of the range, it may run a one-time
 * automatic partition search. It then runs the deep search through an observer that replaces the
 * stage line with a tree-loading notice once the tree is being built. The automatic search's first
 * find is posted back to the window's thread to join the disk's table, and describeLog later turns
 * the stored parameters and results into the recovery log's fields.
 */
#include "app/deep_search_window.h"

#include <QComboBox>
#include <QLineEdit>
#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <string_view>

#include "app/application.h"
#include "app/basic_search_window.h"
#include "app/drive_page.h"
#include "app/scan_page.h"
#include "carving/carve_job.h"
#include "drives/found_partitions.h"
#include "partition/found_partition_row.h"
#include "partition/partition_params.h"
#include "session/deep_search.h"

namespace app {
namespace {

using engine::drives::TreeNode;

// The stages in which the deep search builds its tree rather than reading the range; stage texts
// are matched against them by value.
constexpr std::string_view kTreeBuildStages[] = {
    engine::kSearchingDirectoriesStage,
    engine::kStoringDirectoriesStage,
};

// The scan page's view of a Deep Search: once the range is read and the tree is being built,
// "Loading tree, Please wait..." stands over the bar alone, which then shows the build's
// progress; before, everything is shown as any scan's.
class DeepScanObserver final : public engine::ScanObserver {
public:
    DeepScanObserver(engine::ScanObserver& inner, ScanPage* page) : m_inner(inner), m_page(page) {}

    // Once a tree-building stage has been seen, m_treeLoad stays set, so every later stage is
    // withheld from the inner observer, even one that is not in the list, and the loading text is
    // not overwritten.
    void stage(std::string_view text) override {
        const bool treeStage = std::find(std::begin(kTreeBuildStages), std::end(kTreeBuildStages),
                                         text) != std::end(kTreeBuildStages);
        if (treeStage && !m_treeLoad) {
            m_treeLoad = true;
            // stage is called on the scan worker, so the switch to the loading text is queued onto
            // the page's thread.
            QMetaObject::invokeMethod(
                m_page, [page = m_page] { page->beginTreeLoad(kLoadingTreeText); },
                Qt::QueuedConnection);
        }
        if (!m_treeLoad) {
            m_inner.stage(text);
        }
    }
    // Progress always passes through, so under the loading text the bar shows the tree build's
    // progress.
    void progress(std::uint64_t done, std::uint64_t total) override {
        m_inner.progress(done, total);
    }
    void message(std::string_view text) override { m_inner.message(text); }

private:
    engine::ScanObserver& m_inner;
    ScanPage* m_page;
    bool m_treeLoad = false;
};

// The root and the two group headings stand for no drive, so Next refuses them.
bool IsGroupNode(const engine::drives::DriveTree& tree, const TreeNode* node) {
    return node == &tree.root() || node == &tree.physicalDrives() || node == &tree.logicalDrives();
}

bool IsLogicalDrive(const engine::drives::DriveTree& tree, const TreeNode& node) {
    return node.parent == &tree.logicalDrives();
}

// A partition the partition search recognised (below a disk, or below a logical drive).
bool IsRecognised(const engine::drives::DriveTree& tree, const TreeNode& node) {
    // A recognised node is known only by the word in its label; a node under the logical drives
    // group never counts, whatever its label says.
    return !IsLogicalDrive(tree, node) && node.label.find("Recognised") != std::string::npos;
}

// Whether sector `lba` holds an NTFS boot sector (its signature and its name); a sector past
// the end, or one that cannot be read, holds none.
bool HoldsNtfsBootSector(engine::disk::SectorReader& reader, std::uint64_t lba) {
    // The bounds check comes first, so a probe one sector past the range's end on the disk's last
    // sector reads nothing.
    if (lba >= reader.sectorCount()) {
        return false;
    }
    std::array<std::byte, engine::disk::kSectorSize> sector{};
    if (!reader.read(lba, sector)) {
        return false;
    }
    const auto boot = engine::partition::ParseNtfsBootSector(sector);
    // A parse failure, or a sector with only one of the signature and the NTFS name, counts as no
    // boot sector.
    return boot && boot->signature && boot->ntfsText;
}

// The automatic partition search on the scan page: its cylinders on the stage line, after what
// started it; the sector texts and the bar stay the scan's.
class AutomaticSearchObserver final : public engine::partition::PartitionSearchObserver {
public:
    // The bare text goes onto the stage line at once, before the first cylinder is reported.
    AutomaticSearchObserver(engine::ScanObserver& page, std::string text)
        : m_page(page), m_text(std::move(text)) {
        m_page.stage(m_text);
    }
    void progress(std::uint64_t done, std::uint64_t total) override {
        // With done 12 and total 500 the stage line reads the text followed by "12 / 500
        // cylinders"; the inner observer's bar is left untouched.
        m_page.stage(m_text + " " + std::to_string(done) + " / " + std::to_string(total) +
                     " cylinders");
    }

private:
    engine::ScanObserver& m_page;
    std::string m_text;
};

// The partitions of disk `number`'s table, their ends clipped to the disk.
std::vector<engine::partition::PartitionParams> DiskPartitions(
    const engine::drives::DriveState& drives, std::uint32_t number) {
    std::vector<engine::partition::PartitionParams> partitions;
    const engine::disk::PhysicalDisk* disk = drives.disk(number);
    const engine::partition::PartitionTable* table = drives.partitionTable(number);
    // With no disk or no table the list is empty; this is not treated as an error.
    if (disk == nullptr || table == nullptr) {
        return partitions;
    }
    for (const engine::partition::PartitionEntry& entry : table->entries) {
        engine::partition::PartitionParams partition;
        partition.fileSystem = entry.fileSystem;
        partition.startSector = entry.startSector;
        // An entry ending at sector 1,100 on a disk of 1,000 sectors gets end sector 1,000.
        partition.endSector = std::min(entry.endSector, disk->totalSectors);
        partitions.push_back(partition);
    }
    return partitions;
}

}  // namespace

DeepSearchWindow::DeepSearchWindow(Application& app, QWidget* parent)
    : ModeWindow(app, Mode::DeepSearch, parent) {}

void DeepSearchWindow::nextOnDrivePage() {
    AppState& state = m_app.state();
    engine::drives::DriveState& drives = state.drives;
    // Next does nothing while the drive tree is still being built.
    if (drives.treeBuilding) {
        return;
    }
    DrivePage* page = drivePage();
    const engine::drives::DriveTree& tree = page->driveTree();
    const TreeNode* node = page->currentNode();
    if (node == nullptr || IsGroupNode(tree, node)) {
        m_app.prompter().inform(kSelectDriveMessage);
        return;
    }
    // Next also does nothing once a scan has started, so pressing it twice cannot start two scans.
    if (scanStartedCount() != 0) {
        return;
    }
    // Cleared on every Next, so an automatic search prepared for an earlier node never runs for
    // this one.
    m_automaticSearch.reset();
    // Only a logical drive that has a record asks whether to read it logically or physically;
    // declining ends Next.
    const bool logicalDrive = IsLogicalDrive(tree, *node) && node->record;
    if (logicalDrive && !askLogicalOrPhysical(*node)) {
        return;
    }
    const auto start = ParseSectorNumber(page->startEdit()->text());
    const auto end = ParseSectorNumber(page->endEdit()->text());
    // Unparsable text, or a start not strictly below the end (for example 500 and 500), shows the
    // end-sector message.
    if (!start || !end || *start >= *end) {
        m_app.prompter().inform(engine::carving::kEndSectorMessage);
        return;
    }
    const engine::partition::FileSystem fileSystem = page->chosenFileSystem();
    if (fileSystem == engine::partition::FileSystem::Unknown) {
        m_app.prompter().inform(kSelectFileSystemMessage);
        page->fileSystemBox()->setFocus();
        return;
    }

    // A recognised node reads the find's own device from the find's start, not the drive
    // selection.
    if (IsRecognised(tree, *node)) {
        nextOnRecognised(*node, *start, *end, fileSystem);
        return;
    }
    if (logicalDrive) {
        // An empty or unparsable min or max field counts as 0.
        const auto bound = [](const QLineEdit* edit) {
            return ParseSectorNumber(edit->text()).value_or(0);
        };
        SearchParameters search = logicalScanParameters(*node, *start, *end, bound(page->minEdit()),
                                                        bound(page->maxEdit()));
        // The range returned by logicalScanParameters is checked again with the same rule as the
        // edits' range.
        if (search.startSector >= search.endSector) {
            m_app.prompter().inform(engine::carving::kEndSectorMessage);
            return;
        }
        search.fileSystem = fileSystem;
        search.modeName = ModeName(mode());
        // Read through its disk, the volume finds its geometry among the disk's partitions;
        // read through its own device, it lies on no disk.
        if (search.throughDisk) {
            search.partitions = DiskPartitions(drives, search.diskNumber);
        }
        state.search = search;
        startDeepScan();
        return;
    }

    const engine::drives::DriveSelection& selection = drives.selection;
    using engine::disk::NodeKind;
    const bool diskNode = node->parent == &tree.physicalDrives();
    SearchParameters search;
    // A disk node must carry a hard-disk selection and is read from sector 0; a partition node
    // must carry a partition selection and is offset by its start. Any other pairing stops here.
    if (diskNode && selection.nodeKind == NodeKind::HardDisk) {
        search.baseSector = 0;
    } else if (!diskNode && selection.nodeKind == NodeKind::Partition) {
        search.baseSector = selection.partitionParams.startSector;
    } else {
        // A node whose selection set nothing (a partition missing from its disk's table).
        m_app.prompter().inform(kSelectDriveMessage);
        return;
    }
    const engine::disk::PhysicalDisk* disk = drives.disk(selection.currentDisk);
    if (disk == nullptr) {
        m_app.prompter().inform(kSelectDriveMessage);
        return;
    }
    search.startSector = *start;
    search.endSector = *end;
    search.fileSystem = fileSystem;
    // The disk's end, as Basic Search keeps it: a log is bound to the whole disk.
    search.driveEndSector = disk->totalSectors;
    search.devicePath = disk->devicePath;
    search.diskNumber = selection.currentDisk;
    search.modeName = ModeName(mode());
    search.nodeKind = selection.nodeKind;
    // The disk's table entries, clipped to the disk, go with the scan.
    search.partitions = DiskPartitions(drives, selection.currentDisk);
    // The automatic search is prepared only for an NTFS scan of a disk node with no children, and
    // only until one has started; whether it actually runs is decided later on the worker.
    if (diskNode && node->children.empty() && fileSystem == engine::partition::FileSystem::Ntfs &&
        !m_automaticSearchStarted) {
        AutomaticSearch automatic;
        engine::partition::DiskSearchRequest& request = automatic.request;
        request.mode = engine::partition::DiskSearchMode::Standard;
        request.diskNumber = selection.currentDisk;
        request.devicePath = disk->devicePath;
        request.geometry = {disk->cylinders, disk->heads, disk->sectorsPerTrack};
        request.totalSectors = disk->totalSectors;
        request.automatic = true;
        // The request carries a copy of the disk's current table when there is one; otherwise the
        // table stays default.
        if (const auto* table = drives.partitionTable(selection.currentDisk)) {
            automatic.table = *table;
        }
        m_automaticSearch = std::move(automatic);
    }
    state.search = search;
    startDeepScan();
}

void DeepSearchWindow::nextOnRecognised(const TreeNode& node, std::uint64_t start,
                                        std::uint64_t end,
                                        engine::partition::FileSystem fileSystem) {
    AppState& state = m_app.state();
    engine::drives::DriveState& drives = state.drives;
    // Maps the tree node back to the find it was made from; a find that has left the list yields
    // nothing.
    const auto find = engine::drives::FindOfRecognisedNode(drivePage()->driveTree(), node, drives);
    if (!find) {
        // A node whose find is no longer listed.
        m_app.prompter().inform(kSelectDriveMessage);
        return;
    }
    SearchParameters search;
    search.startSector = start;
    search.endSector = end;
    // Sector offsets count from the find's start on its drive.
    search.baseSector = find->row.startSector;
    search.driveEndSector = find->driveEndSector;
    search.fileSystem = fileSystem;
    search.devicePath = find->devicePath;
    search.modeName = ModeName(mode());
    search.nodeKind = engine::disk::NodeKind::Recognised;
    // The selection's logical volume path is pointed at the find's device, as well as the
    // search's.
    drives.selection.logicalVolumePath = find->devicePath;
    // The drive's finds stand for its partitions: NTFS volumes take their geometry from them
    // first, and the log keeps them.
    for (const engine::partition::FoundPartitionRow& row : engine::partition::RowsOfDrive(
             drives.foundPartitions, engine::partition::DriveKey(find->devicePath))) {
        engine::partition::PartitionParams partition;
        partition.fileSystem = row.fileSystem;
        partition.startSector = row.startSector;
        // Each listed find on the same drive is clipped to the drive's end, as disk entries are
        // clipped to the disk.
        partition.endSector = std::min(row.endSector, find->driveEndSector);
        search.partitions.push_back(partition);
    }
    state.search = search;
    startDeepScan();
}

void DeepSearchWindow::startDeepScan() {
    // The scan page texts are set after startScan, and the current-sector display counts from the
    // range's start.
    startScan();
    const SearchParameters& search = m_app.state().search;
    ScanPage* scan = scanPage();
    scan->setCurrentSectorBase(search.startSector);
    scan->showCurrentText("Validating Partition ...");
    // With endSector 5000 the stage line reads "sectors scanned of total 5000".
    scan->showStage(QString("sectors scanned of total %1").arg(search.endSector));
}

void DeepSearchWindow::runScan(std::stop_token stop, ScanResults& results,
                               engine::ScanObserver& observer) {
    const SearchParameters& search = results.search;
    engine::disk::ReadError error;
    // When the device cannot be opened, its error text becomes the only problem and no search
    // runs.
    auto reader = openReader(search.devicePath, &error, true);
    if (!reader) {
        results.problems.push_back(error.message);
        return;
    }
    // What the boot sector at the partition's start (the disk's first sector for a disk) gives
    // is kept for the log, whatever the scan finds in the range: loading the log checks the
    // drive by it, wherever the range was moved.
    engine::partition::PartitionParams saved;
    saved.fileSystem = search.fileSystem;
    saved.startSector = search.baseSector;
    saved.endSector = search.endSector;
    // The return value records whether the boot sector gave parameters; saved is kept as the
    // volume either way.
    results.volumeComputed = engine::partition::ComputePartitionParams(*reader, saved);
    results.volume = saved;
    // Runs only when Next prepared a search, the base sector's boot sector gave no parameters, and
    // no automatic search has started yet.
    if (m_automaticSearch && !results.volumeComputed && !m_automaticSearchStarted) {
        searchDiskWithoutBootSector(*reader, results, observer, stop);
    }

    engine::session::DeepSearchSetup setup;
    setup.fileSystem = search.fileSystem;
    setup.start = search.startSector;
    setup.end = search.endSector;
    setup.partitions = search.partitions;
    // Wraps the caller's observer so the tree-loading notice replaces the stage text.
    DeepScanObserver deepObserver(observer, scanPage());
    // No prompter here: failures come back in the session's problems.
    results.session = engine::session::RunDeepSearch(*reader, setup, results.tree, results.files,
                                                     deepObserver, std::move(stop));
    // Session problems come after any report from the automatic search.
    results.problems.insert(results.problems.end(), results.session.problems.begin(),
                            results.session.problems.end());
}

void DeepSearchWindow::searchDiskWithoutBootSector(engine::disk::SectorReader& reader,
                                                   ScanResults& results,
                                                   engine::ScanObserver& observer,
                                                   std::stop_token stop) {
    SearchParameters& search = results.search;
    // search is a reference into results, so the partition added and any base sector change below
    // reach the scan and the log.
    const std::uint64_t start = search.startSector;
    const std::uint64_t end = search.endSector;
    // The boot sector, or its backup at the last sector (an entry's end or the sector after).
    if (HoldsNtfsBootSector(reader, start) || (end > 0 && HoldsNtfsBootSector(reader, end - 1)) ||
        HoldsNtfsBootSector(reader, end)) {
        // A boot sector at any of the three places means no search runs; the flag stays unset, so
        // a later scan of this window may still search.
        return;
    }
    // Set before searching, so the search counts as run even if it is stopped or finds nothing.
    m_automaticSearchStarted = true;
    AutomaticSearch& automatic = *m_automaticSearch;
    const std::string missing = "No NTFS boot sector at sector " + std::to_string(start) +
                                " nor at the end of the range (sector " + std::to_string(end) + ")";
    AutomaticSearchObserver searchObserver(
        observer, missing + ": Searching Partitions... (" +
                      std::string(engine::partition::DiskSearchModeName(automatic.request.mode)) +
                      ")");
    // On this worker, with the scan's stop: Stop ends the search within a cylinder, and the
    // scan after it at once.
    const engine::partition::DiskSearchResult found = engine::partition::SearchDiskPartitions(
        reader, automatic.request, automatic.table, searchObserver, stop);
    // Stopped with nothing found: no report is added at all.
    if (found.finds.empty() && found.end == engine::ScanEnd::Stopped) {
        return;
    }
    std::string text = found.endMessage + "\n\n" + missing + ", so the disk was searched for " +
                       "its partitions. ";
    if (found.finds.empty()) {
        text += "None was found: the range is scanned without a partition's parameters.";
    } else {
        // Only the first find is used, even when several are returned.
        const engine::partition::PartitionEntry& entry = found.finds.front();
        const std::uint32_t disk = automatic.request.diskNumber;
        // The disk tables belong to the window's state, so the find is recorded on the window's
        // thread rather than on this worker.
        QMetaObject::invokeMethod(
            this, [this, disk, entry] { recordAutomaticFind(disk, entry); }, Qt::QueuedConnection);
        engine::partition::PartitionParams partition;
        partition.fileSystem = entry.fileSystem;
        partition.startSector = entry.startSector;
        // Clipped to the drive's end, as Next clips table entries.
        partition.endSector = std::min(entry.endSector, search.driveEndSector);
        search.partitions.push_back(partition);
        const std::string where =
            "the partition found at sector " + std::to_string(entry.startSector) + " (" +
            std::string(engine::partition::FileSystemName(entry.fileSystem)) + ")";
        // Only an NTFS find whose boot sector the search selected and computed replaces the volume
        // parameters and base sector; any other find joins only the partition list.
        if (found.selected && found.selectedComputed &&
            entry.fileSystem == engine::partition::FileSystem::Ntfs) {
            // Its boot sector is the one the scan's volume parameters come from, and the one a
            // log of the scan is checked by.
            results.volume = *found.selected;
            results.volumeComputed = true;
            search.baseSector = entry.startSector;
            text += "The scan takes " + where + " as its partition.";
        } else {
            text += "Its parameters could not be taken from " + where +
                    (found.selectedWhy.empty() ? std::string() : " (" + found.selectedWhy + ")") +
                    ": the range is scanned without them.";
        }
    }
    if (!found.unreadableText.empty()) {
        text += "\n\n" + found.unreadableText;
    }
    // The whole report, including any unreadable-sector text, becomes a single problem entry.
    results.problems.push_back(text);
}

void DeepSearchWindow::recordAutomaticFind(std::uint32_t disk,
                                           const engine::partition::PartitionEntry& entry) {
    auto& tables = m_app.state().drives.partitionTables;
    // A disk number past the tables is ignored.
    if (disk >= tables.size()) {
        return;
    }
    auto& entries = tables[disk].entries;
    // Entries match on start sector and file system, so a find that is already listed is not added
    // a second time.
    const bool listed = std::any_of(entries.begin(), entries.end(), [&](const auto& e) {
        return e.startSector == entry.startSector && e.fileSystem == entry.fileSystem;
    });
    if (!listed) {
        entries.push_back(entry);
    }
}

std::optional<engine::session::RecoveryLogData> DeepSearchWindow::describeLog(
    std::string& why) const {
    const ScanResults& results = this->results();
    const SearchParameters& search = results.search;
    // With no drive for the log, no fields are returned; why is handed on to LogDriveOf.
    const auto drive = LogDriveOf(search, m_app.state().drives, why);
    if (!drive) {
        return std::nullopt;
    }
    engine::session::DeepSearchSource source;
    using engine::disk::NodeKind;
    // A search that set no node kind is logged as a hard disk.
    source.nodeKind = search.nodeKind == NodeKind::None ? NodeKind::HardDisk : search.nodeKind;
    source.disk = drive->disk;
    source.logicalDevicePath = drive->logicalDevicePath;
    source.throughDisk = drive->throughDisk;
    source.driveEndSector = search.driveEndSector;
    source.baseSector = search.baseSector;
    source.fileSystem = search.fileSystem;
    source.rangeStart = search.startSector;
    source.rangeEnd = search.endSector;
    source.saved = results.volume;
    source.savedComputed = results.volumeComputed;
    source.partitions = search.partitions;
    auto fields = engine::session::DescribeDeepSearch(source, results.session, results.files, why);
    // A nonempty loggedNodeKind replaces the node kind text that DescribeDeepSearch chose.
    if (fields && !search.loggedNodeKind.empty()) {
        fields->nodeKind = search.loggedNodeKind;
    }
    return fields;
}

}  // namespace app
