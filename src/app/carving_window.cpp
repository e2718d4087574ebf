/*
 * Runs a carving search from drive range to listed results. nextOnDrivePage checks the chosen node
 * and sector range and stores the search in the application state. Unless in Photo Search, it also
 * fills the type selection from the definition files. nextOnDestinationPage checks the types and
 * the folder, builds m_job, seeds the summary rows and starts the scan. runScan then runs on the
 * scan worker: the Observer passes progress straight to the page and queues each finished file to
 * addCarvedFile on the GUI thread, and the Prompter routes questions. The recovered-file list
 * holds at most kRecoveredRowLimit rows; past that it is emptied after a pause while new files
 * wait in m_pending. Photo Search instead counts pictures per extension and feeds the thumbnail
 * pipeline.
 */
#include "app/carving_window.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeDatabase>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "app/application.h"
#include "app/basic_search_window.h"
#include "app/destination_page.h"
#include "app/drive_page.h"
#include "app/gui_questions.h"
#include "app/media_removed_dialog.h"
#include "app/save_dialogs.h"
#include "drives/found_partitions.h"
#include "session/file_saver.h"
#include "widgets/thumbnail_pipeline.h"
#include "widgets/thumbnail_view.h"

namespace app {
namespace {

using engine::carving::CarvedFile;
using engine::carving::CarveMode;

// Custom item data role under which appendRow stores each row's saved path and savedPathOf reads
// it back.
constexpr int kSavedPathRole = Qt::UserRole + 1;
// Prefix that carveScanEnded tests with rfind(..., 0) == 0, that is, "the summary's error starts
// with this text".
constexpr const char* kDefinitionFileError = "Couldn't open source file";

// Icons are cached per lowercase suffix, so "A.JPG" and "b.jpg" both use the "jpg" entry and the
// MIME lookup runs once per suffix. The cache is a function-local static used from appendRow,
// which runs on the GUI thread.
QIcon TypeIcon(const QString& name) {
    static std::map<QString, QIcon> cache;
    const QString suffix = QFileInfo(name).suffix().toLower();
    auto found = cache.find(suffix);
    if (found != cache.end()) {
        return found->second;
    }
    static const QMimeDatabase mimes;
    static const QFileIconProvider provider;
    // MatchExtension looks only at the name, so no file is opened to pick the type.
    const QMimeType mime = mimes.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    // The theme icon for the exact MIME type is tried first; if the theme lacks it, the generic
    // icon, and then the provider's plain file icon, are used.
    QIcon icon = QIcon::fromTheme(mime.iconName());
    if (icon.isNull()) {
        icon = QIcon::fromTheme(mime.genericIconName(), provider.icon(QFileIconProvider::File));
    }
    // emplace returns an (iterator, inserted) pair; first->second is the icon now held in the
    // cache.
    return cache.emplace(suffix, icon).first->second;
}

}  // namespace

// Hands the scan's reports to the window's thread: progress to the scan page, each finished
// file as a queued call, so rows are only ever made on the GUI thread.
class CarvingWindow::Observer final : public engine::carving::CarveObserver {
public:
    // `pipeline`: Photo Search's thumbnails, fed from this thread.
    Observer(engine::ScanObserver& page, CarvingWindow* window,
             widgets::ThumbnailPipeline* pipeline)
        : m_page(page), m_window(window), m_pipeline(pipeline) {}
    // Called on the scan thread. The page gets the text directly, while passStarted is queued so
    // that it touches widgets only on the GUI thread.
    void stage(std::string_view text) override {
        // Each pass begins by saying which it is.
        m_page.stage(text);
        // The pointer is copied into a local so that the lambda captures a plain pointer value
        // rather than this Observer.
        CarvingWindow* window = m_window;
        QMetaObject::invokeMethod(
            window, [window] { window->passStarted(); }, Qt::QueuedConnection);
    }
    // Forwarded unchanged; no window state is touched from the scan thread here.
    void progress(std::uint64_t done, std::uint64_t total) override {
        m_page.progress(done, total);
    }
    void fileFinished(const CarvedFile& file) override {
        // A picture goes to the thumbnails from here, once. The engine keeps no bytes unless a
        // picture hook asks for them, so a window that falls behind queues no pictures.
        if (m_pipeline != nullptr && !file.savedPath.empty()) {
            // The bytes are empty unless the job was told to keep them (keepPictureBytes), in
            // which case the copy into the QByteArray is made on the scan thread.
            m_pipeline->add(QString::fromStdString(file.name),
                            QString::fromStdString(file.savedPath),
                            QByteArray(reinterpret_cast<const char*>(file.pictureBytes.data()),
                                       static_cast<qsizetype>(file.pictureBytes.size())));
        }
        CarvingWindow* window = m_window;
        // The lambda captures `file` by value, so the queued call works on its own copy after
        // fileFinished has returned.
        QMetaObject::invokeMethod(
            window, [window, file] { window->addCarvedFile(file); }, Qt::QueuedConnection);
    }

private:
    // Held by reference: runScan makes this Observer on its stack, inside the call that owns the
    // page observer.
    engine::ScanObserver& m_page;
    CarvingWindow* m_window;
    // Null outside Photo Search, which turns off the thumbnail feed above.
    widgets::ThumbnailPipeline* m_pipeline;
};

// The scan's questions, asked on the GUI thread. The failed-device question has a box of its
// own (two buttons and a check box for the engine's three answers; closing it is "closed", an
// answer past the list, which the engine retries once). A stopped scan answers it "Cancel
// Searching" and takes the box down; anything else goes as the worker prompter sends it.
class CarvingWindow::Prompter final : public engine::Prompter {
public:
    // Every question except the failed-device one is handed to m_worker, built over the GUI
    // prompter with the same stop token.
    Prompter(engine::Prompter& gui, CarvingWindow* window, std::stop_token stop)
        : m_window(window), m_stop(stop), m_worker(gui, window, stop) {}
    void inform(std::string_view text) override { m_worker.inform(text); }
    // Only the media-removed text is matched; any other text, including other questions with the
    // same buttons, goes through the worker prompter.
    std::size_t ask(std::string_view text, std::span<const std::string> buttons) override {
        if (text != engine::carving::kMediaRemovedText) {
            return m_worker.ask(text, buttons);
        }
        const auto answer = AskGui<std::size_t>(
            m_window, m_stop, [window = QPointer<CarvingWindow>(m_window), stop = m_stop] {
                // Also a QPointer: if the dialog is destroyed during exec (for example with its
                // parent), the pointer becomes null and the checks below see it.
                QPointer<MediaRemovedDialog> dialog = new MediaRemovedDialog(window);
                // Stops are requested on this thread (Stop, closing, leaving the program).
                const std::stop_callback takeDown(stop, [&dialog] {
                    if (dialog) {
                        QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
                    }
                });
                // Blocks in a local event loop until an answer, a close or the queued reject.
                dialog->exec();
                // A dialog that no longer exists counts as closed: the index one past the last
                // button.
                const std::size_t chosen =
                    dialog ? dialog->answer() : engine::carving::kMediaRemovedButtons.size();
                // Deleted here rather than left to its parent, so that repeated questions do not
                // pile up dialogs. Deleting a null QPointer does nothing.
                delete dialog;
                return chosen;
            });
        // When AskGui yields no answer, the engine is told to cancel the search.
        return answer.value_or(
            static_cast<std::size_t>(engine::carving::MediaRemovedAnswer::Cancel));
    }
    std::size_t askWithEscape(std::string_view text, std::span<const std::string> buttons,
                              std::size_t escapeAnswer) override {
        return m_worker.askWithEscape(text, buttons, escapeAnswer);
    }

private:
    CarvingWindow* m_window;
    std::stop_token m_stop;
    WorkerPrompter m_worker;
};

namespace {

// Modes other than Video and Photo Search carve by signature.
CarveMode CarveModeOf(Mode mode) {
    switch (mode) {
        case Mode::VideoSearch:
            return CarveMode::Video;
        case Mode::PhotoSearch:
            return CarveMode::Photo;
        default:
            return CarveMode::Signature;
    }
}

}  // namespace

// Video Search takes the video definition files and every other mode the signature ones; Photo
// Search never reads either. The destination page shows a type list except in Photo Search.
CarvingWindow::CarvingWindow(Application& app, Mode mode, QWidget* parent)
    : ModeWindow(app, mode, parent, Flow::Carving),
      m_carveMode(CarveModeOf(mode)),
      m_modeWord(QString::fromStdString(engine::carving::ModeWord(m_carveMode))),
      m_generalFile(mode == Mode::VideoSearch ? engine::carving::kVideoGeneralFile
                                              : engine::carving::kSignatureGeneralFile),
      m_thoroughFile(mode == Mode::VideoSearch ? engine::carving::kVideoThoroughFile
                                               : engine::carving::kSignatureThoroughFile),
      m_destinationPage(new DestinationPage(m_modeWord, m_carveMode != CarveMode::Photo, this)),
      m_summaryList(new QTreeWidget(this)),
      m_fileList(new QListWidget(this)),
      m_heading(new QLabel(this)),
      m_scanProperties(NewPropertyList(this)),
      m_permanentNote(new QLabel(kClearingFilesText, this)),
      m_falseStartNote(new QLabel(this)),
      m_openFolder(new QPushButton("Open Containing Folder", this)),
      m_saveReport(new QPushButton(kSaveReportButton, this)),
      m_clearingNotice(new QDialog(this)),
      m_clearingTimer(new QTimer(this)) {
    // The object name is the lowercased mode word followed by "SearchWindow".
    setObjectName(m_modeWord.toLower() + "SearchWindow");
    setDestinationPage(m_destinationPage);
    connect(m_destinationPage, &DestinationPage::browseRequested, this, &CarvingWindow::browse);

    m_scanProperties->setObjectName("scanPropertyList");
    m_summaryList->setObjectName("typeSummaryList");
    m_summaryList->setRootIsDecorated(false);
    // Photo Search has three 100-pixel columns and no "Path of file saved" column; the other modes
    // have four.
    if (m_carveMode == CarveMode::Photo) {
        m_summaryList->setHeaderLabels({"Extension", "Count", "Folder Name"});
        for (int column = 0; column < 3; ++column) {
            m_summaryList->header()->resizeSection(column, 100);
        }
    } else {
        m_summaryList->setHeaderLabels(
            {"File Types", "No. of files found", "Name of file", "Path of file saved"});
        m_summaryList->header()->resizeSection(0, 100);
        // The mode's width, or the heading's when the font needs more ("No. of files found").
        m_summaryList->header()->resizeSection(
            1, std::max(mode == Mode::VideoSearch ? 120 : 100,
                        m_summaryList->header()->sectionSizeHint(1)));
        m_summaryList->header()->resizeSection(2, 160);
    }
    m_fileList->setObjectName("recoveredFileList");
    m_fileList->setUniformItemSizes(true);
    // Row numbers rather than items are passed, so openRow also serves callers that have only an
    // index.
    connect(m_fileList, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { openRow(m_fileList->row(item)); });
    m_openFolder->setAutoDefault(false);
    connect(m_openFolder, &QPushButton::clicked, this, &CarvingWindow::openContainingFolder);
    m_saveReport->setObjectName("saveReportButton");
    m_saveReport->setAutoDefault(false);
    // The report is built from every carved file's row, including files no longer shown after a
    // clearing.
    connect(m_saveReport, &QPushButton::clicked, this, [this] {
        SaveReportAs(saveDialogs(), m_app.prompter(), this, m_reportRows, m_job.request.devicePath);
    });
    m_heading->setWordWrap(true);
    m_permanentNote->setObjectName("clearingNote");
    m_falseStartNote->setObjectName("falseStartNote");
    m_falseStartNote->setWordWrap(true);

    // The results widget stacks, top to bottom: properties, heading, summary, file area, the two
    // notes, then the button row.
    auto* results = new QWidget(this);
    auto* layout = new QVBoxLayout(results);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scanProperties);
    layout->addWidget(m_heading);
    layout->addWidget(m_summaryList, 1);
    // The file area gets stretch 2 against the summary's 1.
    if (m_carveMode == CarveMode::Photo) {
        // The pictures show as thumbnails in place of a list of names.
        m_thumbnailArea = new QWidget(results);
        m_thumbnailArea->setObjectName("thumbnailArea");
        new QVBoxLayout(m_thumbnailArea);
        m_thumbnailArea->layout()->setContentsMargins(0, 0, 0, 0);
        m_thumbnails = new widgets::ThumbnailView(m_thumbnailArea);
        m_thumbnailArea->layout()->addWidget(m_thumbnails);
        connect(m_thumbnails, &widgets::ThumbnailView::openRequested, this,
                [this](const QString& path) { openSavedFile(path); });
        layout->addWidget(m_thumbnailArea, 2);
        // The file list still exists in Photo Search, but it stays hidden and gets no rows.
        m_fileList->hide();
    } else {
        layout->addWidget(m_fileList, 2);
    }
    layout->addWidget(m_permanentNote);
    layout->addWidget(m_falseStartNote);
    auto* folderRow = new QHBoxLayout;
    folderRow->addStretch(1);
    folderRow->addWidget(m_saveReport);
    folderRow->addWidget(m_openFolder);
    layout->addLayout(folderRow);
    // ModeWindow takes the widget as the scan's results area.
    setCarveResultsWidget(results);
    // The notes and buttons stay hidden until a scan ends or the row limit is reached.
    m_permanentNote->hide();
    m_falseStartNote->hide();
    m_openFolder->hide();
    m_saveReport->hide();

