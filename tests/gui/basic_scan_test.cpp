/*
 * Drives the Basic Search window of a whole running program through Qt Test, on a sample disk
 * image whose first partition is NTFS and second FAT32. Each test gets a fresh RunningApp from
 * init, opens the window, and makes its scans read through a gated reader factory built on m_gate.
 * Tests that need a scan in flight set the gate's holdAt, start the scan, wait for held, act, then
 * release the gate. cleanup always releases the gate first, checks that no unexpected prompt came,
 * and destroys the program before the gate it was given by reference.
 */
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>

#include "app/basic_search_window.h"
#include "app/drive_page.h"
#include "app/file_list_model.h"
#include "app/launcher_window.h"
#include "app/listing_wait_dialog.h"
#include "app/results_page.h"
#include "app/scan_page.h"
#include "gui_fixture.h"
#include "support/aimed_volumes.h"
#include "widgets/check_tree.h"
#include "widgets/file_list_view.h"
#include "widgets/sector_progress.h"

using engine::results::CheckState;
using engine::results::TreeItem;
using gui_test::Child;
using gui_test::ReadGate;
using gui_test::RunningApp;

namespace {

// Column-0 texts of the direct children in view order, so a QCOMPARE against a list checks both
// the names and their order.
QStringList ChildTexts(QTreeWidgetItem* item) {
    QStringList texts;
    for (int i = 0; i < item->childCount(); ++i) {
        texts << item->child(i)->text(0);
    }
    return texts;
}

}  // namespace

// Basic Search through the window on the sample disk: NTFS is its first partition, FAT32 its
// second.
class BasicScanTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void progressNeverMovesBack();
    // Supplies the rows of the data-driven scanShowsTheFolderTree, one per partition of the sample
    // disk.
    void scanShowsTheFolderTree_data();
    void scanShowsTheFolderTree();
    void listingReadsFileRecordsOnce();
    void aNewSelectionReplacesTheListing();
    void checkingAFolderChecksItsSubtree();
    void stopHalfwayLeavesAConsistentTree();
    void refusalsWhileScanning();
    void backEmptiesEverything();
    void closingDuringAScanLeavesCleanly();
    void aHundredThousandNestedFoldersFitTheTree();

private:
    void openWindow();
    void startScan(int partition);
    void scan(int partition);
    QTreeWidgetItem* rootItem() const;
    void selectAndWaitForListing(QTreeWidgetItem* item);

    // Holds the unpacked sample image for the whole test case and also receives the deep-chain
    // image of the last test.
    QTemporaryDir m_dir;
    QString m_image;
    // Plain pointer into m_gateOwner, for the tests' use; the window's reader factory holds the
    // same gate.
    ReadGate* m_gate = nullptr;
    // Destroyed in cleanup only after m_running, because the program's readers were made with a
    // reference to this gate.
    std::unique_ptr<ReadGate> m_gateOwner;
    std::unique_ptr<RunningApp> m_running;
    // Not owned: the launcher's mode window, set again by every openWindow.
    app::ModeWindow* m_window = nullptr;
};

// Runs once for all tests; an empty path means the image could not be unpacked, and the message
// names the tool needed.
void BasicScanTest::initTestCase() {
    m_image = gui_test::UnpackSampleDisk(m_dir);
    QVERIFY2(!m_image.isEmpty(), "zstd is needed (scripts/setup)");
}

void BasicScanTest::init() {
    m_gateOwner = std::make_unique<ReadGate>();
    m_gate = m_gateOwner.get();
    m_running = std::make_unique<RunningApp>(std::vector<std::string>{m_image.toStdString()});
    openWindow();
}

// Releasing first lets a scan still held by the gate run on, so the program can be torn down; the
// prompter's unexpected count catches any question no test answered.
void BasicScanTest::cleanup() {
    m_gate->release();
    QCOMPARE(m_running->prompter.unexpected, 0);
    m_running.reset();
    m_gateOwner.reset();
}

