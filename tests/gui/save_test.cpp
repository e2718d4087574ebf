/*
 * Tests saving recovered files from the Basic and Deep Search windows on the unpacked sample disk.
 * Each test scans a partition, checks folders or selects list rows, and clicks Save. It then
 * compares what lands in a temporary destination with what the engine's own SaveSelectionTo writes
 * for the same selection. ScriptedSaveDialogs stands in for the window's save dialogs and answers
 * from a DialogScript that the test shares with it: the test sets answers before a save and reads
 * back what was asked afterwards. init gives every test a fresh program, window, destination and
 * script, and cleanup fails the test if the prompter or the script met a question it had no answer
 * for.
 */
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>
#include <deque>
#include <functional>
#include <map>

#include "app/destination_notice_dialog.h"
#include "app/drive_page.h"
#include "app/file_list_model.h"
#include "app/launcher_window.h"
#include "app/replace_file_dialog.h"
#include "app/results_page.h"
#include "app/save_dialogs.h"
#include "app/saving_window.h"
#include "gui_fixture.h"
#include "session/save_selection.h"
#include "session/search_session.h"
#include "widgets/check_tree.h"
#include "widgets/file_list_view.h"

using engine::session::CollisionAnswer;
using engine::session::CollisionReply;
using gui_test::Child;
using gui_test::RunningApp;

namespace {

// What the save command's dialogs were asked and how they answer, kept by the test while the
// window owns the dialogs.
struct DialogScript {
    // The answer readNotice gives; false stands for closing the notice, after which the save asks
    // nothing more and shows no text.
    bool readNotice = true;
    // Returned by chooseDestination; an empty string stands for choosing no folder.
    QString destination;
    // When true, onSourceDevice says the destination is on the source device without asking the
    // base class.
    bool sameDevice = false;
    // What openWithDesktop returns; false makes the window tell the user that no desktop program
    // would open the file.
    bool desktopOpens = true;
    // Returned by keepSaveTimes: true keeps the save's own times, false gives written files their
    // times from the source.
    bool keepSaveTimes = false;
    QString reportFile;  // the answer to "Save Report..."'s file dialog
    // Consumed front to back, one per askReplace; an answer given "to all" stops further
    // questions, so later entries may stay unused.
    std::deque<CollisionReply> replies;
    // Runs when the Replace dialog would be up, before it answers (what a user does meanwhile).
    std::function<void()> onReplace;

    // Counters and records below are filled by the dialogs during a save and read by the test
    // afterwards.
    int notices = 0;
    int destinationsAsked = 0;
    // Each (existing, proposed) path pair askReplace was given, in call order.
    std::vector<std::pair<std::string, std::string>> replaceAsked;
    // Questions the script had no answer for; cleanup requires zero.
    int unexpected = 0;
    std::vector<QString> opened;
    // The bytes of the last file opened, read while openWithDesktop runs, so they can be checked
    // even when opening is refused.
    QByteArray openedBytes;
};

// Each override records its call in the shared script before answering, so a test can count and
// inspect every question a save asked.
class ScriptedSaveDialogs final : public app::SaveDialogs {
public:
    explicit ScriptedSaveDialogs(std::shared_ptr<DialogScript> script)
        : m_script(std::move(script)) {}
    bool readNotice(QWidget*) override {
        ++m_script->notices;
        return m_script->readNotice;
    }
    QString chooseDestination(QWidget*) override {
        ++m_script->destinationsAsked;
        return m_script->destination;
    }
    CollisionReply askReplace(QWidget*, const std::string& existing,
                              const std::string& proposed) override {
        m_script->replaceAsked.emplace_back(existing, proposed);
        // Runs before a reply is taken, so a callback that clicks Stop or closes the window acts
        // while the save still waits for this answer.
        if (m_script->onReplace) {
            m_script->onReplace();
        }
        // Running out of scripted replies counts as unexpected and answers with a
        // default-constructed reply.
        if (m_script->replies.empty()) {
            ++m_script->unexpected;
            return {};
        }
        CollisionReply reply = m_script->replies.front();
        m_script->replies.pop_front();
        return reply;
    }
    bool onSourceDevice(const std::string& destination, const std::string& source,
                        std::string& why) override {
        // Short-circuits: with sameDevice set the base check is not run and `why` is left as it
        // was passed in.
        return m_script->sameDevice || SaveDialogs::onSourceDevice(destination, source, why);
    }
    bool keepSaveTimes() const override { return m_script->keepSaveTimes; }
    QString chooseReportFile(QWidget*) override {
        // An empty reportFile means the test did not expect this dialog, so the call counts as
        // unexpected; the empty path is still returned.
        if (m_script->reportFile.isEmpty()) {
            ++m_script->unexpected;
        }
        return m_script->reportFile;
    }
    bool openWithDesktop(const QString& path) override {
        m_script->opened.push_back(path);
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            m_script->openedBytes = file.readAll();
        }
        return m_script->desktopOpens;
    }

private:
    std::shared_ptr<DialogScript> m_script;
};

