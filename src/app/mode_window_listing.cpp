#include "app/mode_window_listing.h"

#include <QTimer>
#include <QTreeWidget>
#include <algorithm>

#include "app/application.h"
#include "app/listing_wait_dialog.h"
#include "app/mode_window.h"
#include "app/mode_window_filter.h"
#include "app/results_page.h"
#include "app/scan_results.h"
#include "results/folder_list.h"
#include "widgets/check_tree.h"
#include "widgets/file_list_view.h"

namespace app {
namespace {

// Rows added to the file list between two paints: a folder of many thousand files fills
// without freezing the window.
constexpr std::size_t kRowsPerPiece = 400;

}  // namespace

// One folder listing: the worker fills `listing`, then the fill timer moves its rows into the
// list piece by piece.
struct FileListFiller::Run {
    engine::results::TreeItem folder = 0;
    engine::results::FolderListing listing;
    std::string openError;
    bool superseded = false;
    bool shown = false;
    std::size_t filled = 0;
};

FileListFiller::FileListFiller(Application& app, ScanResults& results, ResultsPage& page,
                               ListingWaitDialog& waitDialog, ReaderOpener openReader,
                               QObject* parent)
    : QObject(parent),
      m_app(app),
      m_results(results),
      m_page(page),
      m_waitDialog(waitDialog),
      m_openReader(std::move(openReader)),
      m_fillTimer(new QTimer(this)) {
    m_fillTimer->setInterval(0);
    connect(m_fillTimer, &QTimer::timeout, this, &FileListFiller::fillSomeRows);
}

// The owner stops the listing worker before this goes: the worker writes into the run.
FileListFiller::~FileListFiller() = default;

bool FileListFiller::busy() const {
    return m_app.workers().isRunning(kListingWorker) || m_fillTimer->isActive();
}

void FileListFiller::reset() {
    m_run.reset();
    m_listedLast = 0;
}

void FileListFiller::list(engine::results::TreeItem item) {
    if (item == m_listedLast && item == m_results.tree.root()) {
        return;
    }
    m_listedLast = item;
    WorkerSlots& workers = m_app.workers();
    if (m_run) {
        m_run->superseded = true;
    }
    m_fillTimer->stop();
    // A listing under way is asked to stop and waited for: it writes into the results, and
    // its stop token is its own, so the next listing starts unstopped.
    workers.stopAndWait(kListingWorker);

    auto run = std::make_shared<Run>();
    run->folder = item;
    m_run = run;
    m_page.startListing();
    m_page.tree()->setEnabled(false);
    m_page.list()->setEnabled(false);
    m_waitDialog.showOverParent();

    ScanResults* results = &m_results;
    workers.start(kListingWorker, [this, run, results](std::stop_token stop) {
        engine::disk::ReadError error;
        auto reader = m_openReader(results->search.devicePath, &error);
        if (!reader) {
            run->openError = error.message;
            return;
        }
        run->listing = ListShownFolder(*results, *reader, run->folder, std::move(stop));
    });
}

void FileListFiller::workerEnded() {
    const auto run = m_run;
    if (!run || run->superseded || run->shown) {
        return;
    }
    run->shown = true;
    // Listing may have named the subfolders or marked them deleted.
    m_page.refreshChildren(m_results.tree, run->folder);
    if (!m_app.quitting()) {
        m_fillTimer->start();
    }
}

void FileListFiller::fillSomeRows() {
    const auto run = m_run;
    if (!run) {
        m_fillTimer->stop();
        return;
    }
    const auto& rows = run->listing.rows;
    const std::size_t last = std::min(rows.size(), run->filled + kRowsPerPiece);
    m_page.appendRows(rows, run->filled, last);
    run->filled = last;
    if (last == rows.size()) {
        finish(false);
    }
}

void FileListFiller::cancel() {
    if (m_app.workers().isRunning(kListingWorker)) {
        // The listing ends at its next file; what it listed is shown.
        m_app.workers().requestStop(kListingWorker);
        return;
    }
    if (m_fillTimer->isActive()) {
        finish(true);
    }
}

void FileListFiller::finish(bool cancelled) {
    m_fillTimer->stop();
    const auto run = m_run;
    engine::results::FolderListing shownCounts;
    if (cancelled) {
        // Count what the list holds, not what was read.
        for (std::size_t i = 0; i < run->filled; ++i) {
            ++(run->listing.rows[i].isFolder ? shownCounts.folders : shownCounts.files);
        }
    } else {
        shownCounts.folders = run->listing.folders;
        shownCounts.files = run->listing.files;
    }
    m_page.showListed(QString::fromStdString(std::string(m_results.tree.name(run->folder))),
                      QString::fromStdString(engine::results::CountsText(shownCounts)));
    m_page.tree()->setEnabled(true);
    m_page.list()->setEnabled(true);
    m_waitDialog.hide();
    if (!run->openError.empty()) {
        m_app.prompter().inform(run->openError);
    } else if (run->listing.unreadable > 0) {
        m_app.prompter().inform(std::to_string(run->listing.unreadable) +
                                " entries of this folder could not be read and are not "
                                "listed: " +
                                run->listing.firstReadError);
    }
    emit shown();
}

}  // namespace app