// Must be called again whenever m_running is replaced, since the window and its reader factory
// belong to the old program. The factory is swapped after the window shows, so every later scan
// reads through m_gate.
void BasicScanTest::openWindow() {
    app::LauncherWindow* launcher = m_running->program->launcher();
    launcher->goButton(app::Mode::BasicSearch)->click();
    QTRY_VERIFY(launcher->modeWindow() != nullptr && launcher->modeWindow()->isVisible());
    m_window = launcher->modeWindow();
    m_window->setReaderFactory(gui_test::GatedReaderFactory(*m_gate));
}

void BasicScanTest::startScan(int partition) {
    gui_test::StartScan(m_window, partition);
}

void BasicScanTest::scan(int partition) {
    gui_test::Scan(m_window, partition);
}

QTreeWidgetItem* BasicScanTest::rootItem() const {
    return m_window->resultsPage()->tree()->topLevelItem(0);
}

// The spy is made before the selection so that a listingShown emitted while setCurrentItem runs is
// still counted; QTRY_COMPARE then waits for exactly one.
void BasicScanTest::selectAndWaitForListing(QTreeWidgetItem* item) {
    QSignalSpy listed(m_window, &app::ModeWindow::listingShown);
    m_window->resultsPage()->tree()->setCurrentItem(item);
    QTRY_COMPARE(listed.count(), 1);
}

// Each row gives a range, steps to advance to, and the bar's expected maximum and value. Sector
// ranges up to 2,147,483,646 sectors keep a sector maximum, and positions move in whole steps:
// 1100 sectors into the first range shows as 1024, two steps of 512. At 2,147,483,647 sectors the
// bar switches to percent: 1,073,741,824 sectors is just over half, so 50. Advancing to a quarter
// after a half leaves 50, and a range starting at 2^33 still reaches 100.
void BasicScanTest::progressNeverMovesBack() {
    QProgressBar bar;
    widgets::SectorProgress progress(&bar);
    const std::uint64_t wide = 3'000'000'000ull;
    const struct {
        const char* why;
        std::uint64_t start, end;
        std::vector<std::uint64_t> steps;
        int maximum, position;
    } rows[] = {
        {"sectors, whole steps only", 100, 100 + 2000, {100 + 1100}, 2000, 1024},
        {"sectors, clipped at the end", 0, 1000, {5000}, 1000, 1000},
        {"widest range still in sectors", 0, 2'147'483'646, {512}, 2'147'483'646, 512},
        {"one sector wider: percent", 0, 2'147'483'647, {1'073'741'824}, 100, 50},
        {"percent never moves back", 7, 7 + wide, {7 + wide / 2, 7 + wide / 4}, 100, 50},
        {"percent past 2^32 sectors",
         1ull << 33,
         (1ull << 33) + wide,
         {(1ull << 33) + wide},
         100,
         100},
    };
    for (const auto& r : rows) {
        progress.begin(r.start, r.end, 512);
        // begin must reset the value to 0 even after the previous row left the bar full.
        QCOMPARE(bar.value(), 0);
        for (const std::uint64_t s : r.steps) {
            progress.advanceTo(s);
        }
        QVERIFY2(bar.maximum() == r.maximum, r.why);
        QVERIFY2(bar.value() == r.position, r.why);
    }
}

// Columns: partition index, top folders in view order, the one deleted among them, the scan page's
// total text, a folder to list and its rows in order.
void BasicScanTest::scanShowsTheFolderTree_data() {
    QTest::addColumn<int>("partition");
    QTest::addColumn<QStringList>("topFolders");
    QTest::addColumn<QString>("deletedFolder");
    QTest::addColumn<QString>("total");
    QTest::addColumn<QString>("listedFolder");
    QTest::addColumn<QStringList>("listedFiles");
    QTest::newRow("NTFS") << 0
                          << QStringList{"QVK_Miscellaneous", "$Extend", "Documents", "Pictures",
                                         "Old"}
                          << "Old"
                          << "sectors scanned of total 184"
                          << "Pictures" << QStringList{"Holiday", "map.bmp", "logo.gif"};
    QTest::newRow("FAT32") << 1 << QStringList{"Photos", "Work", "Trash", "QVK_Miscellaneous"}
                           << "Trash"
                           << "sectors scanned of total 73728"
                           << "Photos" << QStringList{"Family", "RECEIPT.BMP", "_ANNER.GIF"};
}

