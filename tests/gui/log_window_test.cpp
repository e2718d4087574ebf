#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>
#include <chrono>
#include <thread>

#include "app/basic_search_window.h"
#include "app/deep_search_window.h"
#include "app/drive_page.h"
#include "app/file_list_model.h"
#include "app/launcher_window.h"
#include "app/results_page.h"
#include "app/scan_page.h"
#include "gui_fixture.h"
#include "session/recovery_log.h"
#include "session/recovery_log_format.h"
#include "widgets/check_tree.h"
#include "widgets/file_list_view.h"

using gui_test::Child;
using gui_test::ReadGate;
using gui_test::RunningApp;

namespace {

// Every item of the tree in pre-order, with its depth and whether it shows as deleted.
QStringList TreeTexts(QTreeWidget* tree) {
    QStringList texts;
    for (QTreeWidgetItemIterator it(tree); *it != nullptr; ++it) {
        int depth = 0;
        for (QTreeWidgetItem* p = (*it)->parent(); p != nullptr; p = p->parent()) {
            ++depth;
        }
        const bool deleted = (*it)->foreground(0).color() == app::ResultsPage::deletedColour();
        texts << QString("%1%2%3").arg(QString(depth, '\t'), (*it)->text(0),
                                       deleted ? " (deleted)" : "");
    }
    return texts;
}

// Every cell of the file list, a row per line, with the row's colour kind; not the number of
// a folder's tree item, which is the window's own and follows the order items were made.
QStringList ListTexts(const app::FileListModel* model) {
    constexpr int kTreeItemColumn = 7;
    QStringList rows;
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < model->columnCount(); ++c) {
            if (c == kTreeItemColumn) {
                continue;
            }
            cells << model->data(model->index(r, c), Qt::DisplayRole).toString();
        }
        cells << model->data(model->index(r, 0), widgets::FileListView::kRowKindRole).toString();
        rows << cells.join('|');
    }
    return rows;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A Deep Search log of an empty tree.