    m_clearingNotice->setWindowTitle("Velantrix NTFS Recovery");
    // Non-modal, so the window's event loop keeps running and queued files keep arriving while the
    // notice is up.
    m_clearingNotice->setModal(false);
    auto* notice = new QVBoxLayout(m_clearingNotice);
    notice->addWidget(new QLabel(kClearingTitle, m_clearingNotice));
    const bool photo = mode == Mode::PhotoSearch;
    // Photo Search takes its title and text from the thumbnail pipeline; Video Search says
    // "videos" where the others say "files".
    notice->addWidget(new QLabel(
        photo ? widgets::ThumbnailPipeline::kClearingTitle : kClearingTitle, m_clearingNotice));
    notice->addWidget(new QLabel(photo ? widgets::ThumbnailPipeline::kClearingText
                                 : mode == Mode::VideoSearch ? kClearingVideosText
                                                             : kClearingFilesText,
                                 m_clearingNotice));
    // Single-shot: each startClearing leads to exactly one finishClearing.
    m_clearingTimer->setSingleShot(true);
    connect(m_clearingTimer, &QTimer::timeout, this, &CarvingWindow::finishClearing);
}

// The scan reads m_job and calls back into this window, so both workers are stopped and joined
// before any member is destroyed.
CarvingWindow::~CarvingWindow() {
    // The scan reads this window's job: it ends before the job goes.
    m_app.workers().stopAndWait(kScanWorker);
    m_app.workers().stopAndWait(kStopWorker);
}

