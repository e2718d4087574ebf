/*
 * Runs a mode window's two save commands on the save worker: saving the checked folders and
 * selected file rows to a chosen folder, and copying one file into the private temporary folder
 * for "Open". saveChosen and open each build a shared Run and a Work lambda. start hands both to
 * the kSaveWorker slot after it disables the tree and list and points the saving window at the
 * run's progress. The worker opens its own reader and fills the run, while Stop and Skip only set
 * the run's control flags. workerEnded runs on the window's thread afterwards: it takes the run,
 * re-enables the views, refreshes listed folders and shows the outcome.
 */
#include "app/mode_window_saving.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTreeWidget>
#include <algorithm>

#include "app/application.h"
#include "app/gui_questions.h"
#include "app/mode_window.h"
#include "app/mode_window_filter.h"
#include "app/results_page.h"
#include "app/save_dialogs.h"
#include "app/saving_window.h"
#include "app/scan_results.h"
#include "base/format_size.h"
#include "platform/read_only_file.h"
#include "session/save_selection.h"
#include "widgets/check_tree.h"
#include "widgets/file_list_view.h"

namespace app {
namespace {

using engine::results::TreeItem;

}  // namespace

// One save operation, or the copy made for "Open". The worker writes it; the window reads it
// once the worker has ended, and sets only the atomic flags of `control` meanwhile.
struct SaveRunner::Run {
    // Handed to FileSaver; the stop callback in start sets `stop` and skipFile sets `skip`.
    engine::session::SaveControl control;
    // Made with the run and shared with SavingWindow::follow, so the window keeps a handle on it
    // for as long as it follows.
    std::shared_ptr<SaveProgress> progress = std::make_shared<SaveProgress>();
    // For a save, the cleaned absolute folder the user chose; for "Open", the temporary folder's
    // path.
    std::string destination;
    // Selects the "Open" branch in workerEnded and keeps the row selection after the run.
    bool opening = false;
    std::string openName;
    // Left empty when the copy was not written; workerEnded then reports the first problem
    // instead.
    std::string openedPath;
    // The source could not be opened: nothing was tried.
    std::string openError;
    // Copied into m_lastSummary by workerEnded; for a save it feeds SaveSummaryText.
    engine::session::SaveSummary summary;
    // One row for every file the save attempted, for "Save Report...".
    std::vector<engine::session::ReportRow> reportRows;
    // Folders listed for the save: listing may have named their subfolders or marked them
    // deleted, which the tree shows afterwards.
    std::vector<TreeItem> listed;
};

// The saving window's Stop and Skip are wired here for the runner's whole life; the default
// SaveDialogs can be swapped through setDialogs.
SaveRunner::SaveRunner(Application& app, ScanResults& results, ResultsPage& page,
                       SavingWindow& savingWindow, QWidget& window, ReaderOpener openReader,
                       Refusal refuse, QObject* parent)
    : QObject(parent),
      m_app(app),
      m_results(results),
      m_page(page),
      m_savingWindow(savingWindow),
      m_window(window),
      m_openReader(std::move(openReader)),
      m_refuse(std::move(refuse)),
      m_dialogs(std::make_unique<SaveDialogs>()) {
    // stop only asks the worker slot to stop; the stop callback inside start turns that request
    // into control.stop.
    connect(&m_savingWindow, &SavingWindow::stopRequested, this, &SaveRunner::stop);
    connect(&m_savingWindow, &SavingWindow::skipRequested, this, &SaveRunner::skipFile);
}

// The owner stops the save worker before this goes: the worker writes into the run and asks
// through the dialogs.
SaveRunner::~SaveRunner() = default;

// Call only while no save runs: saveChosen gives the worker a raw pointer to the current dialogs.
void SaveRunner::setDialogs(std::unique_ptr<SaveDialogs> dialogs) {
    m_dialogs = std::move(dialogs);
}

// Any dialog the user cancels ends the command with no message; only an empty selection, the
// source device and a bad destination are refused aloud.
void SaveRunner::saveChosen() {
    engine::session::SaveSelection selection;
    // Checked folders come first; selected rows only add to them.
    selection.folders = engine::session::CheckedFolders(m_results.tree);
    for (const engine::results::ListRow& row : m_page.selectedRows()) {
        // Folder rows with treeItem 0 are dropped and checked folders are not added twice: checked
        // {4, 7} plus selected folder rows 7 and 9 gives {4, 7, 9}.
        if (!row.isFolder) {
            selection.files.push_back(row);
        } else if (row.treeItem != 0 &&
                   std::find(selection.folders.begin(), selection.folders.end(), row.treeItem) ==
                       selection.folders.end()) {
            // A selected folder row ("Save All" selects them too) is saved with its contents.
            selection.folders.push_back(row.treeItem);
        }
    }
    // Refused only when there is neither a folder nor a file row to save.
    if (selection.folders.empty() && selection.files.empty()) {
        m_refuse(kNothingToSave);
        return;
    }
    if (!m_dialogs->readNotice(&m_window)) {
        return;
    }
    // An empty string is how a cancelled folder choice comes back.
    const QString chosen = m_dialogs->chooseDestination(&m_window);
    if (chosen.isEmpty()) {
        return;
    }
    const QFileInfo folder(chosen);
    // One cleaned absolute form for both the device check and the run, so "out/../saves" becomes
    // the absolute path of "saves".
    const std::string destination = QDir::cleanPath(folder.absoluteFilePath()).toStdString();
    std::string why;
    // A destination on the searched device is refused; otherwise `why` may still hold a note,
    // which is shown before the save goes on.
    if (m_dialogs->onSourceDevice(destination, m_results.search.devicePath, why)) {
        m_refuse(engine::session::kSameDriveText);
        return;
    }
    if (!why.empty()) {
        m_app.prompter().inform(why);
    }
    // A missing or unwritable folder is refused only after the device check.
    if (!folder.isDir() || !folder.isWritable()) {
        m_refuse(engine::session::kInvalidDestinationText);
        return;
    }

    auto run = std::make_shared<Run>();
    run->destination = destination;
    // The worker uses this raw pointer, so these dialogs must outlive the run.
    SaveDialogs* dialogs = m_dialogs.get();
    // Held as a QPointer by value, which becomes null if the saving window is destroyed, rather
    // than as a raw reference.
    const QPointer<QWidget> over(&m_savingWindow);
    // Read here before the worker starts, because the lambda captures the value. It is true when
    // the user does not keep save times.
    const bool restoreTimes = !m_dialogs->keepSaveTimes();
    // An empty wait text leaves the saving window's gathering text in place.
    start(run, {},
          [this, selection, dialogs, over, restoreTimes](Run& job, ScanResults& results,
                                                         engine::disk::SectorReader& reader,
                                                         std::stop_token stop) {
              WorkerPrompter prompter(m_app.prompter(), this, stop);
              WorkerCollisionDialog dialog(*dialogs, over, this, stop);
              // The reporting observer writes into the run's progress and collects one row per
              // attempted file for the report.
              engine::session::ReportingSaveObserver reporting(job.destination, job.progress.get());
              engine::session::FileSaver saver(reader, prompter, job.control, &dialog, &reporting);
              saver.setRestoreTimes(restoreTimes);
              const auto locator = engine::session::MakeFileLocator(results.session, results.volume,
                                                                    reader, results.files);
              // Each folder is recorded in job.listed before it is listed, so workerEnded can
              // refresh it in the tree afterwards.
              const engine::session::FolderLister lister = [&](TreeItem item) {
                  job.listed.push_back(item);
                  return ListShownFolder(results, reader, item, stop);
              };
              engine::session::SaveSelectionTo(job.destination, selection, results.tree, lister,
                                               *locator, saver);
              // Taken only after SaveSelectionTo returns; the window reads them once the worker
              // has ended.
              job.summary = saver.summary();
              job.reportRows = reporting.takeRows();
          });
}

void SaveRunner::open(const engine::results::ListRow& row) {
    const engine::platform::PrivateTempFolder* folder = m_app.tempFolder();
    // Without the temporary folder no copy can be made: the error is told and no worker starts.
    if (folder == nullptr) {
        m_app.prompter().inform("Couldn't open " + row.name +
                                ": the private temporary folder for its copy could not be made: " +
                                engine::platform::ErrorText(m_app.tempFolderError()));
        return;
    }
    auto run = std::make_shared<Run>();
    run->opening = true;
    run->openName = row.name;
    run->destination = folder->path();
    int* counter = &m_app.viewCopyCounter();  // only the save worker touches it
    // Shown in place of the gathering text, with the row's size formatted by FormatSize.
    const QString wait =
        QString::fromStdString("Opening File : " + engine::base::FormatSize(row.size)) +
        "\nThis may take a while, Please wait...";
    start(run, wait,
          [this, row, counter](Run& job, ScanResults& results, engine::disk::SectorReader& reader,
                               std::stop_token stop) {
              WorkerPrompter prompter(m_app.prompter(), this, stop);
              // No collision dialog for a view copy; progress goes straight to the run.
              engine::session::FileSaver saver(reader, prompter, job.control, nullptr,
                                               job.progress.get());
              const auto locator = engine::session::MakeFileLocator(results.session, results.volume,
                                                                    reader, results.files);
              const engine::session::LocatedFile located = locator->locate(row);
              // The counter is passed by reference, and the returned path is empty when nothing
              // was written.
              job.openedPath = engine::session::SaveForViewing(saver, job.destination, *counter,
                                                               row.name, located);
              job.summary = saver.summary();
          });
}

void SaveRunner::start(std::shared_ptr<Run> run, const QString& waitText, Work save) {
    // m_run is set before the worker starts, so skipFile and workerEnded can find it. The tree and
    // list stay disabled until workerEnded.
    m_run = run;
    m_page.tree()->setEnabled(false);
    m_page.list()->setEnabled(false);
    m_savingWindow.follow(run->progress, waitText);
    ScanResults* results = &m_results;
    // The stop callback inside lasts as long as the worker body and turns any stop request into
    // control.stop.
    const bool started = m_app.workers().start(
        kSaveWorker, [this, run, results, save = std::move(save)](std::stop_token stop) {
            // Stop (the button, closing the window, leaving) ends the save at its next piece.
            std::stop_callback stopping(stop, [&run] { run->control.stop = true; });
            engine::disk::ReadError error;
            // The reader is opened on the worker from the search's device path; on failure its
            // message goes to openError and `save` is never called.
            auto reader = m_openReader(results->search.devicePath, &error);
            if (!reader) {
                run->openError = error.message;
                return;
            }
            save(*run, *results, *reader, std::move(stop));
        });
    // When the slot is busy, the outcome path runs at once, so the controls come back and the
    // message is shown.
    if (!started) {
        run->openError = "Another save is still running.";
        workerEnded();
    }
}

void SaveRunner::stop() {
    m_app.workers().requestStop(kSaveWorker);
}

void SaveRunner::skipFile() {
    // A Skip with no run in progress is ignored.
    if (m_run) {
        m_run->control.skip = true;
    }
}

void SaveRunner::workerEnded() {
    // Moving m_run out makes a second call do nothing. The views come back and the summary is kept
    // even while quitting, but nothing is shown then.
    const auto run = std::move(m_run);
    if (!run) {
        return;
    }
    m_savingWindow.stopFollowing();
    m_savingWindow.hide();
    m_page.tree()->setEnabled(true);
    m_page.list()->setEnabled(true);
    m_lastSummary = run->summary;
    if (m_app.quitting()) {
        return;
    }
    // Folders whose children the listing may have changed are redrawn from the tree.
    for (const TreeItem item : run->listed) {
        m_page.refreshChildren(m_results.tree, item);
    }
    if (!run->opening) {
        m_page.clearRowSelection();
    }
    // The order of checks matters: a source that failed to open is reported first, then the "Open"
    // outcome, then the save summary. The report is offered only when rows exist.
    if (!run->openError.empty()) {
        m_app.prompter().inform(run->openError);
    } else if (run->opening) {
        if (run->openedPath.empty()) {
            const auto& problems = run->summary.problems;
            m_app.prompter().inform("Couldn't open " + run->openName + ": " +
                                    (problems.empty() ? std::string("its copy was not written")
                                                      : problems.front().reason));
        } else if (!m_dialogs->openWithDesktop(QString::fromStdString(run->openedPath))) {
            m_app.prompter().inform("No program of the desktop would open " + run->openedPath +
                                    " (a copy of " + run->openName + ").");
        }
    } else if (run->reportRows.empty()) {
        m_app.prompter().inform(SaveSummaryText(run->summary, run->destination));
    } else if (m_app.prompter().offer(SaveSummaryText(run->summary, run->destination),
                                      kSaveReportButton)) {
        SaveReportAs(*m_dialogs, m_app.prompter(), &m_window, run->reportRows,
                     m_results.search.devicePath);
    }
    // Emitted for every ended run except while quitting.
    emit finished();
}

}  // namespace app
