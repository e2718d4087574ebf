/*
 * Drives one recovery mode's window through its pages: the drive page, the scan area (scan
 * progress and, in the file-system flow, the results tree), and a destination page a caller may
 * add. Long work runs in named worker slots of the application. onWorkerFinished routes each
 * slot's end to the helper that owns it (partition search, log load or save, listing, saving,
 * filter), or for the scan and stop slots to completeScan. The helpers share one ScanResults and
 * open devices through openReader, which calls the stored m_openReader. The destructor stops every
 * slot before the results and pages are destroyed.
 */
#include "app/mode_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <future>

#include "app/application.h"
#include "app/drive_page.h"
#include "app/file_list_model.h"
#include "app/filter_bar.h"
#include "app/listing_wait_dialog.h"
#include "app/mode_window_filter.h"
#include "app/mode_window_listing.h"
#include "app/mode_window_saving.h"
#include "app/partition_search_runner.h"
#include "app/results_page.h"
#include "app/save_dialogs.h"
#include "app/saving_window.h"
#include "app/scan_page.h"
#include "drives/logical_scan.h"
#include "widgets/check_tree.h"

namespace app {
namespace {

// The default m_openReader: opens the device path as given, for sequential reading when asked.
std::unique_ptr<engine::disk::SectorReader> OpenDevice(const std::string& path,
                                                       engine::disk::ReadError* error,
                                                       bool sequential) {
    return engine::disk::DeviceReader::open(path, error, sequential);
}

// Sets the promise when the scan's work returns, whichever way it returns.
struct EndedSignal {
    std::promise<void>& ended;
    // set_value runs in the destructor, so the promise is set even when runScan throws or returns
    // early. The stop worker waiting on it therefore always ends.
    ~EndedSignal() { ended.set_value(); }
};

}  // namespace

// A scan on the scan worker: its end is awaited by the stop worker, so that the results page is
// built once, after the scan.
struct ModeWindow::ScanRun {
    std::promise<void> ended;
    // A shared_future, so the stop worker's lambda holds its own copy and can wait on it after
    // m_scanRun has been reset.
    std::shared_future<void> endedFuture = ended.get_future().share();
    bool stopping = false;
    // Set by completeScan. When the scan and stop workers end one after the other, the results are
    // then built only once.
    bool completed = false;
};

// The helpers get the pages and results by reference, and open devices through lambdas that call
// openReader. Any later change to m_openReader therefore reaches all of them.
ModeWindow::ModeWindow(Application& app, Mode mode, QWidget* parent, Flow flow)
    : QDialog(parent),
      m_app(app),
      m_mode(mode),
      m_flow(flow),
      m_pages(new QStackedWidget(this)),
      m_drivePage(new DrivePage(app, mode, this)),
      m_scanArea(new QWidget(this)),
      m_scanPage(new ScanPage(m_scanArea)),
      m_resultsPage(new ResultsPage(m_scanArea)),
      m_listingWaitDialog(new ListingWaitDialog(this)),
      m_savingWindow(new SavingWindow(this)),
      m_save(new QPushButton("Save", this)),
      m_loadLog(new QPushButton("Load Log", this)),
      m_saveLog(new QPushButton("Save Log", this)),
      m_back(new QPushButton("Back", this)),
      m_next(new QPushButton("Next", this)),
      m_results(std::make_unique<ScanResults>()),
      m_listing(new FileListFiller(
          app, *m_results, *m_resultsPage, *m_listingWaitDialog,
          [this](const std::string& path, engine::disk::ReadError* error) {
              return openReader(path, error, false);
          },
          this)),
      m_filter(new FilterRunner(
          app, *m_results, *m_resultsPage, *m_scanPage,
          [this](const std::string& path, engine::disk::ReadError* error) {
              return openReader(path, error, false);
          },
          this)),
      m_saving(new SaveRunner(
          app, *m_results, *m_resultsPage, *m_savingWindow, *this,
          [this](const std::string& path, engine::disk::ReadError* error) {
              return openReader(path, error, false);
          },
          [this](std::string_view text) { refuse(text); }, this)),
      m_partitionSearch(new PartitionSearchRunner(
          app, *m_drivePage,
          [this](const std::string& path, engine::disk::ReadError* error, bool sequential) {
              return openReader(path, error, sequential);
          },
          [this] { return m_app.workers().isRunning(kLogLoadWorker) || m_listing->busy(); },
          [this](bool enabled) {
              // The partition search turns all five bottom buttons off and back on together around
              // its work.
              for (QPushButton* b : {m_save, m_loadLog, m_saveLog, m_back, m_next}) {
                  b->setEnabled(enabled);
              }
          },
          this)),
      m_openReader(OpenDevice) {
    setWindowTitle("Velantrix NTFS Recovery");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
    setObjectName("modeWindow");

    auto* heading = new QLabel(QString::fromStdString(ModeName(mode)), this);
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.5);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    heading->setStyleSheet("color: #1f5fa8;");