QByteArray DeepLog() {
    engine::session::RecoveryLogData data;
    data.mode = engine::session::kDeepSearchMode;
    engine::results::ResultsTree tree;
    tree.ensureRoot();
    const auto bytes = engine::session::EncodeRecoveryLog(data, tree, {});
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

QStringList Texts(const std::vector<std::string>& texts) {
    QStringList list;
    for (const std::string& text : texts) {
        list << QString::fromStdString(text);
    }
    return list;
}

// A 1 MiB disk without partitions, to put before the sample disk in the disk order.
QString SmallDisk(const QTemporaryDir& dir) {
    const QString path = dir.filePath("small.img");
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(1 << 20) ? path : QString();
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// Save Log, Load Log, the log offered on closing and the log given on the command line, on the
// sample disk: NTFS is its first partition, FAT32 its second.
class LogWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void loadShowsWhatTheScanShowed_data();
    void loadShowsWhatTheScanShowed();
    void refusalsAtEachStage();
    void damagedLogSaysWhyAndKeepsTheWindowUsable();
    void deepLogAsksToSwitch_data();
    void deepLogAsksToSwitch();
    void closingOffersToSaveTheLog();
    void findingTheDriveAgain_data();
    void findingTheDriveAgain();
    void leavingWhileALoadIsAboutToAskEndsCleanly();
    void logOnTheCommandLine_data();
    void logOnTheCommandLine();
    void nodeKindOfNoKnownKindIsSavedAgainAsItStood();

private:
    // A new start of the program on `images` (disk 0, 1 ...), its Basic Search window open.
    void restart(const std::vector<std::string>& images);
    // The sample disk's NTFS partition scanned and logged while it is disk 0.
    QString logOfTheSampleDisk();
    void openWindow(app::Mode mode = app::Mode::BasicSearch);
    void saveLog(const QString& path);
    void loadLog(const QString& path);
    QTreeWidgetItem* rootItem() const;
    // Clicks `button` and returns the one message it gave ("(none)" when it gave none or more).
    std::string refusal(QPushButton* button);
    void selectAndWaitForListing(QTreeWidgetItem* item);

    QTemporaryDir m_dir;
    QString m_image;
    QString m_chosenLog;  // what the file dialogs answer; empty: cancelled
    std::unique_ptr<ReadGate> m_gate;
    std::unique_ptr<RunningApp> m_running;
    app::ModeWindow* m_window = nullptr;
};

void LogWindowTest::initTestCase() {
    m_image = gui_test::UnpackSampleDisk(m_dir);
    QVERIFY2(!m_image.isEmpty(), "zstd is needed (scripts/setup)");
}

void LogWindowTest::init() {
    m_gate = std::make_unique<ReadGate>();
    m_chosenLog.clear();
    m_running = std::make_unique<RunningApp>(std::vector<std::string>{m_image.toStdString()});
    openWindow();
}

void LogWindowTest::cleanup() {
    m_gate->release();
    QCOMPARE(m_running->prompter.unexpected, 0);
    m_running.reset();
    m_gate.reset();
}

void LogWindowTest::restart(const std::vector<std::string>& images) {
    m_running.reset();
    m_gate = std::make_unique<ReadGate>();
    m_running = std::make_unique<RunningApp>(images);
    openWindow();
}

QString LogWindowTest::logOfTheSampleDisk() {
    gui_test::Scan(m_window, 0);
    const QString log = m_dir.filePath("sample.ZOR");
    saveLog(log);
    return log;
}

void LogWindowTest::openWindow(app::Mode mode) {
    app::LauncherWindow* launcher = m_running->program->launcher();
    launcher->goButton(mode)->click();
    QTRY_VERIFY(launcher->modeWindow() != nullptr && launcher->modeWindow()->isVisible());
    m_window = launcher->modeWindow();
    m_window->setReaderFactory(gui_test::GatedReaderFactory(*m_gate));
    m_window->setLogFileChooser([this](QWidget*, bool) { return m_chosenLog; });
}

void LogWindowTest::saveLog(const QString& path) {
    QSignalSpy ended(m_window, &app::ModeWindow::logSaveEnded);
    m_chosenLog = path;
    m_window->saveLogButton()->click();
    QTRY_COMPARE(ended.count(), 1);
}

void LogWindowTest::loadLog(const QString& path) {
    QSignalSpy ended(m_window, &app::ModeWindow::logLoadEnded);
    m_chosenLog = path;
    m_window->loadLogButton()->click();
    QTRY_COMPARE(ended.count(), 1);
    QTRY_VERIFY(!m_window->scanRunning());
}

std::string LogWindowTest::refusal(QPushButton* button) {
    auto& texts = m_running->prompter.texts;
    texts.clear();
    button->click();
    return texts.size() == 1 ? texts.front() : std::string("(none)");
}

QTreeWidgetItem* LogWindowTest::rootItem() const {
    return m_window->resultsPage()->tree()->topLevelItem(0);
}

void LogWindowTest::selectAndWaitForListing(QTreeWidgetItem* item) {
    QSignalSpy listed(m_window, &app::ModeWindow::listingShown);
    m_window->resultsPage()->tree()->setCurrentItem(item);
    QTRY_COMPARE(listed.count(), 1);
}

void LogWindowTest::loadShowsWhatTheScanShowed_data() {
    QTest::addColumn<int>("partition");
    QTest::addColumn<QString>("listedFolder");
    QTest::newRow("NTFS") << 0 << "Old";  // a deleted folder with files
    QTest::newRow("FAT32") << 1 << "Photos";
}

void LogWindowTest::loadShowsWhatTheScanShowed() {
    QFETCH(int, partition);
    QFETCH(QString, listedFolder);
    auto& prompter = m_running->prompter;
    gui_test::Scan(m_window, partition);
    selectAndWaitForListing(Child(rootItem(), listedFolder));
    // Listing names the folder's subfolders (FAT32: "DIR2" becomes "Family"); the log keeps
    // the tree as it is shown when it is saved.
    const QStringList scannedTree = TreeTexts(m_window->resultsPage()->tree());
    const QStringList scannedList = ListTexts(m_window->resultsPage()->listModel());
    QVERIFY(!scannedList.isEmpty());
    QVERIFY(!m_window->logSaved());

    const QString log = m_dir.filePath("round trip.ZOR");
    saveLog(log);
    QCOMPARE(prompter.lastText(), std::string(engine::session::kLogSavedText));
    QVERIFY(m_window->logSaved());
    QVERIFY(m_window->isEnabled());

    m_window->backButton()->click();
    QCOMPARE(m_window->page(), app::ModeWindow::Page::Drive);
    prompter.texts.clear();
    QSignalSpy listed(m_window, &app::ModeWindow::listingShown);
    loadLog(log);
    QCOMPARE(prompter.texts,
             std::vector<std::string>{std::string(engine::session::kLogLoadedText)});
    QCOMPARE(m_window->page(), app::ModeWindow::Page::Results);
    QCOMPARE(m_window->scanStartedCount(), 10);
    QVERIFY(m_window->backButton()->isEnabled());
    QVERIFY(!m_window->nextButton()->isEnabled());
    for (QPushButton* b :
         {m_window->saveButton(), m_window->loadLogButton(), m_window->saveLogButton()}) {
        QVERIFY2(b->isEnabled(), qPrintable(b->text()));
    }
    QVERIFY(m_window->resultsPage()->tree()->isEnabled());
    QVERIFY(rootItem()->isExpanded());
    QCOMPARE(m_window->resultsPage()->tree()->currentItem(), rootItem());
    QTRY_COMPARE(listed.count(), 1);  // "Root", selected, is listed
    // A loaded log is not a saved one: closing would offer to save it.
    QVERIFY(!m_window->logSaved());
    // Listing and saving read the drive the scan read.
    QCOMPARE(m_window->results().search.devicePath, m_image.toStdString());

    QCOMPARE(TreeTexts(m_window->resultsPage()->tree()), scannedTree);
    selectAndWaitForListing(Child(rootItem(), listedFolder));
    QCOMPARE(ListTexts(m_window->resultsPage()->listModel()), scannedList);
    QCOMPARE(m_window->resultsPage()->currentFolderText(), listedFolder);
}

void LogWindowTest::refusalsAtEachStage() {
    auto& prompter = m_running->prompter;
    // Before a scan there is no log to save.
    QCOMPARE(refusal(m_window->saveLogButton()), std::string(app::kSaveLogNotAvailable));

    m_gate->holdAt = 30;
    gui_test::StartScan(m_window, 1);
    QTRY_VERIFY(m_gate->held);
    QCOMPARE(refusal(m_window->saveLogButton()), std::string(app::kSaveLogWhileScanning));
    QCOMPARE(refusal(m_window->loadLogButton()), std::string(app::kLoadLogWhileScanning));
    QCOMPARE(m_window->page(), app::ModeWindow::Page::Scan);
    m_gate->release();
    QTRY_COMPARE(m_window->page(), app::ModeWindow::Page::Results);
    QTRY_VERIFY(!m_window->scanRunning());

    // After the scan a log is loaded from the drive page only; no file is asked for.
    m_chosenLog = m_dir.filePath("never asked.ZOR");
    QCOMPARE(refusal(m_window->loadLogButton()), std::string(app::kLoadLogNotNow));
    QCOMPARE(m_window->page(), app::ModeWindow::Page::Results);
    QVERIFY(!QFile::exists(m_chosenLog));
    // Cancelling the save dialog writes nothing and says nothing.
    m_chosenLog.clear();
    prompter.texts.clear();
    m_window->saveLogButton()->click();
    QVERIFY(prompter.texts.empty());
    QVERIFY(!m_running->program->workers().isRunning(app::kLogSaveWorker));
    QVERIFY(!m_window->logSaved());

    // While a log loads (held at its first read) nothing that it uses can be touched.
    const QString log = m_dir.filePath("refusals.ZOR");
    saveLog(log);
    m_window->backButton()->click();
    m_gate->holdNextRead();
    QSignalSpy ended(m_window, &app::ModeWindow::logLoadEnded);
    m_window->loadLogButton()->click();
    QTRY_VERIFY(m_gate->held);
    QCOMPARE(m_window->scanPage()->stageText(), QString(app::kTreeLoadText));
    QVERIFY(!m_window->resultsPage()->tree()->isEnabled());
    for (QPushButton* b :
         {m_window->saveButton(), m_window->loadLogButton(), m_window->saveLogButton(),
          m_window->backButton(), m_window->nextButton()}) {
        QVERIFY2(!b->isEnabled(), qPrintable(b->text()));
    }
    prompter.texts.clear();
    m_window->drivePage()->requestRefresh();
    QCOMPARE(prompter.texts, std::vector<std::string>{app::kRefreshRefused});
    m_gate->release();
    QTRY_COMPARE(ended.count(), 1);
    for (QPushButton* b : {m_window->saveButton(), m_window->loadLogButton(),
                           m_window->saveLogButton(), m_window->backButton()}) {
        QVERIFY2(b->isEnabled(), qPrintable(b->text()));
    }
    QCOMPARE(m_window->page(), app::ModeWindow::Page::Results);
}

void LogWindowTest::damagedLogSaysWhyAndKeepsTheWindowUsable() {
    gui_test::Scan(m_window, 0);
    const QString good = m_dir.filePath("good.ZOR");
    saveLog(good);
    m_window->backButton()->click();
    const QByteArray bytes = ReadFile(good);
    // The end marker of the tree, as the log spells it: UTF-16LE.
    const QString marker =
        QString::fromUtf8(engine::session::kLogEndMarker.data(),
                          static_cast<qsizetype>(engine::session::kLogEndMarker.size()));
    const qsizetype markerAt =
        bytes.indexOf(QByteArray(reinterpret_cast<const char*>(marker.utf16()), marker.size() * 2));
    QVERIFY(markerAt > 0);

    const struct {
        const char* why;
        qsizetype size;
        bool treeKept;
    } rows[] = {
        {"cut in the header", 20, false},
        {"cut in the tree", markerAt - 9, true},
        {"cut in the file table", bytes.size() - 3, true},
    };
    auto& prompter = m_running->prompter;
    const QString cut = m_dir.filePath("cut.ZOR");
    for (const auto& r : rows) {
        WriteFile(cut, bytes.left(r.size));
        prompter.texts.clear();
        loadLog(cut);
        QVERIFY2(prompter.texts.size() == 1, r.why);
        const std::string& text = prompter.texts.front();
        const std::string invalid(engine::session::kInvalidLogText);
        // The reason comes first, then the invalid-log message.
        QVERIFY2(text.size() > invalid.size() + 2 && text.ends_with("\n\n" + invalid), r.why);
        QVERIFY2(m_window->scanStartedCount() == 0, r.why);
        QVERIFY2(m_window->backButton()->isEnabled(), r.why);
        QVERIFY2(m_window->loadLogButton()->isEnabled(), r.why);
        if (r.treeKept) {
            QVERIFY2(m_window->page() == app::ModeWindow::Page::Results, r.why);
            QVERIFY2(rootItem() != nullptr && rootItem()->childCount() > 0, r.why);
            // Nothing of a damaged log is saved or logged again.
            QCOMPARE(refusal(m_window->saveButton()), std::string(app::kSaveNotAvailable));
            QCOMPARE(refusal(m_window->saveLogButton()), std::string(app::kSaveLogNotAvailable));
            m_window->backButton()->click();
        }
        QVERIFY2(m_window->page() == app::ModeWindow::Page::Drive, r.why);
        QVERIFY2(m_window->isVisible(), r.why);
    }
    // The window still loads a sound log.
    loadLog(good);
    QCOMPARE(m_window->page(), app::ModeWindow::Page::Results);
    QVERIFY(Child(rootItem(), "Documents") != nullptr);
}

void LogWindowTest::deepLogAsksToSwitch_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("switched");
    QTest::newRow("Yes") << "Yes" << true;
    QTest::newRow("No") << "No" << false;
}

