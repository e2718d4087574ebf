#include "app/mode_window.h"

#include <algorithm>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/application.h"
#include "app/drive_page.h"
#include "app/file_list_model.h"
#include "app/gui_questions.h"
#include "app/listing_wait_dialog.h"
#include "app/results_page.h"
#include "app/save_dialogs.h"
#include "app/saving_window.h"
#include "app/scan_page.h"
#include "disk/format_size.h"
#include "platform/read_only_file.h"
#include "results/save_command.h"
#include "widgets/check_tree.h"
#include "widgets/file_list_view.h"

namespace app {
namespace {

using engine::results::TreeItem;

// Rows added to the file list between two paints: a folder of many thousand files fills
// without freezing the window.
constexpr std::size_t kRowsPerPiece = 400;

std::unique_ptr<engine::disk::SectorReader> OpenDevice(const std::string& path,
                                                       engine::disk::ReadError* error,
                                                       bool sequential) {
    return engine::disk::DeviceReader::open(path, error, sequential);
}

// Sets the promise when the scan's work returns, whichever way it returns.
struct EndedSignal {
    std::promise<void>& ended;
    ~EndedSignal() { ended.set_value(); }
};

}  // namespace

// One save operation, or the copy made for "Open". The worker writes it; the window reads it
// once the worker has ended, and sets only the atomic flags of `control` meanwhile.
struct ModeWindow::SaveRun {
    engine::results::SaveControl control;
    std::shared_ptr<SaveProgress> progress = std::make_shared<SaveProgress>();
    std::string destination;
    bool opening = false;
    std::string openName;
    std::string openedPath;
    // The source could not be opened: nothing was tried.
    std::string openError;
    engine::results::SaveSummary summary;
    // Folders listed for the save: listing may have named their subfolders or marked them
    // deleted, which the tree shows afterwards.
    std::vector<TreeItem> listed;
};

ModeWindow::ModeWindow(Application& app, Mode mode, QWidget* parent)
    : QDialog(parent),
      m_app(app),
      m_mode(mode),
      m_pages(new QStackedWidget(this)),
      m_drivePage(new DrivePage(app, mode, this)),
      m_scanArea(new QWidget(this)),
      m_scanPage(new ScanPage(m_scanArea)),
      m_resultsPage(new ResultsPage(m_scanArea)),
      m_listingWaitDialog(new ListingWaitDialog(this)),
      m_savingWindow(new SavingWindow(this)),
      m_saveDialogs(std::make_unique<SaveDialogs>()),
      m_fillTimer(new QTimer(this)),
      m_save(new QPushButton("Save", this)),
      m_loadLog(new QPushButton("Load Log", this)),
      m_saveLog(new QPushButton("Save Log", this)),
      m_back(new QPushButton("Back", this)),
      m_next(new QPushButton("Next", this)),
      m_results(std::make_unique<ScanResults>()),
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
    scanLayout->addWidget(m_resultsPage, 1);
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
    buttons->addWidget(m_save);
    buttons->addWidget(m_loadLog);
    buttons->addWidget(m_saveLog);
    buttons->addStretch(1);
    buttons->addWidget(m_back);
    buttons->addWidget(m_next);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 14);
    layout->addWidget(heading);
    layout->addWidget(m_pages, 1);
    layout->addLayout(buttons);
    resize(1040, 640);

    m_drivePage->setRefreshGuard([this] { return refreshAllowed(); });
    connect(&m_app.workers(), &WorkerSlots::finished, this, &ModeWindow::onWorkerFinished);
    connect(m_resultsPage, &ResultsPage::folderSelected, this, &ModeWindow::onFolderSelected);
    connect(m_resultsPage, &ResultsPage::checkClicked, this, &ModeWindow::onCheckClicked);
    connect(m_resultsPage, &ResultsPage::rowOpened, this, &ModeWindow::onRowOpened);
    connect(m_resultsPage, &ResultsPage::saveRequested, this, &ModeWindow::save);
    connect(m_resultsPage, &ResultsPage::saveAllRequested, this, [this] {
        m_resultsPage->selectAllRows();
        save();
    });
    connect(m_listingWaitDialog, &ListingWaitDialog::cancelled, this, &ModeWindow::cancelListing);
    connect(m_savingWindow, &SavingWindow::stopRequested, this, &ModeWindow::stopSave);
    connect(m_savingWindow, &SavingWindow::skipRequested, this, [this] {
        if (m_saveRun) {
            m_saveRun->control.skip = true;
        }
    });
    m_fillTimer->setInterval(0);
    connect(m_fillTimer, &QTimer::timeout, this, &ModeWindow::fillSomeRows);
}