// A null item gives an empty path.
QString CarvingWindow::savedPathOf(const QListWidgetItem* item) {
    return item != nullptr ? item->data(kSavedPathRole).toString() : QString();
}

// For example, destination "D:/out" gives "D:/out/Velantrix NTFS Recovery/<mode word> Search".
QString CarvingWindow::modeFolder(const QString& destination) const {
    return QDir(destination).filePath("Velantrix NTFS Recovery/" + m_modeWord + " Search");
}

// Checks the drive page's choice and fills state.search. In Photo Search it moves straight to the
// destination page; otherwise it first loads the type list, and the program ends if a definition
// file cannot be read.
void CarvingWindow::nextOnDrivePage() {
    AppState& state = m_app.state();
    engine::drives::DriveState& drives = state.drives;
    // Next does nothing while the drive tree is being built or once a scan has been started.
    if (drives.treeBuilding || scanStartedCount() != 0) {
        return;
    }
    DrivePage* page = drivePage();
    const engine::drives::DriveTree& tree = page->driveTree();
    const engine::drives::TreeNode* node = page->currentNode();
    // The root and the two group nodes are containers, not drives.
    if (node == nullptr || node == &tree.root() || node == &tree.physicalDrives() ||
        node == &tree.logicalDrives()) {
        m_app.prompter().inform(kSelectDriveMessage);
        return;
    }
    // A child of the logical-drive group that carries a record; the user may still choose to scan
    // it another way or cancel.
    const bool logicalDrive = node->parent == &tree.logicalDrives() && node->record;
    if (logicalDrive && !askLogicalOrPhysical(*node)) {
        return;
    }
    const auto start = ParseSectorNumber(page->startEdit()->text());
    const auto end = ParseSectorNumber(page->endEdit()->text());
    // The start box is checked first, so an empty start is reported even when the end is also bad.
    if (!start) {
        m_app.prompter().inform(
            "Please enter the \xE2\x80\x98Start Sector\xE2\x80\x99 of the Drive.");
        return;
    }
    // The end must be strictly past the start: start 100 and end 100 is refused.
    if (!end || *start >= *end) {
        m_app.prompter().inform(engine::carving::kEndSectorMessage);
        return;
    }
    SearchParameters search;
    if (logicalDrive) {
        // An empty or unparsable min or max box counts as 0.
        const auto bound = [](const QLineEdit* edit) {
            return ParseSectorNumber(edit->text()).value_or(0);
        };
        search = logicalScanParameters(*node, *start, *end, bound(page->minEdit()),
                                       bound(page->maxEdit()));
    } else if (drives.selection.nodeKind == engine::disk::NodeKind::Recognised) {
        // A find of a drive's partition search: its range boxes count on the drive's device.
        const auto find = engine::drives::FindOfRecognisedNode(tree, *node, drives);
        if (!find) {
            m_app.prompter().inform(kSelectDriveMessage);
            return;
        }
        search.startSector = *start;
        search.endSector = *end;
        // The typed start and end are kept as entered, while baseSector carries the find's own
        // first sector.
        search.baseSector = find->row.startSector;
        search.driveEndSector = find->driveEndSector;
        search.devicePath = find->devicePath;
        search.fileSystem = find->row.fileSystem;
        search.nodeKind = engine::disk::NodeKind::Recognised;
    } else {
        const engine::drives::DriveSelection& selection = drives.selection;
        using engine::disk::NodeKind;
        const engine::disk::PhysicalDisk* disk = drives.disk(selection.currentDisk);
        // Only a hard disk or partition node whose disk is still known can be scanned this way.
        if ((selection.nodeKind != NodeKind::HardDisk &&
             selection.nodeKind != NodeKind::Partition) ||
            disk == nullptr) {
            m_app.prompter().inform(kSelectDriveMessage);
            return;
        }
        search.startSector = *start;
        search.endSector = *end;
        search.driveEndSector = disk->totalSectors;
        search.devicePath = disk->devicePath;
        search.diskNumber = selection.currentDisk;
        search.nodeKind = selection.nodeKind;
        // A whole-disk scan leaves the file system as default-constructed.
        if (selection.nodeKind == NodeKind::Partition) {
            search.fileSystem = selection.partitionParams.fileSystem;
        }
    }
    // Checked again because the logical-drive path computes the range instead of copying the typed
    // values.
    if (search.startSector >= search.endSector) {
        m_app.prompter().inform(engine::carving::kEndSectorMessage);
        return;
    }
    search.modeName = ModeName(mode());
    // nextOnDestinationPage reads the range and device path back from here.
    state.search = search;
    ShowScanProperties(m_destinationPage->propertyList(), search);
    ShowScanProperties(m_scanProperties, search);

    m_selection.clear();
    if (m_carveMode == CarveMode::Photo) {
        // Photo Search carves its own picture types: no list, no definition file.
        m_destinationPage->reset();
        showDestinationPage();
        m_destinationPage->destinationEdit()->setFocus();
        return;
    }
    // Loads rows from both the General and the Thorough definition files. A non-empty error ends
    // the program.
    const std::string error = engine::carving::FillTypeSelection(
        m_selection, engine::carving::FindDefinitionFile(state.executableFolder, m_generalFile),
        engine::carving::FindDefinitionFile(state.executableFolder, m_thoroughFile));
    if (!error.empty()) {
        endForDefinitionFile(error);
        return;
    }
    m_destinationPage->reset();
    m_destinationPage->showTypes(m_selection);
    showDestinationPage();
    m_destinationPage->typeList()->setFocus();  // a list there is, but for Photo Search
}

