#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/scan_results.h"
#include "app/search_mode_dialog.h"
#include "base/scan_observer.h"
#include "disk/sector_reader.h"
#include "results/folder_list.h"
#include "session/file_saver.h"
#include "session/recovery_log.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace app {

class Application;
class ListingWaitDialog;
class DrivePage;
class PartitionSearchRunner;
class FileListFiller;
class FilterRunner;
class ResultsPage;
class SaveDialogs;
class SaveRunner;
class SaveProgress;
class SavingWindow;
class ScanPage;

// The worker slots a mode window uses.
inline constexpr const char* kScanWorker = "ScanWorker";
inline constexpr const char* kStopWorker = "StopWorker";
inline constexpr const char* kListingWorker = "ListingWorker";
inline constexpr const char* kLogLoadWorker = "LogLoadWorker";
inline constexpr const char* kLogSaveWorker = "LogSaveWorker";
// Saving the chosen files, and copying one for "Open".
inline constexpr const char* kSaveWorker = "SaveWorker";

// The page flow every mode window shares: the drive page, where the user picks what to scan,
// then the scan page and the results page. Back on the drive page closes the window and
// brings the launcher back; closing the window asks whether to leave the program.
class ModeWindow : public QDialog {
    Q_OBJECT
public:
    enum class Page { Drive, Destination, Scan, Results };
    // What the window shows after the drive page: a file-system scan's results tree with Save
    // and the recovery-log buttons, or the pages of a carving mode (a destination page, then
    // the scan with lists of its own), which keeps no log.
    enum class Flow { FileSystem, Carving };
    // Opens a source for reading: the scan asks for read-ahead, listings do not.
    using ReaderFactory = std::function<std::unique_ptr<engine::disk::SectorReader>(
        const std::string& path, engine::disk::ReadError* error, bool sequential)>;
    // Asks the user for a recovery log file: one to write when `saving`, else one to load.
    // Returns its path, or an empty text when the user cancels.
    using LogFileChooser = std::function<QString(QWidget* parent, bool saving)>;

    ModeWindow(Application& app, Mode mode, QWidget* parent = nullptr,
               Flow flow = Flow::FileSystem);
    ~ModeWindow() override;