ModeWindow::~ModeWindow() {
    // The workers write into this window's results and report to its pages: they end first.
    disconnect(&m_app.workers(), nullptr, this, nullptr);
    for (const char* name :
         {kSaveWorker, kListingWorker, kScanWorker, kStopWorker, kLogLoadWorker, kLogSaveWorker}) {
        m_app.workers().stopAndWait(name);
    }
    if (m_waitCursor) {
        QApplication::restoreOverrideCursor();
    }
}

bool ModeWindow::scanRunning() const {
    const WorkerSlots& workers = m_app.workers();
    return workers.isRunning(kScanWorker) || workers.isRunning(kStopWorker) ||
           workers.isRunning(kListingWorker) || m_fillTimer->isActive() ||
           workers.isRunning(kSaveWorker);
}

void ModeWindow::setSaveDialogs(std::unique_ptr<SaveDialogs> dialogs) {
    m_saveDialogs = std::move(dialogs);
}

std::unique_ptr<engine::disk::SectorReader> ModeWindow::openReader(const std::string& path,
                                                                   engine::disk::ReadError* error,
                                                                   bool sequential) const {
    return m_openReader(path, error, sequential);
}

void ModeWindow::openWindow() {
    show();
    emit opened();
    m_drivePage->refreshTree();
    if (!m_app.state().launchLogPath.empty()) {
        loadLog();
    }
}

void ModeWindow::next() {
    if (m_page == Page::Drive) {
        nextOnDrivePage();
    }
}

void ModeWindow::refuse(std::string_view text) {
    m_app.prompter().inform(text);
    if (m_app.workers().isRunning(kListingWorker) || m_fillTimer->isActive()) {
        m_resultsPage->tree()->setEnabled(false);
        m_listingWaitDialog->showOverParent();
    }
    if (m_app.workers().isRunning(kSaveWorker)) {
        m_resultsPage->tree()->setEnabled(false);
        m_savingWindow->raise();
    }
}

bool ModeWindow::refreshAllowed() {
    if (m_scanStartedCount != 0 || m_app.workers().isRunning(kListingWorker) ||
        m_app.workers().isRunning(kLogLoadWorker)) {
        refuse(kRefreshRefused);
        return false;
    }
    return true;
}

void ModeWindow::startScan() {
    m_results->clear();
    m_results->search = m_app.state().search;
    m_logSaved = false;  // new results: no log holds them yet
    m_resultsPage->clear();
    m_listedLast = 0;
    m_pages->setCurrentWidget(m_scanArea);
    m_page = Page::Scan;
    m_back->setEnabled(false);
    m_next->setEnabled(false);
    m_scanPage->begin(m_results->search.startSector, m_results->search.endSector);
    ++m_scanStartedCount;
    m_scanPage->stopButton()->setFocus();

    auto run = std::make_shared<ScanRun>();
    m_scanRun = run;
    ScanResults* results = m_results.get();
    ScanPage* page = m_scanPage;
    m_app.workers().start(kScanWorker, [this, run, results, page](std::stop_token stop) {
        EndedSignal signal{run->ended};
        ScanPageObserver observer(page);
        runScan(std::move(stop), *results, observer);
    });
}