void LogWindowTest::deepLogAsksToSwitch() {
    QFETCH(QString, answer);
    QFETCH(bool, switched);
    const QString log = m_dir.filePath("deep.ZOR");
    WriteFile(log, DeepLog());

    auto& prompter = m_running->prompter;
    prompter.texts.clear();
    prompter.answers = {answer.toStdString()};
    QPointer<app::ModeWindow> basic = m_window;
    QSignalSpy ended(m_window, &app::ModeWindow::logLoadEnded);
    m_chosenLog = log;
    m_window->loadLogButton()->click();
    QTRY_COMPARE(ended.count(), 1);
    QCOMPARE(prompter.texts.front(), std::string(engine::session::kSwitchToDeepText));
    app::LauncherWindow* launcher = m_running->program->launcher();
    if (switched) {
        // The Deep Search window takes the log over; this one is unsound, so it says why and
        // stays on its drive page.
        QTRY_VERIFY(basic.isNull());
        m_window = launcher->modeWindow();
        QVERIFY(qobject_cast<app::DeepSearchWindow*>(m_window) != nullptr);
        QTRY_COMPARE(prompter.texts.size(), std::size_t{2});
        QTRY_VERIFY(!m_running->program->workers().isRunning(app::kLogLoadWorker));
        QVERIFY(prompter.texts.back().ends_with(engine::session::kInvalidLogText));
        QVERIFY(!launcher->isVisible());
    } else {
        QTRY_VERIFY(!m_window->scanRunning());
        QCOMPARE(prompter.texts.size(), std::size_t{1});
        QCOMPARE(launcher->modeWindow(), m_window);
    }
    QCOMPARE(m_window->page(), app::ModeWindow::Page::Drive);
    QCOMPARE(m_window->scanStartedCount(), 0);
    QVERIFY(m_window->isVisible());
    QVERIFY(m_window->nextButton()->isEnabled() && m_window->backButton()->isEnabled());
    QVERIFY(m_window->loadLogButton()->isEnabled());
}

