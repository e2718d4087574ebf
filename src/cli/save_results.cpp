/*
 * Connects a finished search to the command line: it either prints the results or saves one folder
 * of them into a destination folder. SaveOrPrintResults builds a lister that reads each folder of
 * the tree on demand. When a filter or a --path pattern is active, it wraps that lister so it
 * yields only matches, then hands it to PrintResults or SaveResults. SaveResults finds the folder
 * by its listed path and sets up a FileSaver with a terminal prompter, a collision dialog and a
 * progress observer. Reports, when asked for, are recorded through a wrapping observer. After the
 * save it prints a summary on stdout and writes the reports. CheckDestination is meant to run
 * before the scan and replaces the destination with its normalised form.
 */
#include "cli/save_results.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>

#include "base/format_size.h"
#include "cli/destination.h"
#include "cli/results_listing.h"
#include "cli/terminal_text.h"
#include "platform/output_files.h"
#include "session/file_saver.h"
#include "session/save_report.h"

namespace cli {
namespace {

namespace results = engine::results;
namespace session = engine::session;

// Shows questions on the terminal and reads the answer from standard input; messages go to
// standard error. End of input answers "Cancel".
class TerminalPrompter final : public engine::Prompter {
public:
    // The leading newline moves the message off any progress line that SaveProgress left open,
    // since that line ends in a carriage return rather than a newline.
    void inform(std::string_view text) override {
        std::cerr << "\nvelantrix: " << PrintableLines(text) << '\n';
    }
    std::size_t ask(std::string_view text, std::span<const std::string> buttons) override {
        // The answer for end of input is the last button, or the last one named "Cancel" because
        // the loop does not stop at the first match. With buttons {Overwrite, Cancel, Skip} the
        // answer is index 1.
        std::size_t cancel = buttons.size() - 1;
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            if (buttons[i] == "Cancel") {
                cancel = i;
            }
        }
        // Anything other than a listed number shows the question again. There is no limit on
        // retries.
        while (true) {
            std::cerr << '\n' << PrintableLines(text) << '\n';
            for (std::size_t i = 0; i < buttons.size(); ++i) {
                std::cerr << "  " << i + 1 << ") " << buttons[i] << '\n';
            }
            std::cerr << "Answer [1-" << buttons.size() << "]: " << std::flush;
            std::string line;
            if (!std::getline(std::cin, line)) {
                return cancel;
            }
            try {
                // Buttons are numbered from 1, so typing "2" returns index 1. stoul throws on text
                // with no number or on overflow, and that input is re-asked. Leading spaces and
                // trailing characters after the digits are accepted, so "2x" counts as 2.
                const unsigned long n = std::stoul(line);
                if (n >= 1 && n <= buttons.size()) {
                    return n - 1;
                }
            } catch (const std::exception&) {
            }
        }
    }
};

// Shows the save counts on a terminal by rewriting one stderr line with "\r". Updates are
// throttled so the terminal is not flooded on large saves.
class SaveProgress final : public session::SaveObserver {
public:
    explicit SaveProgress(bool terminal) : m_terminal(terminal) {}
    ~SaveProgress() override { endLine(); }