void ModeWindow::stop() {
    WorkerSlots& workers = m_app.workers();
    if (workers.isRunning(kStopWorker)) {
        return;
    }
    m_scanPage->hideProgress();
    if (!workers.isRunning(kScanWorker) || !m_scanRun) {
        return;  // the scan has ended: only its controls go
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_waitCursor = true;
    m_scanRun->stopping = true;
    workers.requestStop(kScanWorker);
    // The scan ends within one read batch and places what it found; the stop worker waits
    // for that, so that the results page is built once, after the scan, never beside it.
    workers.start(kStopWorker, [ended = m_scanRun->endedFuture](std::stop_token) { ended.wait(); });
}

void ModeWindow::onWorkerFinished(const QString& name) {
    if (name == kLogLoadWorker) {
        finishLogLoad();
        return;
    }
    if (name == kLogSaveWorker) {
        finishLogSave();
        return;
    }
    if (name == kListingWorker) {
        const auto run = m_listingRun;
        if (!run || run->superseded || run->shown) {
            return;
        }
        run->shown = true;
        // Listing may have named the subfolders or marked them deleted.
        m_resultsPage->refreshChildren(m_results->tree, run->folder);
        if (!m_app.quitting()) {
            m_fillTimer->start();
        }
        return;
    }
    if (name == kSaveWorker) {
        finishSave();
        return;
    }
    if (name != kScanWorker && name != kStopWorker) {
        return;
    }
    const WorkerSlots& workers = m_app.workers();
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
    if (m_app.quitting()) {
        return;
    }
    m_scanPage->hideProgress();
    ScanResults& results = *m_results;
    results.tree.ensureRoot();
    results.present = true;
    m_resultsPage->showTree(results.tree);
    m_page = Page::Results;
    m_back->setEnabled(true);
    m_next->setEnabled(false);
    for (const std::string& problem : results.problems) {
        m_app.prompter().inform(problem);
    }
    emit scanCompleted();
    m_resultsPage->selectFolder(results.tree.root());
}

void ModeWindow::onFolderSelected(TreeItem item) {
    if (!m_results->present || item == 0) {
        return;
    }
    if (m_app.workers().isRunning(kSaveWorker)) {
        return;  // the save lists folders into the same results; the tree is disabled
    }
    if (item == m_listedLast && item == m_results->tree.root()) {
        return;
    }
    m_listedLast = item;
    startListing(item);
}

void ModeWindow::startListing(TreeItem item) {
    WorkerSlots& workers = m_app.workers();
    if (m_listingRun) {
        m_listingRun->superseded = true;
    }
    m_fillTimer->stop();
    // A listing under way is asked to stop and waited for: it writes into the results, and
    // its stop token is its own, so the next listing starts unstopped.
    workers.stopAndWait(kListingWorker);

    auto run = std::make_shared<ListingRun>();
    run->folder = item;
    m_listingRun = run;
    m_resultsPage->startListing();
    m_resultsPage->tree()->setEnabled(false);
    m_resultsPage->list()->setEnabled(false);
    m_listingWaitDialog->showOverParent();

    ScanResults* results = m_results.get();
    workers.start(kListingWorker, [this, run, results](std::stop_token stop) {
        engine::disk::ReadError error;
        auto reader = openReader(results->search.devicePath, &error, false);
        if (!reader) {
            run->openError = error.message;
            return;
        }
        run->listing = engine::results::ListFolder(results->session, *reader, results->tree,
                                                   results->files, run->folder, std::move(stop));
    });
}

void ModeWindow::fillSomeRows() {
    const auto run = m_listingRun;
    if (!run) {
        m_fillTimer->stop();
        return;
    }
    const auto& rows = run->listing.rows;
    const std::size_t last = std::min(rows.size(), run->filled + kRowsPerPiece);
    m_resultsPage->appendRows(rows, run->filled, last);
    run->filled = last;
    if (last == rows.size()) {
        finishListing(false);
    }
}

void ModeWindow::cancelListing() {
    if (m_app.workers().isRunning(kListingWorker)) {
        // The listing ends at its next file; what it listed is shown.
        m_app.workers().requestStop(kListingWorker);
        return;
    }
    if (m_fillTimer->isActive()) {
        finishListing(true);
    }
}

void ModeWindow::finishListing(bool cancelled) {
    m_fillTimer->stop();
    const auto run = m_listingRun;
    engine::results::FolderListing shown;
    if (cancelled) {
        // Count what the list holds, not what was read.
        for (std::size_t i = 0; i < run->filled; ++i) {
            ++(run->listing.rows[i].isFolder ? shown.folders : shown.files);
        }
    } else {
        shown.folders = run->listing.folders;
        shown.files = run->listing.files;
    }
    m_resultsPage->showListed(
        QString::fromStdString(std::string(m_results->tree.name(run->folder))),
        QString::fromStdString(engine::results::CountsText(shown)));
    m_resultsPage->tree()->setEnabled(true);
    m_resultsPage->list()->setEnabled(true);
    m_listingWaitDialog->hide();
    if (!run->openError.empty()) {
        m_app.prompter().inform(run->openError);
    } else if (run->listing.unreadable > 0) {
        m_app.prompter().inform(std::to_string(run->listing.unreadable) +
                                " entries of this folder could not be read and are not "
                                "listed: " +
                                run->listing.firstReadError);
    }
    emit listingShown();
}

void ModeWindow::onRowOpened(int row) {
    if (row < 0 || row >= static_cast<int>(m_resultsPage->listModel()->rows().size())) {
        return;
    }
    const engine::results::ListRow& listed = m_resultsPage->listModel()->row(row);
    const QString type = QString::fromStdString(listed.typeText);
    if (type == "FOLDER" || type == "Folder") {
        m_resultsPage->selectFolder(listed.treeItem);
        return;
    }
    if (type.endsWith("file") || type.endsWith("FILE") || type.endsWith("File")) {
        openFile(listed);
    }
}

void ModeWindow::onCheckClicked(TreeItem item) {
    if (item == 0 || !m_results->present || m_app.workers().isRunning(kSaveWorker)) {
        return;
    }
    m_results->tree.toggleCheck(item);
    m_resultsPage->refreshChecks(m_results->tree, item);
}

void ModeWindow::save() {
    if (m_scanStartedCount < 1) {
        refuse(kSaveNotAvailable);
        return;
    }
    if (scanRunning()) {
        refuse(kSaveWhileScanning);
        return;
    }
    saveChosen();
}

void ModeWindow::saveChosen() {
    engine::results::SaveSelection selection;
    selection.folders = engine::results::CheckedFolders(m_results->tree);
    for (const engine::results::ListRow& row : m_resultsPage->selectedRows()) {
        if (!row.isFolder) {
            selection.files.push_back(row);
        } else if (row.treeItem != 0 &&
                   std::find(selection.folders.begin(), selection.folders.end(), row.treeItem) ==
                       selection.folders.end()) {
            // A selected folder row ("Save All" selects them too) is saved with its contents.
            selection.folders.push_back(row.treeItem);
        }
    }
    if (selection.folders.empty() && selection.files.empty()) {
        refuse(kNothingToSave);
        return;
    }
    if (!m_saveDialogs->readNotice(this)) {
        return;
    }
    const QString chosen = m_saveDialogs->chooseDestination(this);
    if (chosen.isEmpty()) {
        return;
    }
    const QFileInfo folder(chosen);
    const std::string destination = QDir::cleanPath(folder.absoluteFilePath()).toStdString();
    std::string why;
    if (m_saveDialogs->onSourceDevice(destination, m_results->search.devicePath, why)) {
        refuse(engine::results::kSameDriveText);
        return;
    }
    if (!folder.isDir() || !folder.isWritable()) {
        refuse(engine::results::kInvalidDestinationText);
        return;
    }

    auto run = std::make_shared<SaveRun>();
    run->destination = destination;
    SaveDialogs* dialogs = m_saveDialogs.get();
    const QPointer<QWidget> over(m_savingWindow);
    startSave(
        run, {},
        [this, selection, dialogs, over](SaveRun& job, ScanResults& results,
                                         engine::disk::SectorReader& reader, std::stop_token stop) {
            WorkerPrompter prompter(m_app.prompter(), this, stop);
            WorkerCollisionDialog dialog(*dialogs, over, this, stop);
            engine::results::FileSaver saver(reader, prompter, job.control, &dialog,
                                             job.progress.get());
            const auto locator = engine::results::MakeFileLocator(results.session, results.volume,
                                                                  reader, results.files);
            const engine::results::FolderLister lister = [&](TreeItem item) {
                job.listed.push_back(item);
                return engine::results::ListFolder(results.session, reader, results.tree,
                                                   results.files, item, stop);
            };
            engine::results::SaveSelectionTo(job.destination, selection, results.tree, lister,
                                             *locator, saver);
            job.summary = saver.summary();
        });
}

void ModeWindow::openFile(const engine::results::ListRow& row) {
    if (scanRunning()) {
        refuse(kSaveWhileScanning);
        return;
    }
    const engine::platform::PrivateTempFolder* folder = m_app.tempFolder();
    if (folder == nullptr) {
        m_app.prompter().inform("Couldn't open " + row.name +
                                ": the private temporary folder for its copy could not be made: " +
                                engine::platform::ErrorText(m_app.tempFolderError()));
        return;
    }
    auto run = std::make_shared<SaveRun>();
    run->opening = true;
    run->openName = row.name;
    run->destination = folder->path();
    int* counter = &m_app.viewCopyCounter();  // only the save worker touches it
    const QString wait =
        QString::fromStdString("Opening File : " + engine::disk::FormatSize(row.size)) +
        "\nThis may take a while, Please wait...";
    startSave(run, wait,
              [this, row, counter](SaveRun& job, ScanResults& results,
                                   engine::disk::SectorReader& reader, std::stop_token stop) {
                  WorkerPrompter prompter(m_app.prompter(), this, stop);
                  engine::results::FileSaver saver(reader, prompter, job.control, nullptr,
                                                   job.progress.get());
                  const auto locator = engine::results::MakeFileLocator(
                      results.session, results.volume, reader, results.files);
                  const engine::results::FileData located = locator->locate(row);
                  job.openedPath = engine::results::SaveForViewing(saver, job.destination, *counter,
                                                                   row.name, located);
                  job.summary = saver.summary();
              });
}

void ModeWindow::startSave(std::shared_ptr<SaveRun> run, const QString& waitText, SaveWork save) {
    m_saveRun = run;
    m_resultsPage->tree()->setEnabled(false);
    m_resultsPage->list()->setEnabled(false);
    m_savingWindow->follow(run->progress, waitText);
    ScanResults* results = m_results.get();
    const bool started = m_app.workers().start(
        kSaveWorker, [this, run, results, save = std::move(save)](std::stop_token stop) {
            // Stop (the button, closing the window, leaving) ends the save at its next piece.
            std::stop_callback stopping(stop, [&run] { run->control.stop = true; });
            engine::disk::ReadError error;
            auto reader = openReader(results->search.devicePath, &error, false);
            if (!reader) {
                run->openError = error.message;
                return;
            }
            save(*run, *results, *reader, std::move(stop));
        });
    if (!started) {
        run->openError = "Another save is still running.";
        finishSave();
    }
}

void ModeWindow::stopSave() {
    m_app.workers().requestStop(kSaveWorker);
}

void ModeWindow::finishSave() {
    const auto run = std::move(m_saveRun);
    if (!run) {
        return;
    }
    m_savingWindow->stopFollowing();
    m_savingWindow->hide();
    m_resultsPage->tree()->setEnabled(true);
    m_resultsPage->list()->setEnabled(true);
    m_lastSaveSummary = run->summary;
    if (m_app.quitting()) {
        return;
    }
    for (const TreeItem item : run->listed) {
        m_resultsPage->refreshChildren(m_results->tree, item);
    }
    if (!run->opening) {
        m_resultsPage->clearRowSelection();
    }
    if (!run->openError.empty()) {
        m_app.prompter().inform(run->openError);
    } else if (run->opening) {
        if (run->openedPath.empty()) {
            const auto& problems = run->summary.problems;
            m_app.prompter().inform("Couldn't open " + run->openName + ": " +
                                    (problems.empty() ? std::string("its copy was not written")
                                                      : problems.front().reason));
        } else if (!m_saveDialogs->openWithDesktop(QString::fromStdString(run->openedPath))) {
            m_app.prompter().inform("No program of the desktop would open " + run->openedPath +
                                    " (a copy of " + run->openName + ").");
        }
    } else {
        m_app.prompter().inform(SaveSummaryText(run->summary, run->destination));
    }
    emit saveFinished();
}

void ModeWindow::back() {
    if (scanRunning()) {
        refuse(kBackWhileScanning);
        return;
    }
    // A log that could not be read whole leaves what it held on show, with nothing started.
    if (m_scanStartedCount != 0 || m_page != Page::Drive) {
        backToDrivePage();
        return;
    }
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
    m_listingRun.reset();
    m_listedLast = 0;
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
    event->ignore();
    const WorkerSlots& workers = m_app.workers();
    // Not while a scan, a load or a save of files uses the results: the log would read them
    // while that worker writes listed names into them.
    if (m_scanStartedCount >= 1 && !m_logSaved && !workers.isRunning(kLogLoadWorker) &&
        !workers.isRunning(kScanWorker) && !workers.isRunning(kSaveWorker)) {
        static const std::string kButtons[] = {"Yes", "No"};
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