void BasicScanTest::scanShowsTheFolderTree() {
    QFETCH(int, partition);
    QFETCH(QStringList, topFolders);
    QFETCH(QString, deletedFolder);
    QFETCH(QString, total);
    QFETCH(QString, listedFolder);
    QFETCH(QStringList, listedFiles);
    scan(partition);
    QCOMPARE(m_window->scanPage()->totalText(), total);
    // The Stop button is hidden once the scan has finished.
    QVERIFY(!m_window->scanPage()->stopButton()->isVisible());

    app::ResultsPage* results = m_window->resultsPage();
    QCOMPARE(results->tree()->topLevelItemCount(), 1);
    QCOMPARE(rootItem()->text(0), QString("Root"));
    QVERIFY(rootItem()->isExpanded());
    QCOMPARE(ChildTexts(rootItem()), topFolders);
    for (const QString& name : topFolders) {
        const bool deleted = name == deletedFolder;
        QCOMPARE(
            Child(rootItem(), name)->foreground(0).color() == app::ResultsPage::deletedColour(),
            deleted);
        QCOMPARE(Child(rootItem(), name)->checkState(0), Qt::Unchecked);
    }
    // Every folder of the results is in the tree widget, once.
    const auto& tree = m_window->results().tree;
    int items = 0;
    // Each widget item maps to a tree item and back to itself, and the item count equals the
    // tree's, so no folder is missing from the view or shown twice.
    for (QTreeWidgetItemIterator it(results->tree()); *it != nullptr; ++it) {
        ++items;
        QCOMPARE(results->itemOf(app::ResultsPage::treeItemOf(*it)), *it);
    }
    QCOMPARE(static_cast<std::size_t>(items), tree.itemCount());
    QCOMPARE(results->currentFolderText(), QString("Root"));

    // Listing a folder: its subfolders first, then its files, deleted ones in their colour.
    selectAndWaitForListing(Child(rootItem(), listedFolder));
    QCOMPARE(results->currentFolderText(), listedFolder);
    const app::FileListModel* model = results->listModel();
    QStringList names;
    for (int r = 0; r < model->rowCount(); ++r) {
        names << model->data(model->index(r, 0), Qt::DisplayRole).toString();
    }
    QCOMPARE(names, listedFiles);
    // One subfolder and two files make the three rows of listedFiles, the folder first.
    QCOMPARE(results->countsText(), QString("1 Folders, 2 Files"));
    // Column 1 of the folder row reads FOLDER; the two file rows carry different row kinds, 0 and
    // 1.
    QCOMPARE(model->data(model->index(0, 1), Qt::DisplayRole).toString(), QString("FOLDER"));
    QCOMPARE(model->data(model->index(2, 0), widgets::FileListView::kRowKindRole).toInt(), 1);
    QCOMPARE(model->data(model->index(1, 0), widgets::FileListView::kRowKindRole).toInt(), 0);
    QVERIFY(results->list()->isColumnHidden(5));
    QVERIFY(results->list()->isColumnHidden(8));
    QVERIFY(!results->list()->isColumnHidden(4));

    // A double click on the folder row lists that folder.
    QSignalSpy listed(m_window, &app::ModeWindow::listingShown);
    // The signal is emitted directly instead of simulating a mouse; row 0 is the subfolder, so the
    // new current folder is listedFiles.front().
    emit results->list()->doubleClicked(model->index(0, 0));
    QTRY_COMPARE(listed.count(), 1);
    QCOMPARE(results->currentFolderText(), listedFiles.front());
}