// Exit code 1; quitting stops the workers, as the existing comment notes.
void CarvingWindow::endForDefinitionFile(const std::string& error) {
    m_app.prompter().inform(error);
    // Leaving stops the workers and waits for them; the code tells a caller it failed.
    m_app.quit(1);
}

void CarvingWindow::browse() {
    SaveDialogs& dialogs = saveDialogs();
    // If the notice is declined, no picker is shown and the field keeps its text.
    if (!dialogs.readNotice(this)) {
        return;
    }
    // A cancelled picker leaves the field empty.
    m_destinationPage->destinationEdit()->setText(dialogs.chooseDestination(this));
}

// Checks the types and the folder, builds a fresh job from state.search and the page, resets the
// results and starts the scan.
void CarvingWindow::nextOnDestinationPage() {
    const SearchParameters& search = m_app.state().search;
    if (search.startSector >= search.endSector) {
        m_app.prompter().inform(engine::carving::kEndSectorMessage);
        return;
    }
    m_destinationPage->readChecks(m_selection);
    const bool photo = m_carveMode == CarveMode::Photo;
    // The rows are scanned after readChecks has copied the page's check boxes into m_selection.
    const bool anyChecked = std::any_of(m_selection.rows().begin(), m_selection.rows().end(),
                                        [](const auto& row) { return row.checked; });
    if (!photo && !anyChecked) {
        m_app.prompter().inform(engine::carving::kNoTypeSelectedMessage);
        return;
    }
    const QString destination = m_destinationPage->destination();
    const QFileInfo folder(destination);
    // The folder must be given, exist as a directory and be writable.
    if (destination.isEmpty() || !folder.isDir() || !folder.isWritable()) {
        m_app.prompter().inform(engine::session::kInvalidDestinationText);
        return;
    }
    std::string why;
    // A destination on the scanned device is refused. A non-empty `why` (the check could not
    // decide) is only shown, and the scan goes ahead.
    if (saveDialogs().onSourceDevice(destination.toStdString(), search.devicePath, why)) {
        m_app.prompter().inform(engine::session::kSameDriveText);
        return;
    }
    if (!why.empty()) {
        m_app.prompter().inform(why);
    }
    const std::string& folderOfProgram = m_app.state().executableFolder;
    if (!photo) {
        // A throwaway set: only the error matters, catching a General file that has gone missing
        // or gone bad since the drive page.
        engine::carving::DefinitionSet check;
        const std::string error = engine::carving::LoadDefinitions(
            check, m_selection,
            engine::carving::FindDefinitionFile(folderOfProgram, m_generalFile));
        if (!error.empty()) {
            endForDefinitionFile(error);
            return;
        }
    }

    // Kept absolute for modeFolder and "Open Containing Folder".
    m_destination = folder.absoluteFilePath();
    // Reset so that no field from a previous scan is carried into this one.
    m_job = engine::carving::CarveJob{};
    m_job.request.mode = m_carveMode;
    m_job.request.devicePath = search.devicePath;
    m_job.request.startSector = search.startSector;
    m_job.request.endSector = search.endSector;
    m_job.request.destination = m_destination.toStdString();
    m_job.request.trim = m_destinationPage->trimBox()->isChecked();
    // The lambda captures this; the destructor's stopAndWait keeps the window alive for as long as
    // the scan can call it.
    m_job.request.openDevice = [this](const std::string& path, engine::disk::ReadError* e) {
        return openReader(path, e, true);
    };
    // The thumbnails read each picture from the file written for it, on their own thread: as
    // much as the decoder needs, where keeping the bytes costs the carving thread a copy of the
    // whole file. Only a picture hook that asks for them gets the bytes.
    m_job.request.keepPictureBytes = photo && m_pictureHook && m_hookWantsBytes;
    if (!photo) {
        m_job.generalFile = engine::carving::FindDefinitionFile(folderOfProgram, m_generalFile);
        m_job.thoroughFile = engine::carving::FindDefinitionFile(folderOfProgram, m_thoroughFile);
    }
    // The job gets its own copy of the selection, so later changes to m_selection do not reach the
    // running scan.
    m_job.selection = m_selection;
    m_job.thorough = m_destinationPage->thoroughBox()->isChecked();
    m_summary = engine::carving::CarveSummary{};
    m_falseStarts.clear();

    clearResults();
    if (photo) {
        // One row per extension of both picture sets, General first.
        for (const auto& set : {engine::carving::PhotoGeneralDefinitions(),
                                engine::carving::PhotoThoroughDefinitions()}) {
            for (const auto& type : set.types()) {
                const QString extension = QString::fromStdString(type.extensionName());
                if (m_summaryList->findItems(extension, Qt::MatchFixedString, 0).isEmpty()) {
                    new QTreeWidgetItem(m_summaryList, {extension, "0", extension});
                }
            }
        }
    } else {
        // One zero-count row per checked type, in selection order.
        for (const auto& row : m_selection.rows()) {
            if (row.checked) {
                new QTreeWidgetItem(m_summaryList, {QString::fromStdString(row.extension), "0"});
            }
        }
    }
    m_heading->setText(ResultsFolderText(m_modeWord));
    if (photo) {
        // The pipeline is made before the scan starts, because runScan reads m_pipeline once when
        // it builds its Observer.
        startThumbnails();
    }
    startScan();
    m_fileList->setFocus();
}