// Builds a reply that sets only the answer, leaving the other fields at their defaults.
CollisionReply Reply(CollisionAnswer answer) {
    CollisionReply reply;
    reply.answer = answer;
    return reply;
}

// Every file below `folder`, by its path relative to it, with its bytes.
std::map<QString, QByteArray> FilesBelow(const QString& folder) {
    // Keys are paths relative to `folder`, such as "Photos/RECEIPT.BMP"; hidden files are
    // included. The map is ordered, so two saves compare equal exactly when they hold the same
    // paths with the same bytes.
    std::map<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // A file that cannot be opened is still listed, with no bytes.
        file.open(QIODevice::ReadOnly);
        files[QDir(folder).relativeFilePath(path)] = file.readAll();
    }
    return files;
}

// Compares only the first start.size() characters; a text shorter than `start` never matches, and
// an empty `start` always does.
bool StartsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

}  // namespace

// Saving from the Basic Search window on the sample disk: NTFS is its first partition, FAT32
// its second.
class SaveTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void dialogsAnswerAsTheyRead();
    void saveWritesTheChosenFilesByteExact_data();
    void saveWritesTheChosenFilesByteExact();
    void destinationsRefused();
    void secondSaveAsksBeforeReplacing();
    void aLinkPlantedInTheDestinationIsNeverFollowed();
    void stopOrSkipWhileAskingLeavesAConsistentSummary_data();
    void stopOrSkipWhileAskingLeavesAConsistentSummary();
    void closingWhileAskingLeavesCleanly();
    void savingAfterALogLoadWritesWhatTheScanWrote_data();
    void savingAfterALogLoadWritesWhatTheScanWrote();
    void openCopiesTheFileForTheDesktop();
    void savedFilesKeepTheirTimesAndTheSummaryOffersAReport_data();
    void savedFilesKeepTheirTimesAndTheSummaryOffersAReport();

private:
    // Scans child `partition` of disk 0: 0 is the NTFS partition, 1 the FAT32 one.
    void scan(int partition);
    // The tree's single top-level item, the "Root" folder of the scan.
    QTreeWidgetItem* rootItem() const;
    void list(QTreeWidgetItem* item);
    // Index of the list row whose name matches exactly, or -1 when there is none.
    int rowNamed(const QString& name) const;
    // Clicks Save and waits until the save has ended and its outcome was shown.
    void saveAndWait();
    // What the engine itself writes for `selection`, into a folder of its own.
    std::map<QString, QByteArray> engineSave(const engine::session::SaveSelection& selection);

    QTemporaryDir m_dir;
    QString m_image;
    // Recreated in init, so each test's first save starts into an empty folder.
    std::unique_ptr<QTemporaryDir> m_destination;
    std::unique_ptr<RunningApp> m_running;
    // Shared with the window's ScriptedSaveDialogs; the test edits it between saves.
    std::shared_ptr<DialogScript> m_script;
    app::ModeWindow* m_window = nullptr;
};

// The sample disk is unpacked once for all tests; every test opens it afresh as an image.
void SaveTest::initTestCase() {
    m_image = gui_test::UnpackSampleDisk(m_dir);
    QVERIFY2(!m_image.isEmpty(), "zstd is needed (scripts/setup)");
}

// Every test starts with its own program and a visible Basic Search window. The scripted dialogs
// are installed before any Save click, with the fresh destination as the folder they choose.
void SaveTest::init() {
    m_destination = std::make_unique<QTemporaryDir>();
    m_running = std::make_unique<RunningApp>(std::vector<std::string>{m_image.toStdString()});
    app::LauncherWindow* launcher = m_running->program->launcher();
    launcher->goButton(app::Mode::BasicSearch)->click();
    QTRY_VERIFY(launcher->modeWindow() != nullptr && launcher->modeWindow()->isVisible());
    m_window = launcher->modeWindow();
    m_script = std::make_shared<DialogScript>();
    m_script->destination = m_destination->path();
    m_window->setSaveDialogs(std::make_unique<ScriptedSaveDialogs>(m_script));
}

// The checks come before the resets, because resetting m_running destroys the prompter they read;
// resetting m_destination deletes the folder and what was saved into it.
void SaveTest::cleanup() {
    QCOMPARE(m_running->prompter.unexpected, 0);
    QCOMPARE(m_script->unexpected, 0);
    m_running.reset();
    m_destination.reset();
}

