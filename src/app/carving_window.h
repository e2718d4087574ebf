#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/mode_window.h"
#include "carving/carve_job.h"
#include "session/save_report.h"

class QDialog;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QTimer;
class QTreeWidget;

namespace widgets {
class ThumbnailPipeline;
class ThumbnailView;
}  // namespace widgets

namespace app {

class DestinationPage;

// The carving windows: Signature Search and Video Search, one design told apart by the mode's
// words, definition files and texts, and Photo Search, which carves its built-in picture types
// and hands each picture to a thumbnail view. The drive page picks the range, the destination
// page the folder (and, but for Photo Search, the file types); the scan carves on the scan
// worker and lists each file as it is written, below a summary per type.
class CarvingWindow : public ModeWindow {
    Q_OBJECT
public:
    // Called on the GUI thread with each picture Photo Search has carved: the path it was
    // written to (empty when it could not be) and its bytes as the engine kept them.
    using PictureHook = std::function<void(const QString& savedPath, const QByteArray& bytes)>;

    // `mode` is Mode::SignatureSearch, Mode::VideoSearch or Mode::PhotoSearch.
    CarvingWindow(Application& app, Mode mode, QWidget* parent = nullptr);
    ~CarvingWindow() override;

    DestinationPage* destinationPage() const { return m_destinationPage; }
    QTreeWidget* typeSummaryList() const { return m_summaryList; }
    QListWidget* recoveredFileList() const { return m_fileList; }
    // The scan's properties above its lists (the destination page shows the same rows).
    QTreeWidget* scanPropertyList() const { return m_scanProperties; }
    // Photo Search: the area where the thumbnail view goes, and the hook that feeds it.
    QWidget* thumbnailArea() const { return m_thumbnailArea; }
    widgets::ThumbnailView* thumbnailView() const { return m_thumbnails; }
    // Without `withBytes` the hook gets empty bytes, and the window copies none for it.
    void setPictureHook(PictureHook hook, bool withBytes = true) {
        m_pictureHook = std::move(hook);
        m_hookWantsBytes = withBytes;
    }
    QPushButton* openFolderButton() const { return m_openFolder; }
    QPushButton* saveReportButton() const { return m_saveReport; }
    QLabel* permanentNote() const { return m_permanentNote; }
    // After a scan with the trim box checked: the matches not written, per type.
    QLabel* falseStartNote() const { return m_falseStartNote; }
    // The clearing notice, up while the list is being emptied.
    QDialog* clearingNotice() const { return m_clearingNotice; }
    // The saved path a row of the recovered-file list keeps.
    static QString savedPathOf(const QListWidgetItem* item);
    // The last scan's outcome (after scanCompleted()).
    const engine::carving::CarveSummary& lastSummary() const { return m_summary; }
    // The folder of this mode's results below `destination`.
    QString modeFolder(const QString& destination) const;
    // Tests shorten the pause of the clearing notice.
    void setClearingPause(int milliseconds) { m_clearingPauseMs = milliseconds; }

    // A carved file the scan reported (GUI thread): a row, after a clearing when the list is
    // full.
    void addCarvedFile(const engine::carving::CarvedFile& file);
    // A double click on row `row`: opens the file written for it.
    void openRow(int row);
    // Opens a carved file where it was written: "Does not exist." when it is gone; when no
    // program opens it, offers its folder.
    void openSavedFile(const QString& path);
    void openContainingFolder();

protected:
    void nextOnDrivePage() override;
    void nextOnDestinationPage() override;
    void backFromDestinationPage() override;
    void backFromCarveScan() override;
    void carveScanEnded() override;
    void stopRequested() override;
    void runScan(std::stop_token stop, ScanResults& results,
                 engine::ScanObserver& observer) override;

private:
    class Observer;
    class Prompter;

    void browse();
    // Ends the program after a definition file could not be read (its message shown).
    void endForDefinitionFile(const std::string& error);
    void appendRow(const engine::carving::CarvedFile& file);
    // A pass has begun: Photo Search counts each pass's pictures afresh.
    void passStarted();
    void countPicture(const engine::carving::CarvedFile& file);
    void startClearing();
    void finishClearing();
    void clearResults();
    // Photo Search: a fresh thumbnail pipeline for a scan, feeding the view.
    void startThumbnails();

    engine::carving::CarveMode m_carveMode;
    QString m_modeWord;
    std::string m_generalFile;
    std::string m_thoroughFile;
    DestinationPage* m_destinationPage;
    QTreeWidget* m_summaryList;
    QListWidget* m_fileList;
    QWidget* m_thumbnailArea = nullptr;
    widgets::ThumbnailView* m_thumbnails = nullptr;
    std::unique_ptr<widgets::ThumbnailPipeline> m_pipeline;
    PictureHook m_pictureHook;
    bool m_hookWantsBytes = true;
    QLabel* m_heading;
    QTreeWidget* m_scanProperties;
    QLabel* m_permanentNote;
    QLabel* m_falseStartNote;
    QPushButton* m_openFolder;
    QPushButton* m_saveReport;
    QDialog* m_clearingNotice;
    QTimer* m_clearingTimer;
    int m_clearingPauseMs = 1000;
    // Files reported while the list is being cleared, shown once it is empty.
    std::deque<engine::carving::CarvedFile> m_pending;
    engine::carving::TypeSelectionModel m_selection;
    // What the scan worker reads: set before it starts, not touched while it runs.
    engine::carving::CarveJob m_job;
    engine::carving::CarveSummary m_summary;
    QString m_falseStarts;  // "BMP 35, PNG 2": set by the scan worker with m_summary
    QString m_destination;
    // "name: reason" of each file of the scan that could not be written.
    QStringList m_failedWrites;
    // One row for every file the scan carved, for "Save Report...".
    std::vector<engine::session::ReportRow> m_reportRows;
};

inline constexpr const char* kClearingTitle = "Clearing recovered file window...";
inline constexpr const char* kClearingFilesText =
    "To maintain the speed of recovery, recovered file window is cleared after every 2000 files.";
inline constexpr const char* kClearingVideosText =
    "To maintain the speed of recovery, recovered file window is cleared after every 2000 "
    "videos.";
inline constexpr int kRecoveredRowLimit = 2000;
inline constexpr const char* kDoesNotExist = "Does not exist.";
inline constexpr const char* kNoProgramText =
    "No program on this computer opens this file:\n\n%1\n\nDo you want to open the folder that "
    "holds it?";
inline constexpr const char* kFilesNotWrittenText = "These files could not be written:\n\n";
inline constexpr const char* kFalseStartsText =
    "Not written, as their headers fail their own format's checks: ";

}  // namespace app