// The first listing of Documents must read the disk; listing it again after Pictures must add no
// read at all, yet still show its two rows.
void BasicScanTest::listingReadsFileRecordsOnce() {
    scan(0);
    QTreeWidgetItem* documents = Child(rootItem(), "Documents");
    const int before = m_gate->reads;
    selectAndWaitForListing(documents);
    QCOMPARE(m_window->resultsPage()->countsText(), QString("1 Folders, 1 Files"));
    QVERIFY(m_gate->reads > before);
    selectAndWaitForListing(Child(rootItem(), "Pictures"));
    const int again = m_gate->reads;
    selectAndWaitForListing(documents);
    QCOMPARE(m_gate->reads, again);
    QCOMPARE(m_window->resultsPage()->listModel()->rowCount(), 2);
}

// Only one listingShown may arrive, for the last selection, and once work stops the tree is usable
// again and the wait dialog is hidden.
void BasicScanTest::aNewSelectionReplacesTheListing() {
    scan(0);
    app::ResultsPage* results = m_window->resultsPage();
    QSignalSpy listed(m_window, &app::ModeWindow::listingShown);
    // The first listing is still running (or filling) when the second selection comes.
    results->tree()->setCurrentItem(Child(rootItem(), "Documents"));
    results->tree()->setCurrentItem(Child(rootItem(), "Pictures"));
    QTRY_VERIFY(!m_window->scanRunning());
    QCOMPARE(listed.count(), 1);
    QCOMPARE(results->currentFolderText(), QString("Pictures"));
    QCOMPARE(results->listModel()->rowCount(), 3);
    QVERIFY(results->tree()->isEnabled());
    QVERIFY(!m_window->listingWaitDialog()->isVisible());
}

// Checks made on widget items are mirrored both down to children and up to parents, and into the
// results tree's own check states.
void BasicScanTest::checkingAFolderChecksItsSubtree() {
    scan(0);
    QTreeWidgetItem* documents = Child(rootItem(), "Documents");
    QTreeWidgetItem* letters = Child(documents, "Letters");
    const auto& tree = m_window->results().tree;
    // What the view does on a click on the box.
    documents->setCheckState(0, Qt::Checked);
    QCOMPARE(letters->checkState(0), Qt::Checked);
    QCOMPARE(rootItem()->checkState(0), Qt::PartiallyChecked);
    QCOMPARE(tree.checkState(app::ResultsPage::treeItemOf(letters)), CheckState::Checked);
    letters->setCheckState(0, Qt::Unchecked);
    QCOMPARE(documents->checkState(0), Qt::Unchecked);
    QCOMPARE(rootItem()->checkState(0), Qt::Unchecked);
    // Renaming an item is no click.
    letters->setText(0, "Letters");
    QCOMPARE(letters->checkState(0), Qt::Unchecked);
    rootItem()->setCheckState(0, Qt::Checked);
    QCOMPARE(letters->checkState(0), Qt::Checked);
    QCOMPARE(tree.checkState(tree.root()), CheckState::Checked);
}