// Runs on the scan worker. It writes m_summary and m_falseStarts, which carveScanEnded reads once
// the scan is over.
void CarvingWindow::runScan(std::stop_token stop, ScanResults& results,
                            engine::ScanObserver& observer) {
    (void)results;
    // Set before the scan starts, and left alone while it runs.
    Observer carveObserver(observer, this, m_pipeline.get());
    Prompter prompter(m_app.prompter(), this, stop);
    engine::carving::TypeSummaryModel summary;
    m_summary = engine::carving::RunCarveJob(m_job, summary, carveObserver, prompter, stop);
    QStringList falseStarts;
    // Only types with false starts are listed: BMP 35, PNG 0 and GIF 2 give "BMP 35, GIF 2".
    for (const auto& row : summary.rows()) {
        if (row.falseStarts > 0) {
            falseStarts << QString::fromStdString(row.extension) + " " +
                               QString::number(row.falseStarts);
        }
    }
    m_falseStarts = falseStarts.join(", ");
}

void CarvingWindow::startThumbnails() {
    // The old pipeline is destroyed before the view is cleared, so none of its signals reach the
    // emptied view.
    m_pipeline.reset();
    m_thumbnails->clear();
    m_pipeline = std::make_unique<widgets::ThumbnailPipeline>();
    // The trailing bool of thumbnailReady is not used.
    connect(m_pipeline.get(), &widgets::ThumbnailPipeline::thumbnailReady, m_thumbnails,
            [view = m_thumbnails](int index, const QImage& thumbnail, const QString& name,
                                  const QString& path,
                                  bool) { view->addThumbnail(index, thumbnail, name, path); });
    // The pictures go on being carved while the full view is emptied.
    connect(m_pipeline.get(), &widgets::ThumbnailPipeline::clearing, this,
            [this] { m_clearingNotice->show(); });
    connect(m_pipeline.get(), &widgets::ThumbnailPipeline::cleared, this, [this] {
        m_thumbnails->clear();
        m_clearingNotice->hide();
    });
}