// The spy is made before the click so the listing of "Root", which ends the scan, cannot be
// missed.
void SaveTest::scan(int partition) {
    QSignalSpy listed(m_window, &app::ModeWindow::listingShown);
    app::DrivePage* page = m_window->drivePage();
    const auto& disk = *page->driveTree().physicalDrives().children.at(0);
    QVERIFY(page->selectNode(disk.children.at(static_cast<std::size_t>(partition)).get()));
    m_window->nextButton()->click();
    QTRY_COMPARE(m_window->page(), app::ModeWindow::Page::Results);
    QTRY_COMPARE(listed.count(), 1);  // "Root"
}

QTreeWidgetItem* SaveTest::rootItem() const {
    return m_window->resultsPage()->tree()->topLevelItem(0);
}

// Making `item` current lists its folder; the wait ends at the one listing this causes.
void SaveTest::list(QTreeWidgetItem* item) {
    QVERIFY(item != nullptr);
    QSignalSpy listed(m_window, &app::ModeWindow::listingShown);
    m_window->resultsPage()->tree()->setCurrentItem(item);
    QTRY_COMPARE(listed.count(), 1);
}

// Linear search over the list model's rows for the folder listed last.
int SaveTest::rowNamed(const QString& name) const {
    const auto& rows = m_window->resultsPage()->listModel()->rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (QString::fromStdString(rows[i].name) == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The spy exists before the click; once the save has finished, the window must be idle again: no
// scan running, the progress window hidden, and the tree and list enabled.
void SaveTest::saveAndWait() {
    QSignalSpy finished(m_window, &app::ModeWindow::saveFinished);
    m_window->saveButton()->click();
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(!m_window->scanRunning());
    QVERIFY(!m_window->savingWindow()->isVisible());
    QVERIFY(m_window->resultsPage()->tree()->isEnabled());
    QVERIFY(m_window->resultsPage()->list()->isEnabled());
}

// A reference save that goes around the window: its own reader on the scanned device, opened
// non-sequential, with a fresh prompter and SaveControl, into an empty folder, so no collision
// question can arise.
std::map<QString, QByteArray> SaveTest::engineSave(
    const engine::session::SaveSelection& selection) {
    QTemporaryDir folder;
    app::ScanResults& results = m_window->results();
    engine::disk::ReadError error;
    auto reader = engine::disk::DeviceReader::open(results.search.devicePath, &error, false);
    // A device that cannot be opened gives an empty map, which then fails any comparison with a
    // real save.
    if (!reader) {
        return {};
    }
    gui_test::ScriptedPrompter prompter;
    engine::session::SaveControl control;
    engine::session::FileSaver saver(*reader, prompter, control);
    const auto locator =
        engine::session::MakeFileLocator(results.session, results.volume, *reader, results.files);
    // Folders are listed on demand, so a checked folder's unlisted subfolders are saved too.
    const engine::session::FolderLister lister = [&](engine::results::TreeItem item) {
        return engine::session::ListFolder(results.session, *reader, results.tree, results.files,
                                           item);
    };
    engine::session::SaveSelectionTo(folder.path().toStdString(), selection, results.tree, lister,
                                     *locator, saver);
    // The files are read into the map before `folder` is deleted at return.
    return FilesBelow(folder.path());
}

// Checks the dialogs and the progress window on their own, without running a save.
void SaveTest::dialogsAnswerAsTheyRead() {
    app::DestinationNoticeDialog notice(nullptr);
    QVERIFY(
        notice.text().startsWith("1. Please select only different drive to save the "
                                 "recovered data."));
    QVERIFY(
        notice.text().contains("\n\n3. You should have sufficient free disk space in "
                               "Destination Drive that you select to save the recovered "
                               "data. "));
    QCOMPARE(notice.continueButton()->text(), QString("Continue..."));
    QCOMPARE(notice.keepSaveTimesBox()->text(), QString("Keep the save's own times"));
    QVERIFY(!notice.keepSaveTimesBox()->isChecked());
    notice.continueButton()->click();
    QCOMPARE(notice.result(), int(QDialog::Accepted));

    // Each button, with and without "Apply the answer to all the files".
    const struct {
        const char* button;
        bool toAll;
        CollisionAnswer answer;
        bool cancel;
        const char* renamedPath;
    } rows[] = {
        {"Overwrite", false, CollisionAnswer::Overwrite, false, ""},
        {"Overwrite", true, CollisionAnswer::OverwriteAll, false, ""},
        {"Skip", false, CollisionAnswer::Skip, false, ""},
        {"Skip", true, CollisionAnswer::SkipAll, false, ""},
        {"Rename", false, CollisionAnswer::Rename, false, "/d/typed.txt"},
        {"Rename", true, CollisionAnswer::RenameAll, false, ""},
        {"Cancel", false, CollisionAnswer::SkipAll, true, ""},
    };
    for (const auto& r : rows) {
        app::ReplaceFileDialog dialog("/d/a.txt", "/d/a_dd_0.txt", nullptr);
        QCOMPARE(dialog.windowTitle(), QString("Information"));
        // The field is filled for every row, so an empty renamedPath shows that the button ignored
        // it.
        dialog.newNameField()->setText("/d/typed.txt");
        dialog.applyToAllBox()->setChecked(r.toAll);
        dialog.button(r.button)->click();
        QVERIFY2(dialog.reply().answer == r.answer, r.button);
        QVERIFY2(dialog.reply().cancel == r.cancel, r.button);
        QCOMPARE(dialog.reply().renamedPath, std::string(r.renamedPath));
    }
    // Closing the window passes over the one file.
    app::ReplaceFileDialog closed("/d/a.txt", "/d/a_dd_0.txt", nullptr);
    closed.applyToAllBox()->setChecked(true);
    // Rejecting with "apply to all" checked still skips only this one file and does not cancel.
    closed.reject();
    QVERIFY(closed.reply().answer == CollisionAnswer::Skip && !closed.reply().cancel);

    // The progress window shows what the saving thread last reported.
    QWidget parent;
    // Parented to a plain widget; it is never shown.
    app::SavingWindow window(&parent);
    auto progress = std::make_shared<app::SaveProgress>();
    // filesText shows the first two counts as "2 / 5".
    progress->counts(2, 5, 1, 3);
    // A name holding tags comes back from fileNameText unchanged.
    progress->fileStarted("<b>x</b>.txt", "/d/<b>x</b>.txt", 10);
    window.follow(progress);
    // The texts kept after following stops are those the progress held when followed.
    window.stopFollowing();
    QCOMPARE(window.windowTitle(), QString("Saving Files..."));
    QCOMPARE(window.filesText(), QString("2 / 5"));
    QCOMPARE(window.fileNameText(), QString("<b>x</b>.txt"));
    QSignalSpy stop(&window, &app::SavingWindow::stopRequested);
    window.reject();  // Escape stops, like "Stop"
    QCOMPARE(stop.count(), 1);
}

// Per row: the partition scanned, the folder checked in the tree, the folder whose list rows are
// all selected, and one file that must land under the checked folder.
void SaveTest::saveWritesTheChosenFilesByteExact_data() {
    QTest::addColumn<int>("partition");
    QTest::addColumn<QString>("checked");
    QTest::addColumn<QString>("listed");
    QTest::addColumn<QString>("expectedFile");
    QTest::newRow("NTFS") << 0 << "Pictures"
                          << "Documents"
                          << "Pictures/map.bmp";
    QTest::newRow("FAT32") << 1 << "Photos"
                           << "Work"
                           << "Photos/RECEIPT.BMP";
}

void SaveTest::saveWritesTheChosenFilesByteExact() {
    QFETCH(int, partition);
    QFETCH(QString, checked);
    QFETCH(QString, listed);
    QFETCH(QString, expectedFile);
    scan(partition);
    QTreeWidgetItem* folder = Child(rootItem(), checked);
    QVERIFY(folder != nullptr);
    folder->setCheckState(0, Qt::Checked);
    // Files selected in the list of another folder are saved beside the checked folder.
    list(Child(rootItem(), listed));
    app::ResultsPage* page = m_window->resultsPage();
    // The selection is kept before saving because the save clears it, as checked below.
    page->selectAllRows();
    const std::vector<engine::results::ListRow> selected = page->selectedRows();
    QVERIFY(!selected.empty());

    saveAndWait();
    QCOMPARE(m_script->notices, 1);
    QCOMPARE(m_script->destinationsAsked, 1);
    QVERIFY2(StartsWith(m_running->prompter.lastText(),
                        "The recovered data has been saved successfully."),
             m_running->prompter.lastText().c_str());
    QVERIFY(page->selectedRows().empty());
    QVERIFY(m_window->lastSaveSummary().problems.empty());

    // The same selection rebuilt for the engine: the checked folder plus the list rows, split into
    // folders and files.
    engine::session::SaveSelection selection;
    selection.folders = {app::ResultsPage::treeItemOf(folder)};
    for (const auto& row : selected) {
        if (row.isFolder) {
            selection.folders.push_back(row.treeItem);
        } else {
            selection.files.push_back(row);
        }
    }
    const auto written = FilesBelow(m_destination->path());
    // The expected file must exist and hold bytes; then the whole destination must equal the
    // engine's save byte for byte.
    QVERIFY(written.count(expectedFile) == 1);
    QVERIFY(!written.at(expectedFile).isEmpty());
    QVERIFY(written == engineSave(selection));
    // The summary's count of written files matches what is on disk.
    QCOMPARE(m_window->lastSaveSummary().filesWritten, written.size());
}

// For each row the test sets the script and root check state, clicks Save, and expects exactly the
// listed texts: none when the notice was closed or no folder was chosen.
void SaveTest::destinationsRefused() {
    scan(1);
    auto& prompter = m_running->prompter;
    QTemporaryDir other;
    // An existing plain file, offered as a destination that is not a folder.
    QFile plainFile(other.filePath("plain.txt"));
    QVERIFY(plainFile.open(QIODevice::WriteOnly));
    plainFile.close();
    const struct {
        const char* why;
        bool check;
        bool readNotice;
        QString destination;
        bool sameDevice;
        std::vector<std::string> texts;
    } rows[] = {
        {"nothing chosen", false, true, other.path(), false, {app::kNothingToSave}},
        {"notice closed", true, false, other.path(), false, {}},
        {"no folder chosen", true, true, "", false, {}},
        {"missing folder",
         true,
         true,
         other.filePath("missing"),
         false,
         {std::string(engine::session::kInvalidDestinationText)}},
        {"a file",
         true,
         true,
         other.filePath("plain.txt"),
         false,
         {std::string(engine::session::kInvalidDestinationText)}},
        {"on the source device",
         true,
         true,
         other.path(),
         true,
         {std::string(engine::session::kSameDriveText)}},
    };
    // One spy across all rows: no refusal may start a save.
    QSignalSpy finished(m_window, &app::ModeWindow::saveFinished);
    for (const auto& r : rows) {
        // The unchecked root of the first row leaves nothing to save, which gives kNothingToSave.
        rootItem()->setCheckState(0, r.check ? Qt::Checked : Qt::Unchecked);
        m_script->readNotice = r.readNotice;
        m_script->destination = r.destination;
        m_script->sameDevice = r.sameDevice;
        prompter.texts.clear();
        m_window->saveButton()->click();
        QVERIFY2(prompter.texts == r.texts, r.why);
        QVERIFY2(!m_window->scanRunning(), r.why);
    }
    // No save finished, and the other folder still holds only the plain file, so no row created
    // anything.
    QCOMPARE(finished.count(), 0);
    QCOMPARE(QDir(other.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{"plain.txt"});
}

void SaveTest::secondSaveAsksBeforeReplacing() {
    scan(1);
    Child(rootItem(), "Photos")->setCheckState(0, Qt::Checked);
    saveAndWait();
    const auto first = FilesBelow(m_destination->path());
    // At least three files, so both scripted answers are reached and RenameAll has later files to
    // rename.
    QVERIFY(first.size() >= 3);

    // Again into the same folder: the first collision is skipped, the next renamed along with
    // every later one.
    m_script->replies = {Reply(CollisionAnswer::Skip), Reply(CollisionAnswer::RenameAll)};
    saveAndWait();
    // Exactly two questions: Skip answers the first, and RenameAll answers the second and every
    // later collision without asking again.
    QCOMPARE(m_script->replaceAsked.size(), std::size_t{2});
    const auto& [existing, proposed] = m_script->replaceAsked.front();
    const QString skipped =
        QDir(m_destination->path()).relativeFilePath(QString::fromStdString(existing));
    QVERIFY(first.count(skipped) == 1);
    const QFileInfo info(QString::fromStdString(existing));
    // The proposed name inserts "_dd_0" before the suffix, for example ".../Photos/X.BMP" becomes
    // ".../Photos/X_dd_0.BMP".
    QCOMPARE(QString::fromStdString(proposed),
             info.path() + "/" + info.completeBaseName() + "_dd_0." + info.suffix());

    const auto second = FilesBelow(m_destination->path());
    // Each first file stays, and every one but the skipped one gains a renamed copy: 5 first files
    // give 9.
    QCOMPARE(second.size(), first.size() * 2 - 1);
    for (const auto& [path, bytes] : first) {
        QCOMPARE(second.at(path), bytes);  // nothing was overwritten
        const QFileInfo original(path);
        // The renamed relative path: files at the top have path ".", and a name without suffix
        // gets no dot.
        const QString renamed = (original.path() == "." ? QString() : original.path() + "/") +
                                original.completeBaseName() + "_dd_0" +
                                (original.suffix().isEmpty() ? QString() : "." + original.suffix());
        QCOMPARE(second.count(renamed), std::size_t{path == skipped ? 0u : 1u});
        if (path != skipped) {
            QCOMPARE(second.at(renamed), bytes);
        }
    }
    QCOMPARE(m_window->lastSaveSummary().filesSkipped, std::uint64_t{1});
}

void SaveTest::aLinkPlantedInTheDestinationIsNeverFollowed() {
    // DEST/Photos is a link to another folder: neither Photos' files nor those of its
    // subfolder Family may land there; both folders are refused by the link's name, and the
    // other folder checked is saved.
    scan(1);
    Child(rootItem(), "Photos")->setCheckState(0, Qt::Checked);
    Child(rootItem(), "Work")->setCheckState(0, Qt::Checked);
    QTemporaryDir elsewhere;
    const QString link = m_destination->filePath("Photos");
    // Makes DEST/Photos a symbolic link to `elsewhere` before the save creates its folders.
    QVERIFY(QFile::link(elsewhere.path(), link));
    saveAndWait();

    // Nothing reached the link's target, and the link itself is still a link.
    QVERIFY(QDir(elsewhere.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    QVERIFY(QFileInfo(link).isSymLink());
    const engine::session::SaveSummary& summary = m_window->lastSaveSummary();
    // Only problems with exactly this reason are collected; others are ignored here.
    const std::string refused = "the folder cannot be created: " + link.toStdString() +
                                " is a symbolic link, and saving never writes through one";
    std::vector<std::string> refusedFolders;
    for (const auto& problem : summary.problems) {
        if (problem.reason == refused) {
            refusedFolders.push_back(problem.path);
        }
    }
    // Photos is refused first, then its subfolder Family below the same link path.
    QCOMPARE(refusedFolders,
             (std::vector<std::string>{link.toStdString(), link.toStdString() + "/Family"}));
    const auto saved = FilesBelow(m_destination->path());
    QVERIFY(!saved.empty());
    for (const auto& [path, bytes] : saved) {
        // Every saved file lies under Work, the one folder not refused.
        QVERIFY2(path.startsWith("Work/"), qPrintable(path));
    }
    QCOMPARE(summary.filesWritten, saved.size());
}

void SaveTest::stopOrSkipWhileAskingLeavesAConsistentSummary_data() {
    QTest::addColumn<bool>("stop");
    QTest::newRow("Stop ends the save") << true;
    QTest::newRow("Skip passes over the file being written") << false;
}

void SaveTest::stopOrSkipWhileAskingLeavesAConsistentSummary() {
    QFETCH(bool, stop);
    scan(0);
    Child(rootItem(), "Pictures")->setCheckState(0, Qt::Checked);
    // A file already there under the name of one to save holds the save at its question.
    QVERIFY(QDir(m_destination->path()).mkpath("Pictures"));
    // A file under a name that Pictures will save, so the save stops at a Replace question for it.
    QFile planted(m_destination->filePath("Pictures/logo.gif"));
    QVERIFY(planted.open(QIODevice::WriteOnly));
    planted.write("mine");
    planted.close();

    auto& prompter = m_running->prompter;
    // OverwriteAll is returned only after onReplace has clicked Stop or Skip.
    m_script->replies = {Reply(CollisionAnswer::OverwriteAll)};
    m_script->onReplace = [&] {
        // Mid-save: the results are out of reach and the window refuses what would touch them.
        QVERIFY(m_window->savingWindow()->isVisible());
        QVERIFY(!m_window->resultsPage()->tree()->isEnabled());
        QVERIFY(!m_window->resultsPage()->list()->isEnabled());
        prompter.texts.clear();
        m_window->saveButton()->click();
        // Both Save and Back are refused mid-save, each with its own text, in that order.
        m_window->back();
        QCOMPARE(prompter.texts,
                 (std::vector<std::string>{app::kSaveWhileScanning, app::kBackWhileScanning}));
        // Overwriting it then begins, and meets the button before its first byte.
        (stop ? m_window->savingWindow()->stopButton() : m_window->savingWindow()->skipButton())
            ->click();
    };
    saveAndWait();
    QCOMPARE(m_script->replaceAsked.size(), std::size_t{1});
    // The final text begins with "Saving was stopped." only when Stop was clicked.
    QCOMPARE(StartsWith(prompter.lastText(), "Saving was stopped."), stop);

    const engine::session::SaveSummary& summary = m_window->lastSaveSummary();
    QCOMPARE(summary.stopped, stop);
    if (!stop) {
        QCOMPARE(summary.filesSkipped, std::uint64_t{1});
    }
    // Problems flagged incomplete are not counted here; each other problem stands for a file not
    // written.
    std::uint64_t notWritten = 0;
    for (const auto& problem : summary.problems) {
        notWritten += problem.incomplete ? 0 : 1;
    }
    // Every file of the folder is either written or named as not written, and the planted one
    // is untouched.
    const auto all =
        engineSave({{app::ResultsPage::treeItemOf(Child(rootItem(), "Pictures"))}, {}});
    // Stop may cancel the question or, when the answer came first, the write that follows it:
    // either way every file is counted once and the planted one is kept.
    QCOMPARE(summary.filesWritten + notWritten, all.size());
    if (!stop) {
        // With Skip, every file but the planted one's is written.
        QCOMPARE(summary.filesWritten, all.size() - 1);
    }
    const auto written = FilesBelow(m_destination->path());
    // One more file than the summary counts: the planted one.
    QCOMPARE(written.size(), summary.filesWritten + 1);
    // The planted file keeps its "mine" bytes whichever button was clicked.
    QCOMPARE(written.at("Pictures/logo.gif"), QByteArray("mine"));
    for (const auto& [path, bytes] : written) {
        if (path != "Pictures/logo.gif") {
            QCOMPARE(bytes, all.at(path));
        }
    }
}

// The first save fills the destination so the second meets a collision and asks.
void SaveTest::closingWhileAskingLeavesCleanly() {
    scan(1);
    Child(rootItem(), "Photos")->setCheckState(0, Qt::Checked);
    saveAndWait();
    QSignalSpy finished(m_running->program.get(), &app::Application::finished);
    // A "Yes" is queued so a question raised while closing is answered rather than counted as
    // unexpected.
    m_running->prompter.answers = {"Yes"};
    bool closed = false;
    m_script->onReplace = [&] {
        // The user closes the program while the Replace dialog is up: the save, waiting for
        // the answer, must still be stopped and waited for.
        m_window->close();
        closed = true;
    };
    m_script->replies = {Reply(CollisionAnswer::Overwrite)};
    m_window->saveButton()->click();
    // After the close, the program has finished once and no worker is left running.
    QTRY_VERIFY(closed);
    QCOMPARE(finished.count(), 1);
    QVERIFY(!m_running->program->workers().anyRunning());
}

void SaveTest::savingAfterALogLoadWritesWhatTheScanWrote_data() {
    QTest::addColumn<int>("partition");
    QTest::addColumn<bool>("deep");
    QTest::newRow("NTFS") << 0 << false;
    QTest::newRow("FAT32") << 1 << false;
    // Deep Search over the partition's range (its file system chosen by the selection).
    QTest::newRow("Deep NTFS") << 0 << true;
    QTest::newRow("Deep FAT32") << 1 << true;
}

void SaveTest::savingAfterALogLoadWritesWhatTheScanWrote() {
    QFETCH(int, partition);
    QFETCH(bool, deep);
    // The Deep rows reopen the launcher in Deep Search mode and scan the same partition there.
    if (deep) {
        // Back on the drive page closes the Basic Search window.
        m_window->backButton()->click();
        app::LauncherWindow* launcher = m_running->program->launcher();
        launcher->goButton(app::Mode::DeepSearch)->click();
        QTRY_VERIFY(launcher->modeWindow() != nullptr && launcher->modeWindow()->isVisible());
        m_window = launcher->modeWindow();
        // The new window gets its own scripted dialogs over the same script, so destination and
        // counters carry on.
        m_window->setSaveDialogs(std::make_unique<ScriptedSaveDialogs>(m_script));
    }
    scan(partition);
    // The session's deep flag follows the window's mode.
    QCOMPARE(m_window->results().session.deep, deep);
    rootItem()->setCheckState(0, Qt::Checked);
    saveAndWait();
    const auto afterScan = FilesBelow(m_destination->path());
    QVERIFY(afterScan.size() > 3);

    const QString log = m_dir.filePath("save after load.ZOR");
    // The same fixed path answers both the log save and the log load.
    m_window->setLogFileChooser([log](QWidget*, bool) { return log; });
    QSignalSpy saved(m_window, &app::ModeWindow::logSaveEnded);
    m_window->saveLogButton()->click();
    QTRY_COMPARE(saved.count(), 1);
    m_window->backButton()->click();
    QSignalSpy listed(m_window, &app::ModeWindow::listingShown);
    m_window->loadLogButton()->click();
    QTRY_COMPARE(listed.count(), 1);  // "Root", selected once the log is loaded
    QCOMPARE(m_window->scanStartedCount(), 10);

    // The whole tree again, into a folder of its own: the same files, the same bytes.
    QTemporaryDir again;
    m_script->destination = again.path();
    rootItem()->setCheckState(0, Qt::Checked);
    saveAndWait();
    // The loaded log must save the same files with the same bytes as the scan did.
    QCOMPARE(FilesBelow(again.path()), afterScan);
}

// A double-click copies the file into the program's temp folder as TQX<n> with the original
// suffix, then hands it to the desktop.
void SaveTest::openCopiesTheFileForTheDesktop() {
    scan(0);
    list(Child(rootItem(), "Pictures"));
    const int row = rowNamed("map.bmp");
    QVERIFY(row >= 0);
    const engine::results::ListRow listed = m_window->resultsPage()->listModel()->row(row);
    const QString folder = QString::fromStdString(m_running->program->tempFolder()->path());

    m_running->prompter.texts.clear();
    QSignalSpy finished(m_window, &app::ModeWindow::saveFinished);
    auto* list = m_window->resultsPage()->list();
    emit list->doubleClicked(m_window->resultsPage()->listModel()->index(row, 0));
    QTRY_COMPARE(finished.count(), 1);
    // The first copy is numbered 0: "map.bmp" becomes TQX0.bmp.
    QCOMPARE(m_script->opened, std::vector<QString>{folder + "/TQX0.bmp"});
    const auto expected = engineSave({{}, {listed}});
    // The engine saving the lone file writes it at the top of its folder as "map.bmp", and the
    // opened copy must hold the same bytes.
    QCOMPARE(m_script->openedBytes, expected.at("map.bmp"));
    QVERIFY(m_running->prompter.texts.empty());

    // No program for it: the user reads why; the next copy takes the next number.
    m_script->desktopOpens = false;
    emit list->doubleClicked(m_window->resultsPage()->listModel()->index(row, 0));
    QTRY_COMPARE(finished.count(), 2);
    // The refused copy still takes the next number, 1.
    QCOMPARE(m_script->opened.back(), folder + "/TQX1.bmp");
    QVERIFY(StartsWith(m_running->prompter.lastText(), "No program of the desktop would open"));
}

QTEST_MAIN(SaveTest)
void SaveTest::savedFilesKeepTheirTimesAndTheSummaryOffersAReport_data() {
    QTest::addColumn<int>("partition");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("keepSaveTimes");
    QTest::addColumn<QString>("report");
    QTest::newRow("NTFS, source times, CSV") << 0 << "Pictures" << false << "report.csv";
    QTest::newRow("FAT32, source times, DFXML") << 1 << "Photos" << false << "report.xml";
    QTest::newRow("NTFS, the save's own times, DFXML") << 0 << "Pictures" << true << "r.XML";
    QTest::newRow("FAT32, the save's own times, CSV") << 1 << "Photos" << true << "report";
}

void SaveTest::savedFilesKeepTheirTimesAndTheSummaryOffersAReport() {
    QFETCH(int, partition);
    QFETCH(QString, folder);
    QFETCH(bool, keepSaveTimes);
    QFETCH(QString, report);
    scan(partition);
    Child(rootItem(), folder)->setCheckState(0, Qt::Checked);
    QTemporaryDir reports;
    m_script->keepSaveTimes = keepSaveTimes;
    m_script->reportFile = reports.filePath(report);
    // Answers the summary's question with the report button, so the report file dialog is asked.
    m_running->prompter.answers.push_back(app::kSaveReportButton);
    // Taken in UTC before the save, so written files' times can be set against it.
    const QDateTime started = QDateTime::currentDateTimeUtc();
    saveAndWait();
    // The queued answer was consumed: the summary asked its question.
    QVERIFY(m_running->prompter.answers.empty());
    QVERIFY2(StartsWith(m_running->prompter.lastText(), "The report of "),
             m_running->prompter.lastText().c_str());

    const auto written = FilesBelow(m_destination->path());
    QVERIFY(written.size() >= 2);
    QFile file(m_script->reportFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    const bool dfxml = report.endsWith(".xml", Qt::CaseInsensitive);
    QCOMPARE(text.startsWith("<?xml"), dfxml);
    // DFXML holds one fileobject per file; CSV holds one "\r\n" per file plus one more, so 3 files
    // give 4.
    QCOMPARE(text.count(dfxml ? "<fileobject>" : "\r\n"),
             static_cast<qsizetype>(written.size() + (dfxml ? 0 : 1)));
    for (const auto& [path, bytes] : written) {
        // Each written file's SHA-256, in hex, must appear somewhere in the report.
        const QString hash = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
        QVERIFY2(text.contains(hash), qPrintable(path));
        // The sample disk's files were written long before this test runs.
        const QDateTime modified = QFileInfo(m_destination->filePath(path)).lastModified().toUTC();
        if (keepSaveTimes) {
            // Save times: no earlier than 2 seconds before the save started. Source times: more
            // than a minute before it.
            QVERIFY2(modified >= started.addSecs(-2), qPrintable(path));
        } else {
            QVERIFY2(modified < started.addSecs(-60), qPrintable(path));
        }
    }
}

#include "save_test.moc"