void BasicScanTest::stopHalfwayLeavesAConsistentTree() {
    // FAT32 reads its data area 512 sectors at a time: hold it in the middle.
    m_gate->holdAt = 60;
    startScan(1);
    QTRY_VERIFY(m_gate->held);
    // While the gate holds the read, the window stays on the Scan page with Stop shown and the bar
    // partway, neither 0 nor full.
    QCOMPARE(m_window->page(), app::ModeWindow::Page::Scan);
    QVERIFY(m_window->scanPage()->stopButton()->isVisible());
    QTRY_VERIFY(m_window->scanPage()->progressBar()->value() > 0);
    QVERIFY(m_window->scanPage()->progressBar()->value() <
            m_window->scanPage()->progressBar()->maximum());
    QSignalSpy completed(m_window, &app::ModeWindow::scanCompleted);
    m_window->scanPage()->stopButton()->click();
    QVERIFY(!m_window->scanPage()->stopButton()->isVisible());
    // Stop hides its button at once while a stop worker runs; the scan cannot end until the gate
    // is released.
    QVERIFY(m_running->program->workers().isRunning(app::kStopWorker));
    m_window->stop();  // a second Stop starts nothing
    m_gate->release();
    QTRY_COMPARE(m_window->page(), app::ModeWindow::Page::Results);
    QCOMPARE(completed.count(), 1);
    // A stopped scan still ends on the Results page with exactly one scanCompleted and its end
    // marked Stopped.
    QCOMPARE(m_window->results().session.end, engine::ScanEnd::Stopped);

    const auto& tree = m_window->results().tree;
    // Even cut short, the tree has its QVK_Miscellaneous folder, and every widget item's parent
    // matches the tree's parent of that item.
    QVERIFY(tree.findKey(engine::results::MiscellaneousKey) != 0);
    QVERIFY(Child(rootItem(), "QVK_Miscellaneous") != nullptr);
    int items = 0;
    for (QTreeWidgetItemIterator it(m_window->resultsPage()->tree()); *it != nullptr; ++it) {
        ++items;
        const TreeItem item = app::ResultsPage::treeItemOf(*it);
        QCOMPARE(app::ResultsPage::treeItemOf((*it)->parent()), tree.parent(item));
    }
    QCOMPARE(static_cast<std::size_t>(items), tree.itemCount());
    QTRY_VERIFY(!m_window->scanRunning());
    // Stop after the end only hides what is already hidden.
    m_window->stop();
    QCOMPARE(completed.count(), 1);
}

// Every refused action must give exactly one prompt with its own text and leave the window on the
// Scan page.
void BasicScanTest::refusalsWhileScanning() {
    auto& prompter = m_running->prompter;
    // Before any scan, Save has nothing to save.
    m_window->saveButton()->click();
    QCOMPARE(prompter.lastText(), std::string(app::kSaveNotAvailable));

    m_gate->holdAt = 30;
    startScan(1);
    QTRY_VERIFY(m_gate->held);
    const struct {
        const char* why;
        std::function<void()> act;
        const char* text;
    } rows[] = {
        {"Back",
         [this] {
             // Back is enabled by hand before back() is called, so the refusal tested is the
             // window's own and not that of a disabled button.
             m_window->backButton()->setEnabled(true);
             m_window->back();
         },
         app::kBackWhileScanning},
        {"Save", [this] { m_window->saveButton()->click(); }, app::kSaveWhileScanning},
        {"Refresh Tree", [this] { m_window->drivePage()->requestRefresh(); }, app::kRefreshRefused},
    };
    for (const auto& r : rows) {
        prompter.texts.clear();
        r.act();
        QVERIFY2(prompter.texts == std::vector<std::string>{r.text}, r.why);
        QCOMPARE(m_window->page(), app::ModeWindow::Page::Scan);
    }
    m_gate->release();
    QTRY_COMPARE(m_window->page(), app::ModeWindow::Page::Results);
    QTRY_VERIFY(!m_window->scanRunning());
    // After the scan the drive list still may not be refreshed.
    prompter.texts.clear();
    m_window->drivePage()->requestRefresh();
    QCOMPARE(prompter.texts, std::vector<std::string>{app::kRefreshRefused});
}