// Stops only the thumbnail feed; the scan itself is stopped by ModeWindow.
void CarvingWindow::stopRequested() {
    if (m_pipeline) {
        m_pipeline->stop();  // nothing more is shown once Stop is pressed
    }
}

void CarvingWindow::clearResults() {
    // The pipeline exists only in Photo Search.
    if (m_pipeline) {
        m_pipeline.reset();
        m_thumbnails->clear();
    }
    // Stopping the timer cancels any pending finishClearing, and m_pending is then dropped, so no
    // file from the old scan reaches the new lists.
    m_clearingTimer->stop();
    m_clearingNotice->hide();
    m_pending.clear();
    m_failedWrites.clear();
    m_reportRows.clear();
    m_fileList->clear();
    m_summaryList->clear();
    m_permanentNote->hide();
    m_falseStartNote->hide();
    m_openFolder->hide();
    m_saveReport->hide();
    // Undoes the setEnabled(false) of a clearing cut short by this reset.
    setEnabled(true);
}

// Queued from Observer::stage on each pass: every row's count goes back to 0 and its folder column
// back to the extension, as seeded.
void CarvingWindow::passStarted() {
    if (m_carveMode != CarveMode::Photo) {
        return;
    }
    for (int i = 0; i < m_summaryList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = m_summaryList->topLevelItem(i);
        row->setText(1, "0");
        row->setText(2, row->text(0));
    }
}

