/*
 * Runs partition searches from the drive page on named workers. A disk search covers a physical
 * drive, a drive search covers a logical drive, and a drive fill searches queued removable disks
 * one after another. Each search builds a shared Run with its request and copies of the table or
 * found rows, starts a worker, and on success stores the run in m_run and locks the page's
 * controls. The Observer queues each report to the window's thread, where finds enter the drive
 * tree only while that run is still current. workerEnded, given the ended slot's name, moves
 * results back into the drive state and shows the closing message.
 */
#include "app/partition_search_runner.h"

#include <QTreeWidget>
#include <algorithm>
#include <charconv>

#include "app/application.h"
#include "app/drive_page.h"
#include "drives/drive_node.h"
#include "drives/found_partitions.h"

namespace app {
namespace {

using engine::drives::TreeNode;
using engine::partition::DiskSearchMode;

constexpr const char* kStorageAdvice =
    "\n\nIf you have connected your storage using any usb hub or extension, check storage "
    "connections or connect the storage media directly to your computer.";

// Reads the leading digits only: "2048xyz" gives 2048. Empty text, non-digit text or overflow
// leaves 0.
std::uint64_t ParseDecimal(const std::string& text) {
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The node of the tree at `wanted`, which the tree holds as a node it may change.
TreeNode* Changeable(TreeNode& from, const TreeNode* wanted) {
    // Depth-first. Returns nullptr when `wanted` is no longer in the subtree.
    if (&from == wanted) {
        return &from;
    }
    for (auto& child : from.children) {
        if (TreeNode* found = Changeable(*child, wanted)) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace

std::string NoStorageAreaMessage(bool disk, const std::string& name) {
    // For example, a disk named "2" gives "No physical storage area found in Disk(Disk - 2)."
    // followed by the advice.
    return disk
               ? "No physical storage area found in Disk(Disk - " + name + ")." + kStorageAdvice
               : "No physical storage area found in Drive(Drive - " + name + " )." + kStorageAdvice;
}

// One search, shared by the window and its worker. The worker writes the request's copy of the
// table or list and the result; the window reads them once the worker has ended.
struct PartitionSearchRunner::Run {
    enum class Kind { Disk, Drive };
    Kind kind = Kind::Disk;
    // The worker slot name; workerEnded and stopSearching match runs by it.
    QString slot;
    // Disk
    std::uint32_t diskNumber = 0;
    engine::partition::DiskSearchRequest diskRequest;
    // The worker's copy; finishDiskSearch stores it back into the drive state.
    engine::partition::PartitionTable table;
    engine::partition::DiskSearchResult diskResult;
    // Logical drive
    const TreeNode* driveNode = nullptr;
    engine::partition::DriveSearchRequest driveRequest;
    // A copy of the drive state's found rows for the worker; finishDriveSearch moves it back.
    std::vector<engine::partition::FoundPartitionRow> rows;
    engine::partition::DriveSearchResult driveResult;
    // The last node onRowFound added, selected when the search ends.
    const TreeNode* lastAdded = nullptr;
};

// Queues what the engine reports to the window's thread.
class PartitionSearchRunner::Observer final : public engine::partition::PartitionSearchObserver {
public:
    Observer(PartitionSearchRunner* runner, std::shared_ptr<Run> run, DrivePage* page)
        : m_runner(runner), m_run(std::move(run)), m_page(page) {}

    // The total is ignored; only the count done reaches the page.
    void progress(std::uint64_t done, std::uint64_t) override {
        QMetaObject::invokeMethod(
            m_page, [page = m_page, done] { page->showSearchProgress(done); },
            Qt::QueuedConnection);
    }
    void partitionFound(const engine::partition::PartitionEntry& entry) override {
        // The captured shared_ptr keeps the run alive until the queued call runs and lets the
        // handler compare it with m_run.
        QMetaObject::invokeMethod(
            m_runner,
            [runner = m_runner, run = m_run, entry] { runner->onPartitionFound(run, entry); },
            Qt::QueuedConnection);
    }
    void rowFound(const engine::partition::FoundPartitionRow& row) override {
        QMetaObject::invokeMethod(
            m_runner, [runner = m_runner, run = m_run, row] { runner->onRowFound(run, row); },
            Qt::QueuedConnection);
    }

private:
    PartitionSearchRunner* m_runner;
    std::shared_ptr<Run> m_run;
    DrivePage* m_page;
};

PartitionSearchRunner::PartitionSearchRunner(Application& app, DrivePage& page, Opener open,
                                             std::function<bool()> busy,
                                             std::function<void(bool)> setWindowButtons,
                                             QObject* parent)
    : QObject(parent),
      m_app(app),
      m_page(page),
      m_open(std::move(open)),
      m_busy(std::move(busy)),
      m_setWindowButtons(std::move(setWindowButtons)),
      m_chooseMode(SearchModeDialog::Ask) {}

// The three slots this runner owns; workerEnded ignores any other.
std::vector<const char*> PartitionSearchRunner::slotNames() {
    return {kDiskSearchWorker, kPartitionSearchWorker, kDriveFillWorker};
}

bool PartitionSearchRunner::running() const {
    return m_run != nullptr;
}

void PartitionSearchRunner::searchMore() {
    const engine::drives::DriveState& drives = m_app.state().drives;
    // It returns silently while the tree builds, a search runs or the window is busy.
    if (drives.treeBuilding || running() || m_busy()) {
        return;
    }
    const engine::drives::DriveTree& tree = m_page.driveTree();
    const TreeNode* node = m_page.currentNode();
    // The selected node's parent chooses the search: under physical drives a disk search, under
    // logical drives a drive search, otherwise a prompt and a jump to the physical drives.
    if (node != nullptr && node->record && node->parent == &tree.physicalDrives()) {
        searchDisk(*node);
    } else if (node != nullptr && node->record && node->parent == &tree.logicalDrives()) {
        searchDrive(*node);
    } else {
        m_app.prompter().inform(kSelectDriveToSearch);
        m_page.foundList()->hide();
        m_page.selectNode(&tree.physicalDrives());
    }
}

void PartitionSearchRunner::searchDisk(const TreeNode& node) {
    const auto number = engine::drives::DiskNumberFromLabel(node.label);
    const engine::disk::PhysicalDisk* disk = number ? m_app.state().drives.disk(*number) : nullptr;
    // An unparsable label or unknown disk number ends the command silently.
    if (disk == nullptr) {
        return;
    }
    const engine::partition::SectorRange range = m_page.selectedRange();
    // A disk that reports no sectors (a card reader without its card) holds nothing either.
    if (range.end == 0 && (node.record->propCapacity.empty() || disk->totalSectors == 0)) {
        // Reached only when no range end was chosen and the disk shows no capacity or reports zero
        // sectors.
        m_app.prompter().inform(NoStorageAreaMessage(true, std::to_string(*number)));
        return;
    }
    const auto mode = m_chooseMode(m_page.window());
    // nullopt means the mode dialog was cancelled.
    if (!mode) {
        return;
    }
    std::optional<engine::partition::SectorRange> selected;
    // An inverted range, such as 100 to 50, is passed as no range.
    if (range.end >= range.start) {
        selected = range;
    }
    startDiskSearch(*number, *mode, selected, false);
}

// Returns whether the worker started; `fill` puts the run on the drive-fill slot.
bool PartitionSearchRunner::startDiskSearch(std::uint32_t number, DiskSearchMode mode,
                                            std::optional<engine::partition::SectorRange> range,
                                            bool fill) {
    const engine::drives::DriveState& drives = m_app.state().drives;
    const engine::disk::PhysicalDisk* disk = drives.disk(number);
    if (disk == nullptr) {
        return false;
    }
    auto run = std::make_shared<Run>();
    run->kind = Run::Kind::Disk;
    run->slot = fill ? kDriveFillWorker : kDiskSearchWorker;
    run->diskNumber = number;
    engine::partition::DiskSearchRequest& request = run->diskRequest;
    request.mode = mode;
    request.diskNumber = number;
    request.devicePath = disk->devicePath;
    // Only Advanced mode opens the device for sequential reading.
    const bool sequential = mode == DiskSearchMode::Advanced;
    request.openDevice = [open = m_open, sequential](const std::string& path,
                                                     engine::disk::ReadError* error) {
        return open(path, error, sequential);
    };
    request.geometry = {disk->cylinders, disk->heads, disk->sectorsPerTrack};
    request.totalSectors = disk->totalSectors;
    request.selectedRange = range;
    // Without a stored table, the run keeps an empty default one.
    if (const engine::partition::PartitionTable* table = drives.partitionTable(number)) {
        run->table = *table;
    }
    const bool started = m_app.workers().start(run->slot, [this, run](std::stop_token stop) {
        Observer observer(this, run, &m_page);
        run->diskResult = engine::partition::SearchDiskPartitions(run->diskRequest, run->table,
                                                                  observer, std::move(stop));
    });
    if (started) {
        // What the worker reports is queued behind this call: the run is known by then.
        m_run = run;
        beginControls(*run);
    }
    return started;
}

void PartitionSearchRunner::searchDrive(const TreeNode& node) {
    const engine::drives::DriveNode& record = *node.record;
    const std::uint64_t endSector = ParseDecimal(record.endSectorText);
    const engine::partition::SectorRange range = m_page.selectedRange();
    // The same no-storage rule as disks, using the volume text and the parsed end sector.
    if (range.end == 0 && (record.volumeText.empty() || endSector == 0)) {
        m_app.prompter().inform(NoStorageAreaMessage(false, record.volumeText));
        return;
    }
    auto run = std::make_shared<Run>();
    run->kind = Run::Kind::Drive;
    run->slot = kPartitionSearchWorker;
    run->driveNode = &node;
    run->driveRequest.devicePath = record.volumeText;
    run->driveRequest.openDevice = [open = m_open](const std::string& path,
                                                   engine::disk::ReadError* error) {
        // Drive searches always open the device for sequential reading.
        return open(path, error, true);
    };
    run->driveRequest.endSector = endSector;
    run->rows = m_app.state().drives.foundPartitions;
    const bool started = m_app.workers().start(run->slot, [this, run](std::stop_token stop) {
        Observer observer(this, run, &m_page);
        run->driveResult = engine::partition::SearchDrivePartitions(run->driveRequest, run->rows,
                                                                    observer, std::move(stop));
    });
    // A drive search that cannot start just does nothing.
    if (started) {
        m_run = run;
        beginControls(*run);
    }
}

void PartitionSearchRunner::startDriveFill() {
    if (running() || m_busy()) {
        return;
    }
    m_fillQueue.clear();
    engine::drives::DriveState& drives = m_app.state().drives;
    // Only pending disks whose node has no children and whose label contains "Removable Media" are
    // queued.
    for (const std::uint32_t number : drives.pendingDisks) {
        const TreeNode* node = engine::drives::DiskNodeOf(m_page.driveTreeToChange(), number);
        if (node != nullptr && node->children.empty() &&
            node->label.find("Removable Media") != std::string::npos) {
            m_fillQueue.push_back(number);
        }
    }
    startNextFill();
}

bool PartitionSearchRunner::startNextFill() {
    while (!m_fillQueue.empty()) {
        const std::uint32_t number = m_fillQueue.front();
        // Each disk is taken off the queue first, so one that fails to start is skipped. The
        // result is false when no disk started.
        m_fillQueue.erase(m_fillQueue.begin());
        if (startDiskSearch(number, DiskSearchMode::Standard, std::nullopt, true)) {
            return true;
        }
    }
    return false;
}

// Sets the progress total and step per kind: in Standard mode a geometry of 1024 cylinders shows "
// / 1024 reading", with a total of 1024 and a step of 1.
void PartitionSearchRunner::beginControls(const Run& run) {
    if (run.kind == Run::Kind::Drive) {
        const std::uint64_t end = run.driveRequest.endSector.value_or(0);
        m_page.beginSearch(QString(" / %1 reading").arg(end), end,
                           engine::partition::kDriveBatchSectors);
    } else if (run.diskRequest.mode == DiskSearchMode::Advanced) {
        const std::uint64_t end = run.diskRequest.totalSectors.value_or(0);
        m_page.beginSearch(QString(" / %1 reading").arg(end), end,
                           engine::partition::kAdvancedBatchSectors);
    } else {
        // Standard mode walks cylinders.
        const std::uint64_t cylinders =
            engine::partition::SearchGeometry(run.diskRequest.geometry,
                                              run.diskRequest.totalSectors.value_or(0))
                .cylinders;
        m_page.beginSearch(QString(" / %1 reading").arg(cylinders), cylinders, 1);
    }
    // The window's buttons stay off until restoreControls.
    m_setWindowButtons(false);
}

void PartitionSearchRunner::restoreControls() {
    m_page.endSearch();
    m_setWindowButtons(true);
}

void PartitionSearchRunner::stopSearching() {
    if (m_app.state().drives.treeBuilding || !running()) {
        return;
    }
    const std::shared_ptr<Run> run = m_run;
    // Index 0 is "Yes".
    static const std::string kButtons[] = {"Yes", "No"};
    // The question is modal, so the run is checked again afterwards.
    if (m_app.prompter().ask(kStopSearchQuestion, kButtons) != 0 || m_run != run) {
        return;  // No, or the search ended while the question was open
    }
    // Clearing the queue keeps finishDiskSearch from starting the next disk of a fill.
    m_fillQueue.clear();
    m_app.workers().requestStop(run->slot);
}

// Returns false only for slots this runner does not own; a stale end of its own slot still counts
// as handled.
bool PartitionSearchRunner::workerEnded(const QString& name) {
    const auto names = slotNames();
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        return false;
    }
    if (!m_run || m_run->slot != name) {
        return true;
    }
    // m_run is cleared before finishing, so a fill can start its next disk from finishDiskSearch
    // and late reports from this run are dropped.
    const std::shared_ptr<Run> run = std::move(m_run);
    m_run.reset();
    // While quitting, the results are dropped.
    if (m_app.quitting()) {
        return true;
    }
    if (run->kind == Run::Kind::Disk) {
        finishDiskSearch(*run);
    } else {
        finishDriveSearch(*run);
    }
    emit searchEnded();
    return true;
}

void PartitionSearchRunner::onPartitionFound(const std::shared_ptr<Run>& run,
                                             const engine::partition::PartitionEntry& entry) {
    // Reports from a run that is no longer current are dropped.
    if (run != m_run) {
        return;
    }
    engine::drives::DriveTree& tree = m_page.driveTreeToChange();
    // One entry at a time; the disk's newest child is the one shown.
    engine::drives::AddDiskFinds(tree, m_app.state().drives, run->diskNumber, {entry});
    if (const TreeNode* disk = engine::drives::DiskNodeOf(tree, run->diskNumber);
        disk != nullptr && !disk->children.empty()) {
        m_page.showAddedNode(*disk->children.back());
    }
}

void PartitionSearchRunner::onRowFound(const std::shared_ptr<Run>& run,
                                       const engine::partition::FoundPartitionRow& row) {
    if (run != m_run) {
        return;
    }
    engine::drives::DriveTree& tree = m_page.driveTreeToChange();
    TreeNode* drive = Changeable(tree.logicalDrives(), run->driveNode);
    // The drive node has left the tree, so the row is dropped.
    if (drive == nullptr) {
        return;
    }
    const TreeNode& node = engine::drives::AddRecognisedNode(tree, *drive, row);
    m_page.showAddedNode(node);
    run->lastAdded = &node;
}

void PartitionSearchRunner::finishDiskSearch(Run& run) {
    // The drive fill keeps its controls up from one disk to the next.
    const bool more = !m_fillQueue.empty() && run.slot == kDriveFillWorker;
    if (!more) {
        restoreControls();
    }
    engine::drives::DriveState& drives = m_app.state().drives;
    engine::drives::DriveTree& tree = m_page.driveTreeToChange();
    const engine::partition::DiskSearchResult& result = run.diskResult;
    // The table is written back only when the device opened and the disk number is within the
    // table list.
    if (result.openError.empty() && run.diskNumber < drives.partitionTables.size()) {
        drives.partitionTables[run.diskNumber] = run.table;
        if (result.rangePartition) {
            engine::drives::AddDiskFinds(tree, drives, run.diskNumber, {*result.rangePartition});
            if (const TreeNode* disk = engine::drives::DiskNodeOf(tree, run.diskNumber)) {
                m_page.showAddedNode(*disk->children.back());
            }
        }
    }
    if (!result.openError.empty()) {
        // An open error is shown without the unreadable text.
        show(result.openError, {});
    } else {
        show(result.endMessage, result.unreadableText);
    }
    if (const TreeNode* disk = engine::drives::DiskNodeOf(tree, run.diskNumber);
        disk != nullptr && !disk->children.empty()) {
        // The disk's first child is selected whether it came from this search or was there before.
        m_page.selectNode(disk->children.front().get());
    }
    // If no further disk starts, the controls come back now.
    if (more && !startNextFill()) {
        restoreControls();
    }
}

void PartitionSearchRunner::finishDriveSearch(Run& run) {
    restoreControls();
    engine::drives::DriveState& drives = m_app.state().drives;
    // The rows return to the drive state even after an open error.
    drives.foundPartitions = std::move(run.rows);
    const engine::partition::DriveSearchResult& result = run.driveResult;
    // The last added node is selected only when something was found.
    if (result.found > 0 && run.lastAdded != nullptr) {
        m_page.selectNode(run.lastAdded);
        m_page.treeWidget()->setFocus();
    }
    if (!result.openError.empty()) {
        show(result.openError, {});
    } else {
        show(result.endMessage, result.unreadableText);
    }
}

void PartitionSearchRunner::show(const std::string& message, const std::string& unreadable) {
    // Unreadable text follows a blank line and ends with a period.
    m_app.prompter().inform(unreadable.empty() ? message : message + "\n\n" + unreadable + ".");
}

}  // namespace app