void LogWindowTest::closingOffersToSaveTheLog() {
    gui_test::Scan(m_window, 1);
    auto& prompter = m_running->prompter;
    const std::string exitQuestion = "Do you want to exit from Velantrix NTFS Recovery?";
    const QString log = m_dir.filePath("on closing.ZOR");
    const struct {
        const char* why;
        std::deque<std::string> answers;
        QString chosen;
        std::vector<std::string> texts;
        bool savedAfter;
    } rows[] = {
        {"No: only the exit question follows",
         {"No", "No"},
         log,
         {app::kSaveLogQuestion, exitQuestion},
         false},
        {"Yes, dialog cancelled", {"Yes", "No"}, "", {app::kSaveLogQuestion, exitQuestion}, false},
        {"Yes, a folder that is not there",
         {"Yes", "No"},
         m_dir.filePath("missing/on closing.ZOR"),
         {app::kSaveLogQuestion, "(failure)", exitQuestion},
         false},
        {"Yes",
         {"Yes", "No"},
         log,
         {app::kSaveLogQuestion, std::string(engine::session::kLogSavedText), exitQuestion},
         true},
        {"saved: the exit question alone", {"No"}, log, {exitQuestion}, true},
    };
    for (const auto& r : rows) {
        prompter.texts.clear();
        prompter.answers = r.answers;
        m_chosenLog = r.chosen;
        m_window->close();
        std::vector<std::string> texts = prompter.texts;
        for (std::string& text : texts) {
            if (text.starts_with("The Recovery scanning Log could not be saved: ")) {
                text = "(failure)";
            }
        }
        QVERIFY2(texts == r.texts, r.why);
        QVERIFY2(m_window->logSaved() == r.savedAfter, r.why);
        QVERIFY2(m_window->isVisible() && m_window->isEnabled(), r.why);
        QVERIFY2(QFile::exists(log) == r.savedAfter, r.why);
    }
    // The log written on closing loads.
    m_window->backButton()->click();
    loadLog(log);
    QCOMPARE(m_window->page(), app::ModeWindow::Page::Results);
    QVERIFY(Child(rootItem(), "Photos") != nullptr);
}