// The count is read back from the cell and raised by one ("41" becomes "42"). The folder column
// shows the last directory of the file's relative path: "a/b/c.jpg" gives "b".
void CarvingWindow::countPicture(const CarvedFile& file) {
    const QString extension = QString::fromStdString(file.extension).toUpper();
    const auto found = m_summaryList->findItems(extension, Qt::MatchFixedString, 0);
    QTreeWidgetItem* row = found.isEmpty()
                               ? new QTreeWidgetItem(m_summaryList, {extension, "0", extension})
                               : found.front();
    row->setText(1, QString::number(row->text(1).toULongLong() + 1));
    const QString relative = QString::fromStdString(file.relativePath);
    row->setText(2, QFileInfo(relative).dir().dirName());
}

// Every file gets a report row and, on a write error, an entry in m_failedWrites, whether or not
// it is ever shown in the list.
void CarvingWindow::addCarvedFile(const CarvedFile& file) {
    m_reportRows.push_back(engine::session::CarvedReportRow(file));
    if (!file.writeError.empty()) {
        m_failedWrites << QString::fromStdString(file.name + ": " + file.writeError);
    }
    if (m_carveMode == CarveMode::Photo) {
        // The thumbnail view keeps its own rows and its own clearing.
        countPicture(file);
        // The hook is called even when savedPath is empty. Its bytes are empty unless the job kept
        // them.
        if (m_pictureHook) {
            m_pictureHook(QString::fromStdString(file.savedPath),
                          QByteArray(reinterpret_cast<const char*>(file.pictureBytes.data()),
                                     static_cast<qsizetype>(file.pictureBytes.size())));
        }
        return;
    }
    // While a clearing is pending, every newcomer queues behind the earlier ones, so the arrival
    // order is kept.
    if (m_clearingTimer->isActive()) {
        m_pending.push_back(file);
        return;
    }
    // The file that finds the list full is queued first, then the clearing begins.
    if (m_fileList->count() >= kRecoveredRowLimit) {
        m_pending.push_back(file);
        startClearing();
        return;
    }
    appendRow(file);
}

// The window is disabled for the pause and re-enabled by finishClearing or clearResults.
void CarvingWindow::startClearing() {
    // The list is emptied after a pause with the notice up; files that come meanwhile wait
    // for it, in the order they came.
    setEnabled(false);
    m_clearingNotice->show();
    m_clearingTimer->start(m_clearingPauseMs);
}