    // The gathering notice is printed at most once, and only on a terminal. Turning gathering off
    // prints nothing.
    void gathering(bool on) override {
        if (on && !m_gatheringShown && m_terminal) {
            std::cerr << session::kGatheringText << '\n';
            m_gatheringShown = true;
        }
    }
    void counts(std::uint64_t filesDone, std::uint64_t filesTotal, std::uint64_t foldersDone,
                std::uint64_t foldersTotal) override {
        const auto now = std::chrono::steady_clock::now();
        // The final count, with both totals reached, bypasses the 200 ms throttle so the line
        // always ends on the true totals.
        const bool last = filesDone == filesTotal && foldersDone == foldersTotal;
        if (!m_terminal || (!last && now - m_shown < std::chrono::milliseconds(200))) {
            return;
        }
        m_shown = now;
        std::cerr << "\rTotal Files Recovered : " << filesDone << " / " << filesTotal
                  << "   Total Folders Recovered : " << foldersDone << " / " << foldersTotal
                  << std::flush;
        // The line is left without a newline. endLine, which the destructor also calls, closes it
        // before other output.
        m_open = true;
    }
    void endLine() {
        if (m_open) {
            std::cerr << '\n';
            m_open = false;
        }
    }

private:
    bool m_terminal;
    bool m_open = false;
    bool m_gatheringShown = false;
    std::chrono::steady_clock::time_point m_shown{};
};

// The folder of the results named by "Root/a/b" as listed (a "/" inside a name written as
// "\/"); 0 when there is none.
results::TreeItem FindFolder(const results::ResultsTree& tree, const std::string& path) {
    // Names are decoded from the listed form, so "Root/a\/b" gives {"Root", "a/b"}. Empty segments
    // are dropped, so "Root//a" finds the same folder as "Root/a".
    const std::vector<std::string> names = ListedPathNames(path);
    if (names.empty() || names.front() != results::kRootName) {
        return 0;
    }
    results::TreeItem item = tree.root();
    // Each level takes the first child whose name matches exactly. A missing name leaves item at
    // 0, which ends the loop and is returned.
    for (std::size_t i = 1; i < names.size() && item != 0; ++i) {
        results::TreeItem child = tree.firstChild(item);
        while (child != 0 && tree.name(child) != names[i]) {
            child = tree.nextSibling(child);
        }
        item = child;
    }
    return item;
}

}  // namespace

std::string CheckDestination(SaveOptions& options, const std::string& devicePath) {
    std::error_code ec;
    // Normalising comes first so that both the same-device test and the later checks see the path
    // that will be used.
    const std::string destination = NormaliseDestination(options.destination, ec);
    std::string why;
    if (engine::platform::DestinationOnSourceDevice(destination, devicePath, why)) {
        return std::string(session::kSameDriveText) + " (" + why + ")";
    }
    // `why` may carry a note even when the destination is on another device. It is shown as a
    // warning and does not refuse the destination.
    if (!why.empty()) {
        std::cerr << "velantrix: " << Printable(why) << '\n';
    }
    int errnum = 0;
    // The destination is refused if normalising failed, if it is not a folder and cannot be
    // created, or if it is still not a folder after creating it.
    if (ec ||
        (!engine::platform::IsFolder(destination) &&
         !engine::platform::MakeDirectories(destination, errnum)) ||
        !engine::platform::IsFolder(destination)) {
        return std::string(session::kInvalidDestinationText) + " (" + destination + ")";
    }
    // Refused now rather than once per file after the search.
    if (!engine::platform::CanCreateFilesIn(destination, errnum)) {
        return std::string(session::kInvalidDestinationText) + " (" + destination +
               ": no file can be created there: " + engine::platform::ErrorText(errnum) + ")";
    }
    // On success the caller's options hold the normalised path, and SaveResults later writes below
    // that path.
    options.destination = destination;
    return {};
}