    auto* scanLayout = new QVBoxLayout(m_scanArea);
    scanLayout->setContentsMargins(0, 0, 0, 0);
    scanLayout->addWidget(m_scanPage);
    // Only the file-system flow puts the results page in the scan area; a carving flow hides it
    // and adds its own widget through setCarveResultsWidget.
    if (flow == Flow::FileSystem) {
        scanLayout->addWidget(m_resultsPage, 1);
    } else {
        m_resultsPage->hide();
    }
    m_pages->addWidget(m_drivePage);
    m_pages->addWidget(m_scanArea);

    for (QPushButton* b : {m_save, m_loadLog, m_saveLog, m_back, m_next}) {
        b->setAutoDefault(false);
        b->setMinimumSize(104, 32);
    }
    m_save->setToolTip("Save the checked folders and the selected files");
    connect(m_save, &QPushButton::clicked, this, &ModeWindow::save);
    m_loadLog->setToolTip("Show the results kept in a recovery log instead of scanning");
    m_saveLog->setToolTip("Keep the results in a recovery log, to load them later");
    connect(m_loadLog, &QPushButton::clicked, this, &ModeWindow::loadLog);
    connect(m_saveLog, &QPushButton::clicked, this, &ModeWindow::saveLog);
    connect(m_back, &QPushButton::clicked, this, &ModeWindow::back);
    connect(m_next, &QPushButton::clicked, this, &ModeWindow::next);
    connect(m_scanPage->stopButton(), &QPushButton::clicked, this, &ModeWindow::stop);
    auto* buttons = new QHBoxLayout;
    if (flow == Flow::FileSystem) {
        buttons->addWidget(m_save);
        buttons->addWidget(m_loadLog);
        buttons->addWidget(m_saveLog);
    } else {
        // A carving mode writes its files as it finds them and keeps no log.
        for (QPushButton* b : {m_save, m_loadLog, m_saveLog}) {
            b->hide();
        }
    }
    buttons->addStretch(1);
    buttons->addWidget(m_back);
    buttons->addWidget(m_next);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 14);
    layout->addWidget(heading);
    layout->addWidget(m_pages, 1);
    layout->addLayout(buttons);
    resize(1040, 640);

    // The drive page asks refreshAllowed before rebuilding its tree. A refresh is refused once a
    // scan has been started, and while a listing or a log load runs.
    m_drivePage->setRefreshGuard([this] { return refreshAllowed(); });
    connect(m_drivePage->searchMoreButton(), &QPushButton::clicked, m_partitionSearch,
            &PartitionSearchRunner::searchMore);
    connect(m_drivePage->stopSearchButton(), &QPushButton::clicked, m_partitionSearch,
            &PartitionSearchRunner::stopSearching);
    connect(m_drivePage, &DrivePage::driveFillWanted, m_partitionSearch,
            &PartitionSearchRunner::startDriveFill);
    connect(&m_app.workers(), &WorkerSlots::finished, this, &ModeWindow::onWorkerFinished);
    connect(m_resultsPage, &ResultsPage::folderSelected, this, &ModeWindow::onFolderSelected);
    connect(m_resultsPage, &ResultsPage::checkClicked, this, &ModeWindow::onCheckClicked);
    connect(m_resultsPage, &ResultsPage::rowOpened, this, &ModeWindow::onRowOpened);
    connect(m_resultsPage, &ResultsPage::saveRequested, this, &ModeWindow::save);
    // Save All selects every listed row first, then goes through the same checks as Save.
    connect(m_resultsPage, &ResultsPage::saveAllRequested, this, [this] {
        m_resultsPage->selectAllRows();
        save();
    });
    connect(m_listingWaitDialog, &ListingWaitDialog::cancelled, m_listing, &FileListFiller::cancel);
    connect(m_listing, &FileListFiller::shown, this, &ModeWindow::listingShown);
    connect(m_saving, &SaveRunner::finished, this, &ModeWindow::saveFinished);
    FilterBar* bar = m_resultsPage->filterBar();
    connect(bar, &FilterBar::applyRequested, this,
            [this] { onFilterButton(&FilterRunner::apply); });
    connect(bar, &FilterBar::clearRequested, this,
            [this] { onFilterButton(&FilterRunner::clear); });
    connect(bar, &FilterBar::checkAllRequested, this,
            [this] { onFilterButton(&FilterRunner::checkAllMatches); });
    // After a filter is shown or cleared, the folder on show may now be hidden, so
    // relistShownFolder lists it again or falls back to the root.
    connect(m_filter, &FilterRunner::shown, this, [this] {
        emit filterShown();
        relistShownFolder();
    });
    connect(m_filter, &FilterRunner::cleared, this, &ModeWindow::relistShownFolder);
}

