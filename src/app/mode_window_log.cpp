// The recovery log of a mode window: "Save Log", "Load Log", the log given on the command line
// and the log offered when the window closes.

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <QStackedWidget>

#include "app/application.h"
#include "app/drive_page.h"
#include "app/gui_questions.h"
#include "app/mode_window.h"
#include "app/mode_window_listing.h"
#include "app/results_page.h"
#include "app/scan_page.h"
#include "platform/whole_files.h"
#include "widgets/check_tree.h"

namespace app {
namespace {

QString ChooseWithDialog(QWidget* parent, bool saving) {
    QFileDialog dialog(parent, saving ? "Save Log" : "Load Log");
    dialog.setNameFilter("ZOR Files (*.ZOR)");
    if (saving) {
        // QFileDialog asks before it lets an existing file be replaced.
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix("ZOR");
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().front();
}

}  // namespace

// What the log-load worker leaves for the window.
struct ModeWindow::LogLoadRun {
    std::string path;
    std::vector<engine::disk::PhysicalDisk> disks;  // a copy: Refresh Tree may rebuild the list
    std::vector<std::string> logicalDrives;         // their "device path|total sectors"
    std::string readError;                          // the file could not be read
    engine::session::LogLoadOutcome outcome;
    std::string problem;  // the results loaded, but listing them will not work (the $MFT's runs)
};

struct ModeWindow::LogSaveRun {
    bool saved = false;
    std::string why;
};

std::optional<LogDrive> LogDriveOf(const SearchParameters& search,
                                   const engine::drives::DriveState& drives, std::string& why) {
    LogDrive drive;
    using engine::disk::NodeKind;
    // A find of a logical drive's search is read through that drive, as the drive itself is.
    if ((search.nodeKind == NodeKind::Logical || search.nodeKind == NodeKind::Recognised) &&
        !search.throughDisk) {
        drive.logicalDevicePath = search.devicePath;
        return drive;
    }
    drive.disk = drives.disk(search.diskNumber);
    if (drive.disk == nullptr) {
        why = "disk " + std::to_string(search.diskNumber) + " is no longer listed";
        return std::nullopt;
    }
    drive.throughDisk = search.throughDisk;
    return drive;
}

std::optional<engine::session::RecoveryLogData> ModeWindow::describeLog(std::string& why) const {
    why = ModeName(m_mode) + " cannot save a recovery log";
    return std::nullopt;
}

QString ModeWindow::chooseLogFile(bool saving) {
    return m_chooseLogFile ? m_chooseLogFile(this, saving) : ChooseWithDialog(this, saving);
}

void ModeWindow::setLogButtonsEnabled(bool enabled) {
    for (QPushButton* b : {m_save, m_loadLog, m_saveLog}) {
        b->setEnabled(enabled);
    }
}

void ModeWindow::loadLog() {
    WorkerSlots& workers = m_app.workers();
    if (m_scanStartedCount != 0) {
        refuse(scanRunning() ? kLoadLogWhileScanning : kLoadLogNotNow);
        return;
    }
    if (workers.isRunning(kLogLoadWorker) || m_app.quitting()) {
        return;
    }
    AppState& state = m_app.state();
    std::string path = state.launchLogPath;
    const bool fromCommandLine = !path.empty();
    if (fromCommandLine) {
        // Taken over: Back or a later Load Log asks for a file again.
        state.launchLogPath.clear();
        emit logTakenOver();
    } else {
        path = QFile::encodeName(chooseLogFile(false)).toStdString();
        if (path.empty()) {
            return;
        }
    }

    auto run = std::make_shared<LogLoadRun>();
    run->path = path;
    run->disks = state.drives.disks;
    run->logicalDrives = state.drives.logicalDescriptors;
    m_logLoad = run;
    m_logSaved = false;
    m_results->clear();
    m_resultsPage->clear();
    m_listing->forgetListedFolder();
    setLogButtonsEnabled(false);
    m_back->setEnabled(false);
    m_next->setEnabled(false);
    m_pages->setCurrentWidget(m_scanArea);
    m_page = Page::Scan;
    m_scanPage->beginTreeLoad(kTreeLoadText);
    m_resultsPage->tree()->setEnabled(false);

    ScanResults* results = m_results.get();
    ScanPage* page = m_scanPage;
    const auto windowMode = static_cast<std::uint32_t>(m_mode);
    workers.start(kLogLoadWorker, [this, run, results, page, windowMode](std::stop_token stop) {
        std::vector<std::byte> bytes;
        if (!engine::platform::ReadWholeFile(run->path, bytes, run->readError)) {
            return;
        }
        ScanPageObserver observer(page);
        engine::session::LogLoadRequest request;
        request.windowMode = windowMode;
        request.disks = run->disks;
        request.logicalDrives = run->logicalDrives;
        // The replacement and mode questions open on the GUI thread; leaving the program
        // stops this worker without waiting for an answer.
        WorkerPrompter prompter(m_app.prompter(), this, stop);
        request.prompter = &prompter;
        request.observer = &observer;
        request.openDevice = [this](const std::string& device, engine::disk::ReadError* error) {
            return openReader(device, error, false);
        };
        run->outcome =
            engine::session::LoadRecoveryLog(bytes, request, results->tree, results->files);
        if (run->outcome.end != engine::session::LogLoadEnd::Loaded) {
            return;
        }
        engine::disk::ReadError error;
        auto reader = openReader(run->outcome.devicePath, &error, false);
        if (!reader) {
            run->problem = error.message;
            return;
        }
        results->session = engine::session::SessionOfLoadedLog(run->outcome, *reader, run->problem,
                                                               &results->files);
    });
}

void ModeWindow::finishLogLoad() {
    const auto run = m_logLoad;
    m_logLoad.reset();
    if (!run) {
        return;
    }
    setLogButtonsEnabled(true);
    m_scanPage->hideProgress();
    m_resultsPage->tree()->setEnabled(true);
    if (m_app.quitting()) {
        return;
    }
    using engine::session::LogLoadEnd;
    const engine::session::LogLoadOutcome& outcome = run->outcome;
    if (run->readError.empty() && outcome.end == LogLoadEnd::Loaded) {
        showLoadedLog(*run);
        return;
    }
    std::string text;
    if (!run->readError.empty()) {
        text = run->readError + "\n\n" + std::string(engine::session::kInvalidLogText);
    } else if (outcome.end == LogLoadEnd::SwitchMode) {
        // The other mode's window takes the log over, as if it had been given on the command
        // line; this one closes without going back to the launcher.
        const Mode other = m_mode == Mode::BasicSearch ? Mode::DeepSearch : Mode::BasicSearch;
        backToDrivePage();
        emit logLoadEnded();
        m_app.state().launchLogPath = run->path;
        m_closingToLauncher = true;
        close();
        emit switchRequested(other);
        return;
    } else if (outcome.end == LogLoadEnd::MediaMoved && !outcome.reason.empty()) {
        text = outcome.message + "\n\n(" + outcome.reason + ")";
    } else {
        text = outcome.message;
    }
    if (!text.empty()) {
        m_app.prompter().inform(text);
    }
    if (run->readError.empty() && outcome.end == LogLoadEnd::Invalid &&
        m_results->tree.itemCount() > 0) {
        // What was read before the damage stays on show; it cannot be listed or saved, and
        // Back leads to the drive page.
        m_resultsPage->showTree(m_results->tree);
        m_page = Page::Results;
        m_back->setEnabled(true);
        m_next->setEnabled(false);
    } else {
        backToDrivePage();
    }
    emit logLoadEnded();
}

void ModeWindow::showLoadedLog(LogLoadRun& run) {
    const engine::session::LogLoadOutcome& outcome = run.outcome;
    const engine::session::RecoveryLogData& logged = outcome.data;
    ScanResults& results = *m_results;
    SearchParameters& search = results.search;
    search.startSector = logged.rangeStart;
    search.endSector = logged.rangeEnd;
    search.baseSector = logged.baseSector;
    search.driveEndSector = logged.driveEndSector;
    search.fileSystem = logged.fileSystem;
    search.modeName = logged.modeName;
    search.devicePath = outcome.devicePath;
    search.diskNumber = outcome.diskNumber;
    search.nodeKind = engine::disk::NodeKindFromText(logged.nodeKind);
    search.loggedNodeKind = logged.nodeKind;
    // Saved again, a logical drive's log (or that of a find on one) keeps its binding.
    using engine::disk::NodeKind;
    search.throughDisk =
        (search.nodeKind == NodeKind::Logical || search.nodeKind == NodeKind::Recognised) &&
        logged.binding.physical;
    // Saved again, the log keeps the partition list it was loaded with.
    for (const auto& row : logged.partitionList) {
        engine::partition::PartitionParams partition;
        partition.startSector = ParseSectorNumber(QString::fromStdString(row[2])).value_or(0);
        partition.endSector = ParseSectorNumber(QString::fromStdString(row[3])).value_or(0);
        search.partitions.push_back(partition);
    }
    m_app.state().search = search;
    results.volume = outcome.params;
    // A scan whose boot sector gave no geometry logs none as the one it computed.
    results.volumeComputed = logged.savedVolume != engine::session::LogVolumeParams{};
    results.tree.ensureRoot();
    results.present = true;

    m_scanStartedCount = 10;
    m_resultsPage->showTree(results.tree);
    m_page = Page::Results;
    m_app.prompter().inform(outcome.message);
    if (!run.problem.empty()) {
        m_app.prompter().inform(run.problem);
    }
    m_back->setEnabled(true);
    m_next->setEnabled(false);
    emit logLoadEnded();
    m_resultsPage->selectFolder(results.tree.root());
}

void ModeWindow::saveLog() {
    if (m_scanStartedCount <= 0) {
        refuse(kSaveLogNotAvailable);
        return;
    }
    if (scanRunning()) {
        refuse(kSaveLogWhileScanning);
        return;
    }
    WorkerSlots& workers = m_app.workers();
    if (workers.isRunning(kLogSaveWorker) || workers.isRunning(kLogLoadWorker)) {
        return;
    }
    const std::string path = QFile::encodeName(chooseLogFile(true)).toStdString();
    if (path.empty()) {
        return;
    }
    std::string why;
    auto fields = describeLog(why);
    if (!fields) {
        m_app.prompter().inform("The Recovery scanning Log could not be saved: " + why);
        return;
    }
    auto run = std::make_shared<LogSaveRun>();
    m_logSaveRun = run;
    // The busy window keeps the window disabled, so nothing changes the results meanwhile.
    m_app.showBusyWindow(this, true);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const ScanResults* results = m_results.get();
    workers.start(kLogSaveWorker,
                  [run, results, path, fields = std::move(*fields)](std::stop_token) {
                      run->saved = engine::session::WriteRecoveryLog(path, fields, results->tree,
                                                                     results->files, run->why);
                  });
}

void ModeWindow::finishLogSave() {
    const auto run = m_logSaveRun;
    m_logSaveRun.reset();
    if (!run) {
        return;
    }
    QApplication::restoreOverrideCursor();
    m_app.hideBusyWindow(this);
    if (m_app.quitting()) {
        return;
    }
    // Only a log that is in place counts as saved; a failed write left any earlier file as
    // it was and says why.
    m_logSaved = run->saved;
    m_app.prompter().inform(run->saved
                                ? std::string(engine::session::kLogSavedText)
                                : "The Recovery scanning Log could not be saved: " + run->why);
    emit logSaveEnded(run->saved);
}

void ModeWindow::writeLogBeforeClosing() {
    if (m_app.workers().isRunning(kLogSaveWorker)) {
        return;  // a write is under way already
    }
    const std::string path = QFile::encodeName(chooseLogFile(true)).toStdString();
    if (path.empty()) {
        return;
    }
    // A folder listing still running writes names and sizes into the results: it ends first.
    m_app.workers().stopAndWait(kListingWorker);
    std::string why;
    auto fields = describeLog(why);
    bool saved = false;
    if (fields) {
        m_app.showBusyWindow(this, true);
        saved = engine::session::WriteRecoveryLog(path, *fields, m_results->tree, m_results->files,
                                                  why);
        m_app.hideBusyWindow(this);
    }
    m_logSaved = saved;
    m_app.prompter().inform(saved ? std::string(engine::session::kLogSavedText)
                                  : "The Recovery scanning Log could not be saved: " + why);
    emit logSaveEnded(saved);
}

}  // namespace app