void LogWindowTest::findingTheDriveAgain_data() {
    QTest::addColumn<QStringList>("disks");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<bool>("loaded");
    const QString question =
        "Original Media connection order on Disk number '0' has been replaced with media of "
        "disk number '1' since you saved the selected recovery Log.\n\nDo you want to continue?";
    const QString loaded = QString::fromUtf8(engine::session::kLogLoadedText.data());
    // "small": a disk before the sample disk; "lookalike": a disk of the sample disk's size
    // and partition table whose partitions are empty.
    QTest::newRow("now disk 1, taken")
        << QStringList{"small", "sample"} << "Yes" << QStringList{question, loaded} << true;
    QTest::newRow("now disk 1, declined")
        << QStringList{"small", "sample"} << "No" << QStringList{question} << false;
    QTest::newRow("same size, other contents")
        << QStringList{"lookalike"} << "" << QStringList{"(moved)"} << false;
}

void LogWindowTest::findingTheDriveAgain() {
    QFETCH(QStringList, disks);
    QFETCH(QString, answer);
    QFETCH(QStringList, texts);
    QFETCH(bool, loaded);
    const QString log = logOfTheSampleDisk();
    const QString small = SmallDisk(m_dir);
    const QString lookalike = gui_test::MakeTwoPartitionImage(m_dir);
    std::vector<std::string> images;
    for (const QString& disk : disks) {
        images.push_back((disk == "small"    ? small
                          : disk == "sample" ? m_image
                                             : lookalike)
                             .toStdString());
    }
    restart(images);
    auto& prompter = m_running->prompter;
    if (!answer.isEmpty()) {
        prompter.answers = {answer.toStdString()};
    }
    loadLog(log);
    QStringList shown = Texts(prompter.texts);
    const QString moved = QString::fromUtf8(engine::session::kMediaMovedText.data());
    for (QString& text : shown) {
        if (text.startsWith(moved + "\n\n(") && text.endsWith(")")) {
            text = "(moved)";  // the message, then what did not match
        }
    }
    QCOMPARE(shown, texts);
    QCOMPARE(m_window->page(),
             loaded ? app::ModeWindow::Page::Results : app::ModeWindow::Page::Drive);
    if (loaded) {
        // Listing and saving read the disk where the log's disk is now.
        QCOMPARE(m_window->results().search.devicePath, m_image.toStdString());
        QCOMPARE(m_window->results().search.diskNumber, 1u);
        QVERIFY(Child(rootItem(), "Documents") != nullptr);
    }
}