ModeWindow::~ModeWindow() {
    // The workers write into this window's results and report to its pages: they end first.
    disconnect(&m_app.workers(), nullptr, this, nullptr);
    // stopAndWait returns only after each slot's work has ended. Disconnecting first keeps their
    // finished signals from reaching a window that is being destroyed.
    for (const char* name : {kSaveWorker, kListingWorker, kFilterWorker, kScanWorker, kStopWorker,
                             kLogLoadWorker, kLogSaveWorker}) {
        m_app.workers().stopAndWait(name);
    }
    for (const char* name : PartitionSearchRunner::slotNames()) {
        m_app.workers().stopAndWait(name);
    }
    // A stop still waiting on the scan left the wait cursor set; it is restored so that it does
    // not outlast the window.
    if (m_waitCursor) {
        QApplication::restoreOverrideCursor();
    }
}

bool ModeWindow::scanRunning() const {
    const WorkerSlots& workers = m_app.workers();
    // Counts as busy for Save, Back, opening a file and the filter buttons. The log load, log save
    // and partition search slots are not part of it.
    return workers.isRunning(kScanWorker) || workers.isRunning(kStopWorker) || m_listing->busy() ||
           workers.isRunning(kSaveWorker) || m_filter->busy();
}

std::unique_ptr<engine::disk::SectorReader> ModeWindow::openReader(const std::string& path,
                                                                   engine::disk::ReadError* error,
                                                                   bool sequential) const {
    return m_openReader(path, error, sequential);
}

void ModeWindow::openWindow() {
    show();
    emit opened();
    // refreshTree reports whether a drive fill is wanted. A log named at launch takes precedence,
    // and the fill is then not started.
    const bool driveFill = m_drivePage->refreshTree();
    if (m_flow == Flow::FileSystem && !m_app.state().launchLogPath.empty()) {
        loadLog();
    } else if (driveFill) {
        m_partitionSearch->startDriveFill();
    }
}

void ModeWindow::setSearchModeChooser(SearchModeChooser chooser) {
    m_partitionSearch->setSearchModeChooser(std::move(chooser));
}

void ModeWindow::next() {
    // The search adds to the tree that Next reads from.
    if (m_partitionSearch->running()) {
        return;
    }
    // Only the drive and destination pages advance; Next on the scan or results page does nothing.
    if (m_page == Page::Drive) {
        nextOnDrivePage();
    } else if (m_page == Page::Destination) {
        nextOnDestinationPage();
    }
}

