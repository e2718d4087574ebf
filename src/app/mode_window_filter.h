#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "disk/sector_reader.h"
#include "results/folder_list.h"
#include "results/results_tree.h"

namespace app {

class Application;
class ResultsPage;
class ScanPage;
struct ScanResults;

inline constexpr const char* kFilterWorker = "FilterWorker";

// Lists `item` of `results` from `reader`, narrowed to what the applied filter shows when one
// is applied: the file list and saving both list through this.
engine::results::FolderListing ListShownFolder(ScanResults& results,
                                               engine::disk::SectorReader& reader,
                                               engine::results::TreeItem item,
                                               std::stop_token stop = {});

// The filter bar of a mode window's results page at work: Apply counts the matches on the
// filter worker (every folder listed once, progress and Stop on the scan page), then the tree
// shows only the folders that lead to matches; "Check All Matches" checks the folders whose
// narrowed contents are exactly the matches; Clear brings back the whole tree and the checks
// the user had before Apply. The window owns it, decides when it may start, and hands it the
// filter worker's end.
class FilterRunner : public QObject {
    Q_OBJECT
public:
    using ReaderOpener = std::function<std::unique_ptr<engine::disk::SectorReader>(
        const std::string& path, engine::disk::ReadError* error)>;

    FilterRunner(Application& app, ScanResults& results, ResultsPage& page, ScanPage& scanPage,
                 ReaderOpener openReader, QObject* parent);
    ~FilterRunner() override;

    // Reads the bar; a malformed value is said and changes nothing, an empty filter clears.
    void apply();
    void clear();
    void checkAllMatches();
    // Stop on the scan page: true when a count was under way and is asked to end.
    bool stop();
    // The filter worker has ended: the counts are shown.
    void workerEnded();
    bool busy() const;

signals:
    // The tree shows a new filter's counts (or the count could not start); the folder shown
    // wants listing again.
    void shown();
    // Clear has brought back the whole tree.
    void cleared();

private:
    struct Run;

    void setBusy(bool busy);

    Application& m_app;
    ScanResults& m_results;
    ResultsPage& m_page;
    ScanPage& m_scanPage;
    ReaderOpener m_openReader;
    std::shared_ptr<Run> m_run;
    // The check boxes as they were before the first Apply, by tree item.
    std::vector<engine::results::CheckState> m_checksBefore;
};

}  // namespace app