void LogWindowTest::leavingWhileALoadIsAboutToAskEndsCleanly() {
    const QString log = logOfTheSampleDisk();
    const QString small = SmallDisk(m_dir);
    restart({small.toStdString(), m_image.toStdString()});
    // The load is held at its first read, the check of the disk it is about to offer.
    m_gate->holdNextRead();
    m_chosenLog = log;
    m_window->loadLogButton()->click();
    QTRY_VERIFY(m_gate->held);
    QSignalSpy finished(m_running->program.get(), &app::Application::finished);
    auto& prompter = m_running->prompter;
    prompter.texts.clear();
    prompter.answers = {"Yes"};
    prompter.onAsk = [this] {
        m_gate->release();
        // Time for the load to reach its question and wait for the answer, which this thread,
        // about to wait for the load, cannot give.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    };
    // Leaving stops the load and waits for it; its question is then never asked.
    m_window->close();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(prompter.texts,
             std::vector<std::string>{"Do you want to exit from Velantrix NTFS Recovery?"});
    QVERIFY(!m_running->program->workers().anyRunning());
}

void LogWindowTest::logOnTheCommandLine_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<bool>("windowOpens");
    QTest::newRow("Basic Search log")
        << "basic" << Texts({std::string(engine::session::kLogLoadedText)}) << true;
    QTest::newRow("bad header") << "bad" << Texts({std::string(engine::session::kInvalidLogText)})
                                << false;
    QTest::newRow("Deep Search log")
        << "deep" << Texts({std::string(engine::session::kLogLoadedText)}) << true;
}

