// The results page of a mode window: listing the selected folder on the listing worker and
// filling the file list piece by piece, opening a row, checking a folder.

#include <algorithm>

#include <QTimer>
#include <QTreeWidget>

#include "app/application.h"
#include "app/file_list_model.h"
#include "app/listing_wait_dialog.h"
#include "app/mode_window.h"
#include "app/results_page.h"
#include "widgets/check_tree.h"
#include "widgets/file_list_view.h"

namespace app {
namespace {

using engine::results::TreeItem;

// Rows added to the file list between two paints: a folder of many thousand files fills
// without freezing the window.
constexpr std::size_t kRowsPerPiece = 400;

}  // namespace

// One folder listing: the worker fills `listing`, then the window's fill timer moves its rows
// into the list piece by piece.
struct ModeWindow::ListingRun {
    engine::results::TreeItem folder = 0;
    engine::results::FolderListing listing;
    std::string openError;
    bool superseded = false;
    bool shown = false;
    std::size_t filled = 0;
};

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

void ModeWindow::listingRead() {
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

}  // namespace app
