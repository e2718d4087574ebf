// Saving from a mode window: "Save" over the checked folders and the selected files, and
// "Open", which copies one file into the private temporary folder for the desktop to open. Both
// run on the save worker behind the "Saving Files..." window.

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTreeWidget>

#include "app/application.h"
#include "app/gui_questions.h"
#include "app/mode_window.h"
#include "app/results_page.h"
#include "app/save_dialogs.h"
#include "app/saving_window.h"
#include "disk/format_size.h"
#include "platform/read_only_file.h"
#include "results/save_command.h"
#include "widgets/check_tree.h"
#include "widgets/file_list_view.h"

namespace app {
namespace {

using engine::results::TreeItem;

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

void ModeWindow::setSaveDialogs(std::unique_ptr<SaveDialogs> dialogs) {
    m_saveDialogs = std::move(dialogs);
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

void ModeWindow::skipSavedFile() {
    if (m_saveRun) {
        m_saveRun->control.skip = true;
    }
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

}  // namespace app