void ModeWindow::setCarveResultsWidget(QWidget* widget) {
    // Relies on the scan area's layout being the QVBoxLayout made in the constructor; the added
    // widget takes the stretch.
    static_cast<QVBoxLayout*>(m_scanArea->layout())->addWidget(widget, 1);
}

void ModeWindow::setDestinationPage(QWidget* page) {
    m_destinationPage = page;
    m_pages->addWidget(page);
}

void ModeWindow::showDestinationPage() {
    m_scanRun.reset();
    m_pages->setCurrentWidget(m_destinationPage);
    m_page = Page::Destination;
    // In the carving flow the count names the page: 0 is the drive page, 1 the destination page, 2
    // the scan page.
    m_scanStartedCount = 1;
    m_next->setEnabled(true);
    m_back->setEnabled(true);
}

void ModeWindow::backFromDestinationPage() {
    backToDrivePage();
}

void ModeWindow::refuse(std::string_view text) {
    m_app.prompter().inform(text);
    // While a listing or a save still runs, the refusal puts its wait window or saving window back
    // in front and keeps the tree disabled.
    if (m_listing->busy()) {
        m_resultsPage->tree()->setEnabled(false);
        m_listingWaitDialog->showOverParent();
    }
    if (m_app.workers().isRunning(kSaveWorker)) {
        m_resultsPage->tree()->setEnabled(false);
        m_savingWindow->raise();
    }
}

bool ModeWindow::refreshAllowed() {
    // Any scan started, even one already ended, blocks a refresh until backToDrivePage resets the
    // count to 0.
    if (m_scanStartedCount != 0 || m_app.workers().isRunning(kListingWorker) ||
        m_app.workers().isRunning(kLogLoadWorker)) {
        refuse(kRefreshRefused);
        return false;
    }
    return true;
}

void ModeWindow::startScan() {
    // Each scan starts from empty results with the search parameters now in the application state.
    // No saved log holds the new results, and the page and listing drop the old tree.
    m_results->clear();
    m_results->search = m_app.state().search;
    m_logSaved = false;  // new results: no log holds them yet
    m_resultsPage->clear();
    m_listing->forgetListedFolder();
    m_pages->setCurrentWidget(m_scanArea);
    m_page = Page::Scan;
    m_back->setEnabled(false);
    m_next->setEnabled(false);
    m_scanPage->begin(m_results->search.startSector, m_results->search.endSector);
    // The carving flow counts its pages: the scan page is the third.
    m_scanStartedCount = m_flow == Flow::Carving ? 2 : m_scanStartedCount + 1;
    m_scanPage->stopButton()->setFocus();

    // The worker keeps its own shared pointer to the run. The promise therefore survives a reset
    // of m_scanRun by Back or the destination page while the scan still runs.
    auto run = std::make_shared<ScanRun>();
    m_scanRun = run;
    ScanResults* results = m_results.get();
    ScanPage* page = m_scanPage;
    // results and page are raw pointers. The destructor keeps them valid by stopping this slot
    // before the members are destroyed.
    m_app.workers().start(kScanWorker, [this, run, results, page](std::stop_token stop) {
        EndedSignal signal{run->ended};
        ScanPageObserver observer(page);
        runScan(std::move(stop), *results, observer);
    });
}

bool ModeWindow::askLogicalOrPhysical(const engine::drives::TreeNode& node) {
    using engine::drives::LogicalScanChoice;
    engine::drives::DriveSelection& selection = m_app.state().drives.selection;
    // A logical or physical answer already stored is reused. Only when there is no answer yet, or
    // a stored Cancel, is the question asked again.
    if (selection.logicalScanChoice && *selection.logicalScanChoice != LogicalScanChoice::Cancel) {
        return true;
    }
    static const std::string kButtons[] = {engine::drives::kPerformLogicalScan,
                                           engine::drives::kPerformPhysicalScan,
                                           engine::drives::kCancelScan};
    const std::string devicePath = node.record ? node.record->volumeText : std::string();
    // Escape and the close box answer "Perform Physical Scan".
    const std::size_t answer = m_app.prompter().askWithEscape(
        engine::drives::LogicalOrPhysicalQuestion(devicePath), kButtons, 1);
    // Index 2, Cancel, returns false without storing anything, so the next attempt asks again.
    if (answer != 0 && answer != 1) {
        return false;
    }
    selection.logicalScanChoice =
        answer == 0 ? LogicalScanChoice::Logical : LogicalScanChoice::Physical;
    return true;
}