    Mode mode() const { return m_mode; }
    Flow flow() const { return m_flow; }
    Page page() const { return m_page; }
    // 0 on the drive page; Next adds 1.
    int scanStartedCount() const { return m_scanStartedCount; }
    // A scan, its stop, a folder listing or a save is under way: what they use must not be
    // touched.
    bool scanRunning() const;
    DrivePage* drivePage() const { return m_drivePage; }
    ScanPage* scanPage() const { return m_scanPage; }
    ResultsPage* resultsPage() const { return m_resultsPage; }
    ListingWaitDialog* listingWaitDialog() const { return m_listingWaitDialog; }
    SavingWindow* savingWindow() const { return m_savingWindow; }
    QPushButton* nextButton() const { return m_next; }
    QPushButton* backButton() const { return m_back; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* loadLogButton() const { return m_loadLog; }
    QPushButton* saveLogButton() const { return m_saveLog; }
    // The results shown have been written to a recovery log since they were found or loaded.
    bool logSaved() const { return m_logSaved; }
    // The results of the last scan, for the windows and dialogs that read them.
    ScanResults& results() { return *m_results; }
    const ScanResults& results() const { return *m_results; }
    // Tests read through a reader of their own to count or hold reads.
    void setReaderFactory(ReaderFactory factory) { m_openReader = std::move(factory); }
    // Tests answer the file dialogs of Save Log and Load Log through this.
    void setLogFileChooser(LogFileChooser chooser) { m_chooseLogFile = std::move(chooser); }
    // The dialogs of the save command (and of a carving mode's destination and opened
    // files); tests answer them.
    void setSaveDialogs(std::unique_ptr<SaveDialogs> dialogs);
    SaveDialogs& saveDialogs();
    // The partition searches of the drive page ("Search More Partitions", the drive fill).
    PartitionSearchRunner* partitionSearch() const { return m_partitionSearch; }
    // Tests answer the search-mode question of a disk search through this.
    void setSearchModeChooser(SearchModeChooser chooser);
    // What the last save or "Open" did (empty before the first).
    const engine::session::SaveSummary& lastSaveSummary() const;

    // Shows the window and builds its drive tree.
    void openWindow();

signals:
    // The window is up: the launcher hides and stops its wait window.
    void opened();
    // Back on the drive page closed the window; the launcher comes back.
    void closedToLauncher();
    // The scan has ended (run out or stopped) and its results are shown.
    void scanCompleted();
    // A folder listing has been shown whole (or as far as it got when cancelled).
    void listingShown();
    // The filter bar's count has ended and the tree shows its matches (or why it could not).
    void filterShown();
    // The window has taken over the recovery log given on the command line.
    void logTakenOver();
    // A log load has ended, whichever way; the window is on the page it leads to.
    void logLoadEnded();
    // A log write has ended: `saved` tells whether the log is in place.
    void logSaveEnded(bool saved);
    // A save, or the copy of "Open", has ended and its outcome has been shown.
    void saveFinished();
    // The user chose to open the log just loaded in `mode`'s window: this window has closed,
    // and the log's path waits in the application's launch log path for that window.
    void switchRequested(app::Mode mode);

public slots:
    void next();
    void back();
    void stop();
    void save();
    // "Load Log": the log given on the command line, else one the user picks.
    void loadLog();
    // "Save Log": writes the results shown to a log the user picks, on the log-save worker.
    void saveLog();

protected:
    // Next on the drive page: checks the selection and, when it is fit to scan, stores the
    // search parameters and calls startScan().
    virtual void nextOnDrivePage() = 0;
    // Runs the mode's scan on the scan worker over `results.search`, filling `results`.
    virtual void runScan(std::stop_token stop, ScanResults& results,
                         engine::ScanObserver& observer) = 0;
    // Carving flow: Next on the destination page, Back from it (to the drive page, by
    // default), and the end of the scan, which the window shows in its own lists.
    virtual void nextOnDestinationPage() {}
    virtual void backFromDestinationPage();
    // Back from the carving scan's page: to the destination page, by default.
    virtual void backFromCarveScan() { showDestinationPage(); }
    virtual void carveScanEnded() {}
    // Stop was pressed (before the scan worker is asked to end).
    virtual void stopRequested() {}
    // Carving flow: the widget shown below the scan page on the scan page (set once, before
    // the first scan), the destination page, and switching to it.
    void setCarveResultsWidget(QWidget* widget);
    void setDestinationPage(QWidget* page);
    void showDestinationPage();
    QWidget* destinationPageWidget() const { return m_destinationPage; }
    // The log fields of the results shown; nullopt with `why` when they cannot be logged.
    virtual std::optional<engine::session::RecoveryLogData> describeLog(std::string& why) const;
    // Switches to the scan page for the stored search parameters and starts the scan worker.
    void startScan();
    // Next on logical drive `node`: the logical-or-physical question, unless the selection
    // holds an answer already; the answer is kept in it. False when the user cancels.
    bool askLogicalOrPhysical(const engine::drives::TreeNode& node);
    // The search parameters of the scan of logical drive `node` that the kept answer chose,
    // over Start..End within Min..Max (the drive's own sectors). A physical scan makes the
    // disk that holds the drive the current disk; a physical answer that leaves the drive to
    // be read through its own device says why. The file system is the plan's; the mode name
    // is left empty.
    SearchParameters logicalScanParameters(const engine::drives::TreeNode& node,
                                           std::uint64_t start, std::uint64_t end,
                                           std::uint64_t min, std::uint64_t max);
    std::unique_ptr<engine::disk::SectorReader> openReader(const std::string& path,
                                                           engine::disk::ReadError* error,
                                                           bool sequential) const;
    // Shows a refusal; a listing under way keeps the window as it was.
    void refuse(std::string_view text);

    void closeEvent(QCloseEvent* event) override;
    void reject() override;

    Application& m_app;

private:
    // What a worker shares with the window, each defined in the file of its part.
    struct ScanRun;
    struct LogLoadRun;
    struct LogSaveRun;

    // The pages, the scan, the results page's rows and checks, and closing (mode_window.cpp;
    // the file list's listings are FileListFiller's, mode_window_listing.cpp, and saving is
    // SaveRunner's, mode_window_saving.cpp).
    void onWorkerFinished(const QString& name);
    void completeScan();
    void onFolderSelected(engine::results::TreeItem item);
    void onRowOpened(int row);
    void onCheckClicked(engine::results::TreeItem item);
    // The filter bar's buttons, and listing the folder shown again under the filter's change.
    void onFilterButton(void (FilterRunner::*action)());
    void relistShownFolder();
    void backToDrivePage();
    bool refreshAllowed();

    // "Open" on a file row, unless a scan, listing or save is under way.
    void openFile(const engine::results::ListRow& row);

    // The recovery log (mode_window_log.cpp).
    QString chooseLogFile(bool saving);
    void setLogButtonsEnabled(bool enabled);
    void finishLogLoad();
    void showLoadedLog(LogLoadRun& run);
    void finishLogSave();
    // Closing with results whose log is not saved: asks for a file and writes it on this
    // thread, the busy window in front meanwhile.
    void writeLogBeforeClosing();

    Mode m_mode;
    Flow m_flow;
    Page m_page = Page::Drive;
    QWidget* m_destinationPage = nullptr;
    int m_scanStartedCount = 0;
    bool m_closingToLauncher = false;
    QStackedWidget* m_pages;
    DrivePage* m_drivePage;
    QWidget* m_scanArea;
    ScanPage* m_scanPage;
    ResultsPage* m_resultsPage;
    ListingWaitDialog* m_listingWaitDialog;
    SavingWindow* m_savingWindow;
    QPushButton* m_save;
    QPushButton* m_loadLog;
    QPushButton* m_saveLog;
    QPushButton* m_back;
    QPushButton* m_next;
    std::unique_ptr<ScanResults> m_results;
    std::shared_ptr<ScanRun> m_scanRun;
    FileListFiller* m_listing;
    FilterRunner* m_filter;
    SaveRunner* m_saving;
    PartitionSearchRunner* m_partitionSearch;
    bool m_waitCursor = false;
    ReaderFactory m_openReader;
    LogFileChooser m_chooseLogFile;
    bool m_logSaved = false;
    std::shared_ptr<LogLoadRun> m_logLoad;
    std::shared_ptr<LogSaveRun> m_logSaveRun;
};

// The drive the log of a scan is bound to.
struct LogDrive {
    const engine::disk::PhysicalDisk* disk = nullptr;  // the disk the scan read, if any
    std::string logicalDevicePath;  // otherwise the logical drive read through its own device
    bool throughDisk = false;       // a logical drive read through `disk`
};
// A logical drive read through its own device, or a find of its search ("Recognised"), is
// bound to the drive's device path, everything else to the disk `search` read; nullopt with `why`
// when that disk is no longer listed.
std::optional<LogDrive> LogDriveOf(const SearchParameters& search,
                                   const engine::drives::DriveState& drives, std::string& why);

// The texts of the refusals.
inline constexpr const char* kBackWhileScanning =
    "Disk scanning process is still going on.\n\nPlease allow the scanning process to be "
    "completed or you can also cancel the scanning by clicking on ‘Stop’ button.";
inline constexpr const char* kRefreshRefused =
    "Disk scanning process is in progress.\n\nYou can refresh the list of Drives only before "
    "starting the scanning process.";
inline constexpr const char* kSaveNotAvailable =
    "Saving function is not available at this step.\n\nTo save recovered data, first you need "
    "to scan the drive and recover the lost data.\n\nSelect the Drive from tree and click next "
    "to continue.";
inline constexpr const char* kNothingToSave =
    "Nothing is chosen to save.\n\nCheck the folders to save in the tree, or select files in "
    "the list, then click ‘Save’.";
inline constexpr const char* kSaveWhileScanning =
    "Disk scanning process is still going on.\n\nTo save recovered data, please allow the "
    "scanning process to be completed.";
inline constexpr const char* kFilterWhileBusy =
    "Disk scanning process is still going on.\n\nTo filter the recovered files, please allow "
    "the scanning, listing or saving to be completed.";
inline constexpr const char* kSaveLogNotAvailable =
    "To save the Log (index of recovered files and folders) of recovery, first you need to scan "
    "the drive and recover the lost data.";
inline constexpr const char* kSaveLogWhileScanning =
    "Disk scanning process is still going on.\n\nTo save the Log (index of recovered files and "
    "folders) of recovery, please allow the scanning process to be completed.";
inline constexpr const char* kLoadLogWhileScanning =
    "Disk scanning process is still going on.\n\nIf you have previously saved Log (index of "
    "recovered files and folders) file of Velantrix Recovery and want to load the recovery "
    "results from Log instead of scanning the drive, you can cancel the scanning by clicking on "
    "‘Stop’ button.";
inline constexpr const char* kLoadLogNotNow =
    "Recovery log cannot be loaded at this stage.\n\nIf you have previously saved Log (index of "
    "recovered files and folders) file of Velantrix Recovery and want to load the recovery "
    "results from Log instead , click on ‘Back’ button and load Log from previous screen.";
inline constexpr const char* kSaveLogQuestion =
    "Do you want to save the Recovery scanning Log (index of recovered files and folders) "
    "file?\n\nIf you have previously saved Log file of Velantrix Recovery, you can directly load "
    "the recovery results from Log instead of scanning the drive again.";
inline constexpr const char* kTreeLoadText =
    "Please wait, It may take some time to load the tree...";

}  // namespace app
