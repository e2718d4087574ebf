/*
 * Filters the results page. apply reads the filter bar, saves the tree's check states the first
 * time, and starts a worker that lists every folder to count matches, with progress and Stop on
 * the scan page. workerEnded turns the finished run into the shared applied filter, narrows the
 * tree and writes the status; after that, ListShownFolder narrows each folder listing through that
 * filter. clear drops the filter and puts back the saved checks, and checkAllMatches checks the
 * highest folders whose narrowed contents are matches. The Run object is shared between the window
 * and the worker, and the window must call workerEnded once the worker has stopped.
 */
#include "app/mode_window_filter.h"

#include <QPushButton>

#include "app/application.h"
#include "app/filter_bar.h"
#include "app/results_page.h"
#include "app/scan_page.h"
#include "app/scan_results.h"
#include "results/result_filter.h"
#include "session/search_session.h"
#include "widgets/check_tree.h"
#include "widgets/file_list_view.h"

namespace app {
namespace {

using engine::results::CheckState;
using engine::results::TreeItem;

constexpr const char* kCountingText = "Listing every folder to filter the results, Please wait...";

}  // namespace

engine::results::FolderListing ListShownFolder(ScanResults& results,
                                               engine::disk::SectorReader& reader, TreeItem item,
                                               std::stop_token stop) {
    engine::results::FolderListing listing = engine::session::ListFolder(
        results.session, reader, results.tree, results.files, item, std::move(stop));
    // The local shared_ptr copy keeps this filter alive for the whole listing, even if clear or a
    // new Apply replaces results.filter meanwhile.
    const std::shared_ptr<const AppliedFilter> applied = results.filter;
    if (!applied) {
        return listing;
    }
    return engine::results::NarrowListing(std::move(listing), results.tree, item, applied->counts,
                                          applied->filter, applied->times);
}

// One count of matches: the worker fills `counts`; the window reads it once the worker ended.
struct FilterRunner::Run {
    engine::results::ResultFilter filter;
    // apply always overwrites this by file system, so the default is never the value actually
    // used.
    engine::results::FolderTimes times = engine::results::FolderTimes::FileTime;
    engine::results::FilterCounts counts;
    std::string openError;
};

FilterRunner::FilterRunner(Application& app, ScanResults& results, ResultsPage& page,
                           ScanPage& scanPage, ReaderOpener openReader, QObject* parent)
    : QObject(parent),
      m_app(app),
      m_results(results),
      m_page(page),
      m_scanPage(scanPage),
      m_openReader(std::move(openReader)) {}

// The owner stops the filter worker before this goes: the worker writes into the run.
FilterRunner::~FilterRunner() = default;

// Busy follows the worker slot, not m_run: m_run stays set after the worker ends until workerEnded
// takes it.
bool FilterRunner::busy() const {
    return m_app.workers().isRunning(kFilterWorker);
}

// The tree, list and bar are disabled while the worker reads the tree, so the user cannot change
// checks or selection under it.
void FilterRunner::setBusy(bool busy) {
    m_page.tree()->setEnabled(!busy);
    m_page.list()->setEnabled(!busy);
    m_page.filterBar()->setEnabled(!busy);
}

void FilterRunner::apply() {
    FilterBar& bar = *m_page.filterBar();
    QString error;
    const auto filter = bar.filter(error);
    if (!filter) {
        bar.setStatus(error, true);
        m_app.prompter().inform(error.toStdString());
        return;
    }
    if (!filter->active()) {
        clear();
        return;
    }
    // The snapshot is taken only while no filter is applied, so a second Apply over a filtered
    // tree keeps the checks from before the first. Items count from 1, so slot 0 is unused: 5
    // items give 6 entries.
    if (!m_results.filter) {
        const engine::results::ResultsTree& tree = m_results.tree;
        m_checksBefore.assign(tree.itemCount() + 1, CheckState::Unchecked);
        for (TreeItem item = 1; item <= tree.itemCount(); ++item) {
            m_checksBefore[item] = tree.checkState(item);
        }
    }
    auto run = std::make_shared<Run>();
    run->filter = *filter;
    // NTFS folders are compared by file time; every other file system uses DOS times.
    run->times = m_results.session.fileSystem == engine::partition::FileSystem::Ntfs
                     ? engine::results::FolderTimes::FileTime
                     : engine::results::FolderTimes::Dos;
    // m_run is set before the worker starts, so workerEnded, called directly or on the worker's
    // end, finds this run.
    m_run = run;
    setBusy(true);
    bar.setStatus("Counting the matches...");
    m_scanPage.beginTreeLoad(kCountingText);
    m_scanPage.stopButton()->show();
    m_scanPage.stopButton()->setEnabled(true);

    // These raw pointers stay valid only because the owner stops this worker before the window's
    // results and pages go.
    ScanResults* results = &m_results;
    ScanPage* scanPage = &m_scanPage;
    const bool started =
        m_app.workers().start(kFilterWorker, [this, run, results, scanPage](std::stop_token stop) {
            engine::disk::ReadError openError;
            // The worker opens its own reader, and a failure is left in the run for workerEnded to
            // report.
            auto reader = m_openReader(results->search.devicePath, &openError);
            if (!reader) {
                run->openError = openError.message;
                return;
            }
            // Each folder is listed whole: Stop is obeyed between folders.
            const engine::results::FolderLister lister = [&](TreeItem item) {
                return engine::session::ListFolder(results->session, *reader, results->tree,
                                                   results->files, item);
            };
            ScanPageObserver observer(scanPage);
            run->counts = engine::results::CountMatches(results->tree, lister, run->filter,
                                                        run->times, &observer, std::move(stop));
        });
    // A refused start is reported through the usual end path, which also undoes the busy state set
    // above.
    if (!started) {
        run->openError = "Another count of matches is still running.";
        workerEnded();
    }
}

bool FilterRunner::stop() {
    if (!busy()) {
        return false;
    }
    m_app.workers().requestStop(kFilterWorker);
    // The button is disabled so a stop already asked for is not asked again.
    m_scanPage.stopButton()->setEnabled(false);
    return true;
}

void FilterRunner::workerEnded() {
    // Moving m_run out makes a second call, or a call after a failed start, a no-op.
    const auto run = std::move(m_run);
    if (!run) {
        return;
    }
    m_scanPage.hideProgress();
    setBusy(false);
    // When the program is quitting, the busy state is still undone, but nothing is shown or
    // prompted.
    if (m_app.quitting()) {
        return;
    }
    FilterBar& bar = *m_page.filterBar();
    if (!run->openError.empty()) {
        bar.setStatus(QString::fromStdString(run->openError), true);
        m_app.prompter().inform(run->openError);
        return;
    }
    // A new AppliedFilter object replaces the old one rather than changing it, so listings that
    // still hold the old pointer are unaffected.
    auto applied = std::make_shared<AppliedFilter>();
    applied->filter = std::move(run->filter);
    applied->counts = std::move(run->counts);
    applied->times = run->times;
    m_results.filter = applied;
    const engine::results::FilterCounts& counts = applied->counts;
    // Listing named folders and marked them deleted: the tree shows that too.
    m_page.showFiltered(m_results.tree, counts);
    const std::uint64_t matches = counts.matchesBelow(m_results.tree.root());
    // With 1 match this reads "1 matching file."; with 3 it reads "3 matching files.".
    QString status = QString("%1 matching file%2.").arg(matches).arg(matches == 1 ? "" : "s");
    if (counts.stopped) {
        status = QString("The count was stopped after %1 of %2 folders: only those were filtered. ")
                     .arg(counts.foldersListed)
                     .arg(counts.foldersTotal) +
                 status;
    }
    if (counts.unreadable > 0) {
        status += QString(" %1 entries could not be read (%2).")
                      .arg(counts.unreadable)
                      .arg(QString::fromStdString(counts.firstReadError));
    }
    // A stopped count shows its status as an error.
    bar.setStatus(status, counts.stopped);
    bar.clearButton()->setEnabled(true);
    bar.checkAllButton()->setEnabled(matches > 0);
    emit shown();
}

void FilterRunner::clear() {
    FilterBar& bar = *m_page.filterBar();
    // The buttons and status are reset even when no filter is applied, which is the path apply
    // takes for an empty filter.
    bar.clearButton()->setEnabled(false);
    bar.checkAllButton()->setEnabled(false);
    bar.setStatus({});
    if (!m_results.filter) {
        return;
    }
    m_results.filter.reset();
    engine::results::ResultsTree& tree = m_results.tree;
    const TreeItem root = tree.root();
    // A checked or unchecked folder holds that state all through: setting the topmost ones
    // brings back every check the user had.
    if (root != 0 && m_checksBefore.size() == tree.itemCount() + 1) {
        const auto before = [&](TreeItem item) { return m_checksBefore[item]; };
        if (before(root) == CheckState::PartlyChecked) {
            tree.setCheck(root, CheckState::Unchecked);
        }
        for (TreeItem item = root; item <= tree.itemCount(); ++item) {
            const TreeItem parent = tree.parent(item);
            if (before(item) != CheckState::PartlyChecked &&
                (item == root || before(parent) == CheckState::PartlyChecked)) {
                tree.setCheck(item, before(item));
            }
        }
    }
    m_checksBefore.clear();
    m_page.showUnfiltered(tree);
    emit cleared();
}

void FilterRunner::checkAllMatches() {
    const std::shared_ptr<const AppliedFilter> applied = m_results.filter;
    engine::results::ResultsTree& tree = m_results.tree;
    const TreeItem root = tree.root();
    if (!applied || root == 0) {
        return;
    }
    const engine::results::FilterCounts& counts = applied->counts;
    // Unchecking the root first clears every check, so only the folders chosen below end up
    // checked.
    tree.setCheck(root, CheckState::Unchecked);
    // A folder is checked when its narrowed contents are all matches or lead to them (no
    // subfolder without one), or when files of its own match; else the search goes into its
    // subfolders. The save lists through the filter, so a checked folder writes its matches
    // only.
    std::vector<TreeItem> pending{root};
    while (!pending.empty()) {
        const TreeItem at = pending.back();
        pending.pop_back();
        std::uint64_t below = 0;
        bool everyChildMatches = true;
        std::vector<TreeItem> matching;
        // A child with no matches that the filter still shows means this folder holds something
        // other than matches.
        for (TreeItem c = tree.firstChild(at); c != 0; c = tree.nextSibling(c)) {
            const std::uint64_t n = counts.matchesBelow(c);
            below += n;
            if (n > 0) {
                matching.push_back(c);
            } else if (counts.shows(tree, c)) {
                everyChildMatches = false;
            }
        }
        // The folder's own files match when its total exceeds its children's sum: with 7 below it
        // and 5 in its children, 2 are its own, and the folder is checked.
        const bool ownMatches = counts.matchesBelow(at) > below;
        if (everyChildMatches || ownMatches) {
            tree.setCheck(at, CheckState::Checked);
            continue;
        }
        // Children are pushed in reverse so they are popped first-child first.
        pending.insert(pending.end(), matching.rbegin(), matching.rend());
    }
    // The page is refreshed once after all setCheck calls, not once per folder.
    m_page.refreshChecks(tree, root);
}

}  // namespace app