void LogWindowTest::logOnTheCommandLine() {
    QFETCH(QString, kind);
    QFETCH(QStringList, texts);
    QFETCH(bool, windowOpens);
    // A log of the NTFS partition from a window of its own.
    if (kind == "deep") {
        m_window->backButton()->click();
        openWindow(app::Mode::DeepSearch);
    }
    gui_test::Scan(m_window, 0);
    const QString log = m_dir.filePath("command line.ZOR");
    saveLog(log);
    m_running.reset();
    QByteArray bytes = ReadFile(log);
    if (kind == "bad") {
        bytes = "not a log at all";
    }
    WriteFile(log, bytes);

    m_running = std::make_unique<RunningApp>(std::vector<std::string>{m_image.toStdString()},
                                             log.toStdString());
    app::LauncherWindow* launcher = m_running->program->launcher();
    QVERIFY(launcher != nullptr);
    QVERIFY(m_running->program->splashWindow() == nullptr);
    QVERIFY(m_running->program->state().launchLogPath.empty());
    if (!windowOpens) {
        QCOMPARE(Texts(m_running->prompter.texts), texts);
        QVERIFY(launcher->isVisible());
        QVERIFY(launcher->modeWindow() == nullptr);
        QVERIFY(!launcher->isLaunching());
        return;
    }
    m_window = launcher->modeWindow();
    QVERIFY(m_window != nullptr && m_window->isVisible());
    QVERIFY(!launcher->isVisible());
    QCOMPARE(qobject_cast<app::DeepSearchWindow*>(m_window) != nullptr, kind == "deep");
    QSignalSpy listed(m_window, &app::ModeWindow::listingShown);
    QTRY_COMPARE(m_window->page(), app::ModeWindow::Page::Results);
    QTRY_COMPARE(listed.count(), 1);
    QCOMPARE(Texts(m_running->prompter.texts), texts);
    QCOMPARE(m_window->scanStartedCount(), 10);
    QVERIFY(Child(rootItem(), "Documents") != nullptr);
    // Back to the drive page, then to the launcher: a later Load Log asks for a file.
    m_window->backButton()->click();
    QCOMPARE(m_window->page(), app::ModeWindow::Page::Drive);
    m_window->backButton()->click();
    QTRY_VERIFY(launcher->isVisible());
}

QTEST_MAIN(LogWindowTest)
// A log may name a node kind this program does not have; loading it and saving the results
// again keeps that text as it stood.
void LogWindowTest::nodeKindOfNoKnownKindIsSavedAgainAsItStood() {
    const QString log = logOfTheSampleDisk();
    QByteArray bytes = ReadFile(log);
    // The log begins with the node kind: FF, FE FF, its length, then "part" in UTF-16.
    const QByteArray part("p\0a\0r\0t\0", 8);
    const QByteArray foreign("w\0h\0o\0l\0", 8);
    QCOMPARE(bytes.indexOf(part), 4);
    bytes.replace(4, 8, foreign);
    bytes.chop(static_cast<qsizetype>(engine::session::kLogChecksumLineBytes));
    engine::session::LogEncoder checksum;
    checksum.line(engine::session::LogChecksumText(
        std::span(reinterpret_cast<const std::byte*>(bytes.constData()),
                  static_cast<std::size_t>(bytes.size()))));
    bytes.append(reinterpret_cast<const char*>(checksum.bytes().data()),
                 static_cast<qsizetype>(checksum.bytes().size()));
    const QString edited = m_dir.filePath("foreign kind.ZOR");
    WriteFile(edited, bytes);

    m_window->backButton()->click();
    m_running->prompter.texts.clear();
    loadLog(edited);
    QCOMPARE(m_running->prompter.texts,
             std::vector<std::string>{std::string(engine::session::kLogLoadedText)});
    const QString again = m_dir.filePath("saved again.ZOR");
    saveLog(again);
    QCOMPARE(m_running->prompter.lastText(), std::string(engine::session::kLogSavedText));
    QCOMPARE(ReadFile(again).mid(4, 8), foreign);
}

#include "log_window_test.moc"