int SaveResults(const SaveOptions& options, const results::ResultsTree& tree,
                const session::FolderLister& lister, session::FileLocator& locator) {
    const results::TreeItem folder = FindFolder(tree, options.folder);
    if (folder == 0) {
        std::cerr << "velantrix: the results hold no folder " << Printable(options.folder) << '\n';
        return 2;
    }
    // Asking needs both a terminal on stdin for answers and one on stderr for the questions.
    // Without both, the default collision answer is rename.
    const bool terminal = isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1;
    std::string answer = options.onCollision;
    if (answer.empty()) {
        answer = terminal ? "ask" : "rename";
    }
    TerminalPrompter prompter;
    session::PrompterCollisionDialog dialog(prompter);
    session::SaveControl control;
    // Progress depends only on stderr, so it still shows when stdin is redirected.
    SaveProgress progress(isatty(STDERR_FILENO) == 1);
    const session::ReportTargets reports{options.reportCsv, options.reportDfxml};
    session::ReportingSaveObserver reporting(options.destination, &progress);
    // With reports requested, the reporting observer records a row per file and forwards to the
    // progress observer. Otherwise the saver talks to the progress observer directly.
    session::SaveObserver* observer = reports.any() ? &reporting : nullptr;
    session::FileSaver saver(locator.source(), prompter, control, &dialog,
                             observer != nullptr ? observer : &progress);
    saver.setRestoreTimes(!options.keepSaveTimes);
    // "ask" sets no standing answer, so each collision goes through the dialog and prompter.
    if (answer == "overwrite") {
        saver.setStandingAnswer(session::CollisionAnswer::OverwriteAll);
    } else if (answer == "skip") {
        saver.setStandingAnswer(session::CollisionAnswer::SkipAll);
    } else if (answer == "rename") {
        saver.setStandingAnswer(session::CollisionAnswer::RenameAll);
    }

    session::SaveSelection selection;
    selection.folders = {folder};
    session::SaveSelectionTo(options.destination, selection, tree, lister, locator, saver);
    // The progress line is ended before the summary so the summary does not continue it when both
    // streams share a terminal.
    progress.endLine();

    const session::SaveSummary& summary = saver.summary();
    std::cout << "Saved " << summary.filesWritten << " files ("
              << engine::base::FormatSize(summary.bytesWritten) << ", " << summary.bytesWritten
              << " bytes) and created " << summary.foldersCreated << " folders below "
              << Printable(options.destination) << '\n';
    std::uint64_t notWritten = 0;
    for (const auto& problem : summary.problems) {
        notWritten += problem.incomplete ? 0 : 1;
    }
    if (notWritten > 0) {
        std::cout << "Not written (" << notWritten << "):\n";
        for (const auto& problem : summary.problems) {
            if (!problem.incomplete) {
                std::cout << "  " << Printable(problem.path) << ": " << Printable(problem.reason)
                          << '\n';
            }
        }
    }
    if (summary.problems.size() > notWritten) {
        std::cout << "Written incomplete (" << summary.problems.size() - notWritten << "):\n";
        for (const auto& problem : summary.problems) {
            if (problem.incomplete) {
                std::cout << "  " << Printable(problem.path) << ": " << Printable(problem.reason)
                          << '\n';
            }
        }
    }
    // Files that lost their original times are listed but do not change the exit code.
    if (!summary.timeProblems.empty()) {
        std::cout << "Written without their original times (" << summary.timeProblems.size()
                  << "):\n";
        for (const auto& problem : summary.timeProblems) {
            std::cout << "  " << Printable(problem.path) << ": " << Printable(problem.reason)
                      << '\n';
        }
    }
    if (summary.stopped) {
        std::cout << "Saving was stopped"
                  << (summary.destinationFull ? ": the destination is full" : "") << '\n';
    }
    // stdout is flushed before any report errors go to stderr, so the summary comes first on a
    // shared terminal.
    std::cout.flush();
    bool reportsWritten = true;
    // Reports are written even when saving was stopped. Each problem WriteReports returns is
    // printed, and any one makes the exit code 1.
    if (reports.any()) {
        for (const std::string& problem :
             session::WriteReports(reports, reporting.rows(), locator.source().path())) {
            std::cerr << "velantrix: " << Printable(problem) << '\n';
            reportsWritten = false;
        }
    }
    return summary.problems.empty() && !summary.stopped && reportsWritten ? 0 : 1;
}