SearchParameters ModeWindow::logicalScanParameters(const engine::drives::TreeNode& node,
                                                   std::uint64_t start, std::uint64_t end,
                                                   std::uint64_t min, std::uint64_t max) {
    using engine::drives::LogicalScanChoice;
    engine::drives::DriveState& drives = m_app.state().drives;
    // With no stored choice the plan is made for a logical scan.
    const LogicalScanChoice choice =
        drives.selection.logicalScanChoice.value_or(LogicalScanChoice::Logical);
    const engine::drives::LogicalScanPlan plan =
        engine::drives::PlanLogicalScan(*node.record, choice, start, end, min, max, drives);
    // A plan that goes through the disk selects that disk in the drive tree. A physical choice
    // that does not instead shows the plan's mapping text.
    if (plan.throughDisk) {
        engine::drives::SelectDiskOfNode(m_drivePage->driveTree(), plan.diskNumber,
                                         drives.selection);
    } else if (choice == LogicalScanChoice::Physical) {
        m_app.prompter().inform(plan.mappingText);
    }
    SearchParameters search;
    search.startSector = plan.startSector;
    search.endSector = plan.endSector;
    search.baseSector = plan.baseSector;
    search.driveEndSector = plan.driveEndSector;
    search.fileSystem = plan.fileSystem;
    search.devicePath = plan.devicePath;
    search.diskNumber = plan.diskNumber;
    search.nodeKind = engine::disk::NodeKind::Logical;
    search.throughDisk = plan.throughDisk;
    return search;
}