// Back from the results must return to the Drive page with the scan count, view, listing, tree
// root and file table all emptied and the drive tree back at its root.
void BasicScanTest::backEmptiesEverything() {
    scan(1);
    selectAndWaitForListing(Child(rootItem(), "Work"));
    m_window->backButton()->click();
    QCOMPARE(m_window->page(), app::ModeWindow::Page::Drive);
    QCOMPARE(m_window->scanStartedCount(), 0);
    QCOMPARE(m_window->resultsPage()->tree()->topLevelItemCount(), 0);
    QCOMPARE(m_window->resultsPage()->listModel()->rowCount(), 0);
    QVERIFY(m_window->resultsPage()->currentFolderText().isEmpty());
    QCOMPARE(m_window->results().tree.root(), TreeItem{0});
    QCOMPARE(m_window->results().files.size(), std::size_t{0});
    QCOMPARE(m_window->drivePage()->currentNode(), &m_window->drivePage()->driveTree().root());
    // The drive page works again: Refresh Tree and a second scan.
    m_running->prompter.texts.clear();
    m_window->drivePage()->requestRefresh();
    QVERIFY(m_running->prompter.texts.empty());
    // A second scan, of the other partition, works after Back.
    scan(0);
    QVERIFY(Child(rootItem(), "Documents") != nullptr);
}

// The prompter answers Yes to the exit question, and releasing the gate only when asked keeps the
// scan running until then.
void BasicScanTest::closingDuringAScanLeavesCleanly() {
    m_gate->holdAt = 30;
    startScan(1);
    QTRY_VERIFY(m_gate->held);
    QSignalSpy finished(m_running->program.get(), &app::Application::finished);
    m_running->prompter.answers = {"Yes"};
    // The scan is held until the exit question is asked; leaving stops and waits for it.
    m_running->prompter.onAsk = [this] { m_gate->release(); };
    m_window->close();
    // No QTRY here: close must have stopped the scan, waited for it and finished the program with
    // code 0 before it returns.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    QVERIFY(!m_running->program->workers().anyRunning());
}

void BasicScanTest::aHundredThousandNestedFoldersFitTheTree() {
    // Each folder that would lie past the longest path starts the chain again in
    // QVK_Miscellaneous, so the view's items nest about a thousand deep, not 100,000 (their
    // destructors recurse), and checking Root reaches the bottom.
    constexpr std::uint64_t kDepth = 100000;
    const QString image = m_dir.filePath("chain.img");
    QVERIFY(
        testing_support::WriteImage(testing_support::DeepChainVolume(kDepth), image.toStdString()));
    m_running = std::make_unique<RunningApp>(std::vector<std::string>{image.toStdString()});
    openWindow();
    scan(0);
    const auto& tree = m_window->results().tree;
    // One folder record for each level of the chain plus QVK_Miscellaneous, and each relocated
    // chain is a direct child of QVK_Miscellaneous.
    QCOMPARE(tree.folderRecordCount(), kDepth + 1);  // and QVK_Miscellaneous
    QVERIFY(tree.relocatedCount() > 0);
    QTreeWidgetItem* misc = Child(rootItem(), "QVK_Miscellaneous");
    QVERIFY(misc != nullptr);
    QCOMPARE(static_cast<std::uint64_t>(misc->childCount()), tree.relocatedCount());
    // The deepest item of the view, walked down the first children.
    int deepest = 0;
    // Depth is counted down the first children from Root and from QVK_Miscellaneous, and the
    // deeper of the two must stay at most 1100.
    for (QTreeWidgetItem* top : {rootItem(), misc}) {
        int depth = 0;
        for (QTreeWidgetItem* at = top; at->childCount() > 0; at = at->child(0)) {
            ++depth;
        }
        deepest = std::max(deepest, depth);
    }
    QVERIFY2(deepest <= 1100, qPrintable(QString::number(deepest)));
    rootItem()->setCheckState(0, Qt::Checked);
    // The last relocated chain's deepest item must show Checked after Root alone was checked, so
    // checking reaches the bottom of the tree.
    QTreeWidgetItem* bottom = misc->child(misc->childCount() - 1);
    while (bottom->childCount() > 0) {
        bottom = bottom->child(0);
    }
    QCOMPARE(bottom->checkState(0), Qt::Checked);
    // Back empties the view, every item of it destroyed.
    m_window->backButton()->click();
    QCOMPARE(m_window->resultsPage()->tree()->topLevelItemCount(), 0);
}

// Builds the application object and runs every private slot as a test; the moc include is needed
// because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(BasicScanTest)
#include "basic_scan_test.moc"