int SaveOrPrintResults(const SaveOptions& options, const session::BasicSearchSession& session,
                       const engine::partition::PartitionParams& params,
                       engine::disk::SectorReader& reader, results::ResultsTree& tree,
                       results::FileTable& files, ProgressPrinter& progress) {
    // The lister captures the session, reader, tree and files by reference, so it is valid only
    // during this call.
    session::FolderLister lister = [&](results::TreeItem item) {
        return session::ListFolder(session, reader, tree, files, item);
    };
    if (tree.relocatedCount() > 0) {
        progress.message(
            std::to_string(tree.relocatedCount()) + " folders lie deeper than a path of " +
            std::to_string(results::kMaxFolderPathBytes) + " bytes below Root: each is listed in " +
            std::string(results::kMiscellaneousName) + " with all it holds");
    }
    // A --path without wildcards names the folder to save; any other names what to show.
    SaveOptions chosen = options;
    // A wildcard-free --path names a folder only when saving. Otherwise everything below Root is
    // taken and --path becomes a pattern. For example, "--save out --path Root/a*" saves Root
    // filtered by "Root/a*", while a listing with "--path Root/docs" filters by "Root/docs". A
    // --path of exactly Root gives no pattern.
    const bool pathIsFolder = !options.destination.empty() && !HasWildcard(options.folder);
    if (!pathIsFolder) {
        chosen.folder = results::kRootName;
    }
    const results::ResultFilter filter = MakeFilter(
        options.filter, pathIsFolder || options.folder == results::kRootName ? "" : options.folder);
    results::FilterCounts counts;
    // Every folder is listed once here to count matches, with times read as FILETIME on NTFS and
    // as DOS times otherwise. If that pass is stopped, only the folders it reached are filtered.
    if (filter.active()) {
        const results::FolderTimes times = session.fileSystem == engine::partition::FileSystem::Ntfs
                                               ? results::FolderTimes::FileTime
                                               : results::FolderTimes::Dos;
        counts = results::CountMatches(tree, lister, filter, times, &progress);
        if (counts.stopped) {
            progress.message(
                "the listing was stopped after " + std::to_string(counts.foldersListed) + " of " +
                std::to_string(counts.foldersTotal) + " folders: only those were filtered");
        }
        // The original lister is captured by value as listAll. Capturing `lister` by reference
        // would make the new lister call itself. `counts` is taken by reference and lives until
        // this function returns.
        lister = [&, times, listAll = lister](results::TreeItem item) {
            return results::NarrowListing(listAll(item), tree, item, counts, filter, times);
        };
    }
    if (options.destination.empty()) {
        return PrintResults(session, params, tree, files, lister, progress,
                            options.json ? ListingFormat::JsonLines : ListingFormat::Columns);
    }
    // A file locator is built only when saving, since listing never reads file data.
    const auto locator = session::MakeFileLocator(session, params, reader, files);
    return SaveResults(chosen, tree, lister, *locator);
}

void AddSaveOptions(CLI::App& cmd, SaveOptions& options) {
    // --on-collision, --keep-save-times, --report and --dfxml are accepted only together with
    // --save, and --json is refused with it. CLI11 reports these rules before anything runs.
    CLI::Option* save =
        cmd.add_option("--save", options.destination,
                       "Save what was found into this folder instead of listing it: everything "
                       "as DEST/Root/..., or the folder --path names as DEST/<its name>/...; "
                       "deleted items included. Prints a summary that names every file not "
                       "written or incomplete; exit code 1 when there are any");
    cmd.add_option("--path", options.folder,
                   "The folder to save, as listed (default Root); with * or ?, or without "
                   "--save, a pattern for the paths to list or save: files whose path, or a "
                   "folder above them, matches (* crosses folders)");
    cmd.add_option("--on-collision", options.onCollision,
                   "With --save: what to do when a file of the same name exists (default: ask "
                   "on a terminal, else rename to name_dd_N.ext; nothing is overwritten unless "
                   "asked)")
        ->check(CLI::IsMember({"ask", "overwrite", "skip", "rename"}))
        ->needs(save);
    AddFilterOptions(cmd, options.filter);
    cmd.add_flag("--keep-save-times", options.keepSaveTimes,
                 "With --save: saved files and folders keep the time they were written instead "
                 "of the modification and access times they had on the source")
        ->needs(save);
    cmd.add_flag("--json", options.json,
                 "List as JSON Lines: one object per folder or file with the listing's values "
                 "by name (kind, deleted, size, key, path), its modified, accessed and created "
                 "times (ISO 8601, UTC) and, for files, location and first_sector")
        ->excludes(save);
    cmd.add_option("--report", options.reportCsv,
                   "With --save: write a CSV report with one row per file attempted (where it "
                   "went, where it came from, its SHA-256, status and structure check); exit "
                   "code 1 when it cannot be written")
        ->needs(save);
    cmd.add_option("--dfxml", options.reportDfxml,
                   "With --save: write the same report as DFXML; exit code 1 when it cannot be "
                   "written")
        ->needs(save);
}

}  // namespace cli