void ModeWindow::stop() {
    WorkerSlots& workers = m_app.workers();
    // A second Stop while the stop worker waits does nothing. When m_filter->stop() returns true,
    // the Stop went to a running filter and the scan is left alone.
    if (workers.isRunning(kStopWorker) || m_filter->stop()) {
        return;
    }
    stopRequested();
    m_scanPage->hideProgress();
    if (!workers.isRunning(kScanWorker) || !m_scanRun) {
        return;  // the scan has ended: only its controls go
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_waitCursor = true;
    m_scanRun->stopping = true;
    // The stop is only requested here; the scan worker sees it through its stop_token.
    workers.requestStop(kScanWorker);
    // The scan ends within one read batch and places what it found; the stop worker waits
    // for that, so that the results page is built once, after the scan, never beside it.
    workers.start(kStopWorker, [ended = m_scanRun->endedFuture](std::stop_token) { ended.wait(); });
}

void ModeWindow::onWorkerFinished(const QString& name) {
    // Each helper is asked in turn. The partition search returns true for the slot names it owns,
    // and those end here.
    if (m_partitionSearch->workerEnded(name)) {
        return;
    }
    if (name == kLogLoadWorker) {
        finishLogLoad();
        return;
    }
    if (name == kLogSaveWorker) {
        finishLogSave();
        return;
    }
    if (name == kListingWorker) {
        m_listing->workerEnded();
        return;
    }
    if (name == kSaveWorker) {
        m_saving->workerEnded();
        return;
    }
    if (name == kFilterWorker) {
        m_filter->workerEnded();
        return;
    }
    if (name != kScanWorker && name != kStopWorker) {
        return;
    }
    const WorkerSlots& workers = m_app.workers();
    // Both the scan slot and the stop slot report their end, and completeScan runs only when
    // neither is running and it has not run for this run. For example, on Stop the scan ends first
    // and returns here because the stop worker still waits; then the stop worker ends and
    // completeScan runs.
    if (!m_scanRun || m_scanRun->completed || workers.isRunning(kScanWorker) ||
        workers.isRunning(kStopWorker)) {
        return;
    }
    completeScan();
}

void ModeWindow::completeScan() {
    m_scanRun->completed = true;
    if (m_waitCursor) {
        QApplication::restoreOverrideCursor();
        m_waitCursor = false;
    }
    // While the application quits, only the cursor is restored; no page or prompt is touched.
    if (m_app.quitting()) {
        return;
    }
    m_scanPage->hideProgress();
    if (m_flow == Flow::Carving) {
        m_page = Page::Results;
        m_back->setEnabled(true);
        m_next->setEnabled(false);
        carveScanEnded();
        emit scanCompleted();
        return;
    }
    ScanResults& results = *m_results;
    // ensureRoot gives even a scan that found nothing a root to show and select.
    results.tree.ensureRoot();
    results.present = true;
    m_resultsPage->showTree(results.tree);
    const engine::disk::UnreadableSectors& unreadable = results.session.unreadable;
    if (unreadable.count > 0) {
        // With count 1 and first 2048 this reads "1 unreadable sector skipped, the first at sector
        // 2048."; with count 3 the plural s is added.
        QString note = QString("%1 unreadable sector%2 skipped, the first at sector %3.")
                           .arg(unreadable.count)
                           .arg(unreadable.count == 1 ? "" : "s")
                           .arg(unreadable.first);
        if (!unreadable.firstError.empty()) {
            note += QString(" (%1)").arg(QString::fromStdString(unreadable.firstError));
        }
        m_resultsPage->setScanNote(note);
    }
    m_page = Page::Results;
    m_back->setEnabled(true);
    m_next->setEnabled(false);
    for (const std::string& problem : results.problems) {
        m_app.prompter().inform(problem);
    }
    emit scanCompleted();
    // Selecting the root lists it through onFolderSelected, after scanCompleted has been emitted.
    m_resultsPage->selectFolder(results.tree.root());
}

void ModeWindow::setSaveDialogs(std::unique_ptr<SaveDialogs> dialogs) {
    m_saving->setDialogs(std::move(dialogs));
}

SaveDialogs& ModeWindow::saveDialogs() {
    return m_saving->dialogs();
}

const engine::session::SaveSummary& ModeWindow::lastSaveSummary() const {
    return m_saving->lastSummary();
}

void ModeWindow::save() {
    // A count of 0 means no scan has been started since the drive page was last shown.
    if (m_scanStartedCount < 1) {
        refuse(kSaveNotAvailable);
        return;
    }
    if (scanRunning()) {
        refuse(kSaveWhileScanning);
        return;
    }
    m_saving->saveChosen();
}

void ModeWindow::openFile(const engine::results::ListRow& row) {
    if (scanRunning()) {
        refuse(kSaveWhileScanning);
        return;
    }
    m_saving->open(row);
}

void ModeWindow::onFolderSelected(engine::results::TreeItem item) {
    // Item 0 stands for no folder, and with no results present there is nothing to list.
    if (!m_results->present || item == 0) {
        return;
    }
    if (m_app.workers().isRunning(kSaveWorker)) {
        return;  // the save lists folders into the same results; the tree is disabled
    }
    m_listing->list(item);
}

void ModeWindow::onRowOpened(int row) {
    if (row < 0 || row >= static_cast<int>(m_resultsPage->listModel()->rows().size())) {
        return;
    }
    const engine::results::ListRow& listed = m_resultsPage->listModel()->row(row);
    const QString type = QString::fromStdString(listed.typeText);
    // Rows are told apart only by their type text. A folder in either spelling opens in the tree,
    // a type ending in file, FILE or File opens the file, and any other row is ignored.
    if (type == "FOLDER" || type == "Folder") {
        m_resultsPage->selectFolder(listed.treeItem);
        return;
    }
    if (type.endsWith("file") || type.endsWith("FILE") || type.endsWith("File")) {
        openFile(listed);
    }
}

void ModeWindow::onCheckClicked(engine::results::TreeItem item) {
    if (item == 0 || !m_results->present || m_app.workers().isRunning(kSaveWorker)) {
        return;
    }
    // The check state lives in the results tree; the page only redraws it from there.
    m_results->tree.toggleCheck(item);
    m_resultsPage->refreshChecks(m_results->tree, item);
}

void ModeWindow::onFilterButton(void (FilterRunner::*action)()) {
    // Filter buttons act only on the results page, once results are present.
    if (!m_results->present || m_page != Page::Results) {
        return;
    }
    if (scanRunning()) {
        refuse(kFilterWhileBusy);
        return;
    }
    (m_filter->*action)();
}

void ModeWindow::relistShownFolder() {
    const engine::results::TreeItem root = m_results->tree.root();
    engine::results::TreeItem at = m_resultsPage->currentFolder();
    const QTreeWidgetItem* shown = m_resultsPage->itemOf(at);
    // If the folder on show is gone or hidden by the filter, the root is listed instead.
    if (shown == nullptr || shown->isHidden()) {
        at = root;
    }
    m_listing->forgetListedFolder();
    // A different folder is reached through selectFolder, which lists it. The same folder is
    // listed directly, and item 0 lists nothing.
    if (at != m_resultsPage->currentFolder()) {
        m_resultsPage->selectFolder(at);  // lists it
    } else if (at != 0) {
        m_listing->list(at);
    }
}

void ModeWindow::back() {
    if (scanRunning()) {
        refuse(kBackWhileScanning);
        return;
    }
    if (m_page == Page::Destination) {
        backFromDestinationPage();
        return;
    }
    // In the carving flow, Back from the scan or results page goes to backFromCarveScan, not to
    // the drive page reset.
    if (m_flow == Flow::Carving && m_page != Page::Drive) {
        backFromCarveScan();
        return;
    }
    // A log that could not be read whole leaves what it held on show, with nothing started.
    if (m_scanStartedCount != 0 || m_page != Page::Drive) {
        backToDrivePage();
        return;
    }
    // Back leaves the mode only from the drive page with nothing started. m_closingToLauncher lets
    // closeEvent accept the close without the exit question.
    m_closingToLauncher = true;
    close();
    emit closedToLauncher();
}

void ModeWindow::backToDrivePage() {
    m_app.showBusyWindow(this, true);
    m_resultsPage->clear();
    m_results->clear();
    m_app.state().launchLogPath.clear();
    m_scanRun.reset();
    m_listing->reset();
    // A count of 0 lets the drive tree refresh again and makes Save refuse until the next scan.
    m_scanStartedCount = 0;
    m_pages->setCurrentWidget(m_drivePage);
    m_page = Page::Drive;
    m_next->setEnabled(true);
    m_back->setEnabled(true);
    m_app.hideBusyWindow(this);
    m_drivePage->selectRoot();
}

void ModeWindow::closeEvent(QCloseEvent* event) {
    if (m_closingToLauncher) {
        event->accept();
        return;
    }
    // The close itself is always ignored; the window ends here only by quitting the application.
    event->ignore();
    const WorkerSlots& workers = m_app.workers();
    // Not while a scan, a load or a save of files uses the results: the log would read them
    // while that worker writes listed names into them.
    if (m_flow == Flow::FileSystem && m_scanStartedCount >= 1 && !m_logSaved &&
        !workers.isRunning(kLogLoadWorker) && !workers.isRunning(kScanWorker) &&
        !workers.isRunning(kSaveWorker)) {
        static const std::string kButtons[] = {"Yes", "No"};
        // The log is written before the exit question, so it is kept even when the exit is then
        // declined.
        if (m_app.prompter().ask(kSaveLogQuestion, kButtons) == 0) {
            writeLogBeforeClosing();
        }
    }
    if (m_app.askExit()) {
        // Leaving stops every worker, the scan within one read batch, and waits for them.
        m_app.quit(0);
    }
}

void ModeWindow::reject() {
    // Escape asks the same question as the close button instead of dropping the window.
    close();
}

}  // namespace app