// Drains m_pending into the emptied list. For example, with 2500 waiting, 2000 are shown; the loop
// then finds the list full with 500 left and starts another clearing.
void CarvingWindow::finishClearing() {
    m_fileList->clear();
    m_clearingNotice->hide();
    setEnabled(true);
    while (!m_pending.empty()) {
        if (m_fileList->count() >= kRecoveredRowLimit) {
            // Full again: the file at the front waits ahead of those behind it.
            startClearing();
            return;
        }
        appendRow(m_pending.front());
        m_pending.pop_front();
    }
}

// Adds the list row and updates the type's summary row with its count, the last file's name and
// that file's folder.
void CarvingWindow::appendRow(const CarvedFile& file) {
    const QString name = QString::fromStdString(file.name);
    auto* item = new QListWidgetItem(TypeIcon(name), name, m_fileList);
    item->setData(kSavedPathRole, QString::fromStdString(file.savedPath));
    if (!file.writeError.empty()) {
        item->setToolTip(QString::fromStdString(file.writeError));
    }
    // In Signature Search only, the permanent note appears when the 2000th row is added; later
    // fills reach the limit again and call show once more.
    if (m_carveMode == CarveMode::Signature && m_fileList->count() == kRecoveredRowLimit) {
        m_permanentNote->show();
    }
    const QString extension = QString::fromStdString(file.extension).toUpper();
    const auto found = m_summaryList->findItems(extension, Qt::MatchFixedString, 0);
    QTreeWidgetItem* row =
        found.isEmpty() ? new QTreeWidgetItem(m_summaryList, {extension, "0"}) : found.front();
    // As in countPicture, the count lives in the cell text and is incremented from it.
    row->setText(1, QString::number(row->text(1).toULongLong() + 1));
    row->setText(2, name);
    row->setText(3, QFileInfo(QString::fromStdString(file.savedPath)).absolutePath());
}

// An out-of-range row gives a null item and does nothing, as does a row whose text is blank.
void CarvingWindow::openRow(int row) {
    const QListWidgetItem* item = m_fileList->item(row);
    if (item == nullptr || item->text().trimmed().isEmpty()) {
        return;
    }
    openSavedFile(savedPathOf(item));
}

void CarvingWindow::openSavedFile(const QString& path) {
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        m_app.prompter().inform(kDoesNotExist);
        return;
    }
    SaveDialogs& dialogs = saveDialogs();
    // A successful open ends here; otherwise the user is offered the file's folder.
    if (dialogs.openWithDesktop(path)) {
        return;
    }
    static const std::string kButtons[] = {"Yes", "No"};
    // "Yes" is button 0.
    if (m_app.prompter().ask(QString(kNoProgramText).arg(path).toStdString(), kButtons) == 0) {
        dialogs.openWithDesktop(QFileInfo(path).absolutePath());
    }
}

void CarvingWindow::openContainingFolder() {
    // The folder is built from the destination of the last scan started.
    const QString folder = modeFolder(m_destination);
    if (!QFileInfo::exists(folder)) {
        m_app.prompter().inform(kDoesNotExist);
        return;
    }
    saveDialogs().openWithDesktop(folder);
}

// Runs after the scan has ended. A definition-file error ends the program; otherwise the folder
// button, the report button (when any file was carved), the false-start note and a list of
// unwritten files are shown.
void CarvingWindow::carveScanEnded() {
    if (m_summary.error.rfind(kDefinitionFileError, 0) == 0) {
        // The Thorough file went missing between the passes; its message has been shown.
        m_app.quit(1);
        return;
    }
    m_openFolder->show();
    m_saveReport->setVisible(!m_reportRows.empty());
    if (!m_falseStarts.isEmpty()) {
        m_falseStartNote->setText(kFalseStartsText + m_falseStarts);
        m_falseStartNote->show();
    }
    if (!m_failedWrites.isEmpty()) {
        // The unwritten files are listed one per line, each as "name: reason".
        m_app.prompter().inform(kFilesNotWrittenText + m_failedWrites.join('\n').toStdString());
    }
}

// Going back to the drive page drops the type selection and both property lists, so the next Next
// starts from scratch.
void CarvingWindow::backFromDestinationPage() {
    m_selection.clear();
    m_destinationPage->propertyList()->clear();
    m_scanProperties->clear();
    m_destinationPage->reset();
    ModeWindow::backFromDestinationPage();
}

void CarvingWindow::backFromCarveScan() {
    // The results are cleared (pipeline, queue, lists, notes) before going back, so a new scan
    // starts empty.
    clearResults();
    showDestinationPage();
}

}  // namespace app
