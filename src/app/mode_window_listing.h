#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "disk/sector_reader.h"
#include "results/results_tree.h"

class QTimer;

namespace app {

class Application;
class ListingWaitDialog;
class ResultsPage;
struct ScanResults;

// The file list of a mode window's results page: lists the selected folder on the listing
// worker, behind the listing wait dialog, then moves its rows into the list a piece at a time
// so that a folder of many thousand files fills without freezing the window. The window owns
// it and hands it the listing worker's end.
class FileListFiller : public QObject {
    Q_OBJECT
public:
    // Opens the scanned source for a listing (no read-ahead).
    using ReaderOpener = std::function<std::unique_ptr<engine::disk::SectorReader>(
        const std::string& path, engine::disk::ReadError* error)>;

    FileListFiller(Application& app, ScanResults& results, ResultsPage& page,
                   ListingWaitDialog& waitDialog, ReaderOpener openReader, QObject* parent);
    ~FileListFiller() override;

    // Lists `item`, unless it is "Root" listed last already; a listing under way is dropped.
    void list(engine::results::TreeItem item);
    // The listing worker has ended: its rows go into the list piece by piece.
    void workerEnded();
    // Cancel: the listing ends at its next file, or the filling at once; what is listed stays.
    void cancel();
    // The worker reads or the list fills: the results must not change meanwhile.
    bool busy() const;
    // New results: the next selection of "Root" lists it again.
    void forgetListedFolder() { m_listedLast = 0; }
    // Back to the drive page: the last listing is dropped as well.
    void reset();

signals:
    // A listing has been shown whole (or as far as it got when cancelled).
    void shown();

private:
    struct Run;

    void fillSomeRows();
    void finish(bool cancelled);

    Application& m_app;
    ScanResults& m_results;
    ResultsPage& m_page;
    ListingWaitDialog& m_waitDialog;
    ReaderOpener m_openReader;
    QTimer* m_fillTimer;
    std::shared_ptr<Run> m_run;
    engine::results::TreeItem m_listedLast = 0;
};

}  // namespace app
