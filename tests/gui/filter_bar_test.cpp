/*
 * Exercises the results page's filter bar on the unpacked sample disk. Each test gets a fresh
 * Basic Search window whose saves go quietly into a temporary folder and whose sector reads pass
 * through a ReadGate. scan selects a partition and waits until Root is listed, and applyAndWait
 * presses Apply and waits for the filter and for the relisted folder. expectedMatches works out
 * the answer independently by listing every folder without a filter and testing each file with
 * FileMatches. The tests compare tree counts, visible rows and saved files against that answer,
 * and check size and date parsing on a bare FilterBar.
 */
#include "app/filter_bar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDirIterator>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>
#include <map>
#include <set>

#include "app/drive_page.h"
#include "app/launcher_window.h"
#include "app/results_page.h"
#include "app/save_dialogs.h"
#include "app/scan_page.h"
#include "gui_fixture.h"
#include "results/result_filter.h"
#include "session/search_session.h"
#include "widgets/check_tree.h"

using engine::results::CheckState;
using engine::results::TreeItem;
using gui_test::RunningApp;

namespace {

// Saves into one folder without asking anything.
class QuietSaveDialogs final : public app::SaveDialogs {
public:
    explicit QuietSaveDialogs(QString destination) : m_destination(std::move(destination)) {}
    // Both answers are fixed, so a save never opens a dialog: the notice counts as read and every
    // save goes to m_destination.
    bool readNotice(QWidget*) override { return true; }
    QString chooseDestination(QWidget*) override { return m_destination; }

private:
    QString m_destination;
};

// Every file below `folder` by its path relative to it, with its size.
std::map<QString, qint64> FilesBelow(const QString& folder) {
    std::map<QString, qint64> files;
    // Hidden is included so that dot-files are counted too. Keys are relative to folder, so
    // folder/x/y.jpg is stored as "x/y.jpg".
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[QDir(folder).relativeFilePath(path)] = QFileInfo(path).size();
    }
    return files;
}

// Every check box of the tree, by tree item.
std::vector<CheckState> Checks(const engine::results::ResultsTree& tree) {
    std::vector<CheckState> checks;
    // Tree items are numbered from 1 to itemCount, so element i holds item i + 1, and comparing
    // two vectors compares every check box in order.
    for (TreeItem item = 1; item <= tree.itemCount(); ++item) {
        checks.push_back(tree.checkState(item));
    }
    return checks;
}

}  // namespace

// The results page's filter bar in the Basic Search window on the sample disk (NTFS, then
// FAT32): the tree narrows to the matches, "Check All Matches" and Save write exactly them,
// Clear gives the tree and the user's checks back.
class FilterBarTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void matchesAreShownCheckedAndSavedExactly_data();
    void matchesAreShownCheckedAndSavedExactly();
    void barReadsSizesAndDays_data();
    void barReadsSizesAndDays();
    void malformedSizeChangesNothing();
    void stoppedCountFiltersWhatWasListedAndSaysSo();

private:
    void scan(int partition);
    void applyAndWait();
    // "Root/..." of every file of the results that `filter` passes, from unfiltered listings
    // of every folder, with its size.
    std::map<std::string, std::uint64_t> expectedMatches(
        const engine::results::ResultFilter& filter);

    // Lives for the whole test case: initTestCase unpacks the sample disk into it once, and every
    // test reopens that same image.
    QTemporaryDir m_dir;
    QString m_image;
    // Created anew in each init, so the files saved by one test never mix with another's.
    std::unique_ptr<QTemporaryDir> m_destination;
    std::unique_ptr<RunningApp> m_running;
    app::ModeWindow* m_window = nullptr;
    gui_test::ReadGate m_gate;
};

void FilterBarTest::initTestCase() {
    m_image = gui_test::UnpackSampleDisk(m_dir);
    QVERIFY2(!m_image.isEmpty(), "zstd is needed (scripts/setup)");
}

void FilterBarTest::init() {
    m_destination = std::make_unique<QTemporaryDir>();
    m_running = std::make_unique<RunningApp>(std::vector<std::string>{m_image.toStdString()});
    app::LauncherWindow* launcher = m_running->program->launcher();
    launcher->goButton(app::Mode::BasicSearch)->click();
    QTRY_VERIFY(launcher->modeWindow() != nullptr && launcher->modeWindow()->isVisible());
    m_window = launcher->modeWindow();
    m_window->setSaveDialogs(std::make_unique<QuietSaveDialogs>(m_destination->path()));
    // Reads pass freely until a test calls holdNextRead. The factory makes every reader of the
    // window count, and possibly hold, its reads through m_gate.
    m_gate.holdAt = -1;
    m_window->setReaderFactory(gui_test::GatedReaderFactory(m_gate));
}

void FilterBarTest::cleanup() {
    // Opens the gate first, so a worker still held inside a read can finish before the app is
    // destroyed.
    m_gate.release();
    QCOMPARE(m_running->prompter.unexpected, 0);
    m_running.reset();
    m_destination.reset();
}

void FilterBarTest::scan(int partition) {
    // The spy is made before Next so the listing of Root cannot be missed.
    QSignalSpy listed(m_window, &app::ModeWindow::listingShown);
    app::DrivePage* page = m_window->drivePage();
    const auto& disk = *page->driveTree().physicalDrives().children.at(0);
    QVERIFY(page->selectNode(disk.children.at(static_cast<std::size_t>(partition)).get()));
    m_window->nextButton()->click();
    QTRY_COMPARE(m_window->page(), app::ModeWindow::Page::Results);
    QTRY_COMPARE(listed.count(), 1);  // "Root"
}

void FilterBarTest::applyAndWait() {
    // Both spies exist before the click. The bar first shows the filter, then the folder on screen
    // is listed again through it, and only after that has the worker stopped.
    QSignalSpy shown(m_window, &app::ModeWindow::filterShown);
    QSignalSpy listed(m_window, &app::ModeWindow::listingShown);
    m_window->resultsPage()->filterBar()->applyButton()->click();
    QTRY_COMPARE(shown.count(), 1);
    QTRY_COMPARE(listed.count(), 1);  // the folder shown, listed again through the filter
    QVERIFY(!m_window->scanRunning());
}

std::map<std::string, std::uint64_t> FilterBarTest::expectedMatches(
    const engine::results::ResultFilter& filter) {
    app::ScanResults& results = m_window->results();
    engine::disk::ReadError error;
    // Opened directly rather than through the gate, so these reads are neither counted nor held.
    // On failure the empty map makes the caller's non-empty check fail.
    auto reader = engine::disk::DeviceReader::open(results.search.devicePath, &error, false);
    if (!reader) {
        return {};
    }
    // The time form given to FileMatches follows the scanned file system: FileTime for NTFS, and
    // Dos for anything else.
    const auto times = results.session.fileSystem == engine::partition::FileSystem::Ntfs
                           ? engine::results::FolderTimes::FileTime
                           : engine::results::FolderTimes::Dos;
    std::map<std::string, std::uint64_t> expected;
    // A depth-first walk with an explicit stack, starting at Root. Every folder of the tree is
    // listed once, including folders the page never opened.
    std::vector<TreeItem> pending{results.tree.root()};
    while (!pending.empty()) {
        const TreeItem at = pending.back();
        pending.pop_back();
        const auto listing =
            engine::session::ListFolder(results.session, *reader, results.tree, results.files, at);
        const std::string folder = engine::results::TreePath(results.tree, at);
        for (const auto& row : listing.rows) {
            if (row.isFolder) {
                continue;
            }
            const std::string path = folder + "/" + row.name;
            // Paths have the form "Root/..." plus the row name, the same form used to match saved
            // files later.
            if (engine::results::FileMatches(filter, row, path, times)) {
                expected[path] = row.size;
            }
        }
        for (TreeItem c = results.tree.firstChild(at); c != 0; c = results.tree.nextSibling(c)) {
            pending.push_back(c);
        }
    }
    return expected;
}

// Rows cover both partitions and names separated by ";" or by spaces. The type group is chosen by
// its index in the box, and the bounds include a lower size in K and an upper one in lowercase m
// combined with deleted files only.
void FilterBarTest::matchesAreShownCheckedAndSavedExactly_data() {
    QTest::addColumn<int>("partition");
    QTest::addColumn<QString>("names");
    QTest::addColumn<int>("group");  // index in the type box
    QTest::addColumn<QString>("minSize");
    QTest::addColumn<QString>("maxSize");
    QTest::addColumn<bool>("deletedOnly");
    QTest::newRow("NTFS, name and pictures") << 0 << "*o*" << 1 << ""
                                             << "" << false;
    QTest::newRow("FAT32, name and pictures") << 1 << "*o*" << 1 << ""
                                              << "" << false;
    QTest::newRow("NTFS, two names, documents") << 0 << "list.*; report*" << 2 << ""
                                                << "" << false;
    QTest::newRow("FAT32, names alone") << 1 << "*.JPG *.gif" << 0 << ""
                                        << "" << false;
    QTest::newRow("FAT32, pictures of 5K and more") << 1 << "" << 1 << "5K"
                                                    << "" << false;
    QTest::newRow("NTFS, up to 1M, deleted only") << 0 << "" << 0 << ""
                                                  << "1m" << true;
}

void FilterBarTest::matchesAreShownCheckedAndSavedExactly() {
    QFETCH(int, partition);
    QFETCH(QString, names);
    QFETCH(int, group);
    QFETCH(QString, minSize);
    QFETCH(QString, maxSize);
    QFETCH(bool, deletedOnly);
    scan(partition);
    app::ResultsPage* page = m_window->resultsPage();
    app::FilterBar* bar = page->filterBar();
    engine::results::ResultsTree& tree = m_window->results().tree;

    // The user's own check before filtering: the first folder under "Root".
    const TreeItem userChecked = tree.firstChild(tree.root());
    QVERIFY(userChecked != 0);
    // Emits the page's own signal as a click on that check box would, so the window holds a user
    // check that Clear must give back.
    emit page->checkClicked(userChecked);
    const std::vector<CheckState> checksBefore = Checks(tree);
    const QStringList treeBefore = gui_test::TreeTexts(page->tree());

    bar->nameField()->setText(names);
    bar->typeBox()->setCurrentIndex(group);
    bar->minSizeField()->setText(minSize);
    bar->maxSizeField()->setText(maxSize);
    bar->deletedOnlyBox()->setChecked(deletedOnly);
    QString error;
    // The bar's filter is parsed here only to compute the expected set; requiring it to be
    // non-empty keeps every row from passing trivially.
    const auto filter = bar->filter(error);
    QVERIFY(filter);
    const auto expected = expectedMatches(*filter);
    QVERIFY(!expected.empty());
    applyAndWait();
    QVERIFY(m_window->results().filter != nullptr);

    // The tree: "Root" with every match, the folders leading to matches with theirs, no other
    // folder but "QVK_Miscellaneous".
    const auto& counts = m_window->results().filter->counts;
    // Root's count and label both equal the number of expected files; for example, 12 matches
    // gives "Root (12)".
    QCOMPARE(counts.matchesBelow(tree.root()), expected.size());
    QCOMPARE(page->itemOf(tree.root())->text(0), QString("Root (%1)").arg(expected.size()));
    for (TreeItem item = 1; item <= tree.itemCount(); ++item) {
        // The trailing slash makes the prefix test count only files inside this folder, so
        // "Root/Docs/" does not count files under "Root/Docs2".
        const std::string path = engine::results::TreePath(tree, item) + "/";
        std::uint64_t below = 0;
        for (const auto& [file, size] : expected) {
            below += file.compare(0, path.size(), path) == 0 ? 1 : 0;
        }
        // Root and the miscellaneous folder stay shown even with no match. Every other folder is
        // hidden exactly when nothing below it matches.
        const bool always =
            item == tree.root() || tree.name(item) == engine::results::kMiscellaneousName;
        QCOMPARE(page->itemOf(item)->isHidden(), below == 0 && !always);
        if (below > 0) {
            QCOMPARE(page->itemOf(item)->text(0),
                     QString("%1 (%2)")
                         .arg(QString::fromStdString(std::string(tree.name(item))))
                         .arg(below));
        }
    }
    // The list of "Root" holds only matching files.
    for (const auto& row : page->listModel()->rows()) {
        QVERIFY(row.isFolder || expected.count("Root/" + row.name) == 1);
    }

    bar->checkAllButton()->click();
    // Made before the Save click so the finished signal cannot be missed.
    QSignalSpy saved(m_window, &app::ModeWindow::saveFinished);
    m_window->saveButton()->click();
    QTRY_COMPARE(saved.count(), 1);
    const auto written = FilesBelow(m_destination->path());
    // Each file written is a match (its path below the checked folder ends its tree path),
    // of the listed size, and every match is written once.
    QCOMPARE(written.size(), expected.size());
    std::set<std::string> found;
    for (const auto& [relative, size] : written) {
        const std::string tail = "/" + relative.toStdString();
        bool matched = false;
        for (const auto& [file, listedSize] : expected) {
            if (file.size() >= tail.size() &&
                file.compare(file.size() - tail.size(), tail.size(), tail) == 0) {
                QCOMPARE(static_cast<std::uint64_t>(size), listedSize);
                matched = found.insert(file).second;
                break;
            }
        }
        QVERIFY2(matched, qPrintable(relative));
    }

    QSignalSpy listed(m_window, &app::ModeWindow::listingShown);
    // Clear drops the filter and lists the shown folder again, unfiltered.
    bar->clearButton()->click();
    QTRY_COMPARE(listed.count(), 1);
    QVERIFY(m_window->results().filter == nullptr);
    // Every folder is back under its own name (FAT folders listed meanwhile have their long
    // names now), with the user's checks.
    QCOMPARE(gui_test::TreeTexts(page->tree()).size(), treeBefore.size());
    QCOMPARE(Checks(tree), checksBefore);
    for (TreeItem item = 1; item <= tree.itemCount(); ++item) {
        QVERIFY(!page->itemOf(item)->isHidden());
        QCOMPARE(page->itemOf(item)->text(0), QString::fromStdString(std::string(tree.name(item))));
        QCOMPARE(page->itemOf(item)->checkState(0) == Qt::Checked,
                 tree.checkState(item) == CheckState::Checked);
    }
}

// Sizes use binary units without regard to case: "2k" is 2048, and " 3 M", spaces included, is 3 ×
// 1048576 = 3145728. The invalid rows are a fraction, a negative number, an unknown unit, an
// overflowing value, a minimum above the maximum, and reversed days.
void FilterBarTest::barReadsSizesAndDays_data() {
    QTest::addColumn<QString>("minSize");
    QTest::addColumn<QString>("maxSize");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qulonglong>("min");  // when valid; 0 for no bound
    QTest::addColumn<qulonglong>("max");
    const QDate any(1980, 1, 1);
    const QDate day(2024, 3, 5);
    QTest::newRow("bytes and K") << "700"
                                 << "2k" << any << any << true << 700ULL << 2048ULL;
    QTest::newRow("M and G, spaces") << " 3 M"
                                     << "1G" << any << any << true << 3145728ULL << 1073741824ULL;
    QTest::newRow("one day, both bounds") << ""
                                          << "" << day << day << true << 0ULL << 0ULL;
    QTest::newRow("fraction") << "1.5M"
                              << "" << any << any << false << 0ULL << 0ULL;
    QTest::newRow("negative") << "-1"
                              << "" << any << any << false << 0ULL << 0ULL;
    QTest::newRow("unknown unit") << ""
                                  << "12Q" << any << any << false << 0ULL << 0ULL;
    QTest::newRow("too large") << ""
                               << "99999999999G" << any << any << false << 0ULL << 0ULL;
    QTest::newRow("min above max") << "2K"
                                   << "1K" << any << any << false << 0ULL << 0ULL;
    QTest::newRow("days reversed") << ""
                                   << "" << day << day.addDays(-1) << false << 0ULL << 0ULL;
}

void FilterBarTest::barReadsSizesAndDays() {
    QFETCH(QString, minSize);
    QFETCH(QString, maxSize);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(bool, valid);
    QFETCH(qulonglong, min);
    QFETCH(qulonglong, max);
    // A bar on its own, outside any window, since parsing needs no scan.
    app::FilterBar bar;
    bar.minSizeField()->setText(minSize);
    bar.maxSizeField()->setText(maxSize);
    bar.fromDate()->setDate(from);
    bar.toDate()->setDate(to);
    QString error;
    const auto filter = bar.filter(error);
    QCOMPARE(filter.has_value(), valid);
    // An error text is set exactly when parsing fails.
    QCOMPARE(error.isEmpty(), valid);
    if (!valid) {
        return;
    }
    QCOMPARE(filter->minSize.value_or(0), min);
    QCOMPARE(filter->maxSize.value_or(0), max);
    // 1980-01-01 in both date boxes means no date bound, so neither bound is set.
    const bool dated = from != QDate(1980, 1, 1);
    QCOMPARE(filter->modifiedAfter.has_value(), dated);
    QCOMPARE(filter->modifiedBefore.has_value(), dated);
    if (dated) {
        // The last day counts whole: the bound is the next local midnight, in both forms.
        QCOMPARE(filter->modifiedAfter->utc, QDateTime(from, QTime(0, 0)).toSecsSinceEpoch());
        QCOMPARE(filter->modifiedBefore->utc,
                 QDateTime(to.addDays(1), QTime(0, 0)).toSecsSinceEpoch());
        // For example, from = to = 5 March gives bounds of 5 March 00:00 and 6 March 00:00 local,
        // one day of 86400 seconds apart.
        QCOMPARE(filter->modifiedBefore->wall - filter->modifiedAfter->wall, 86400);
    }
}

void FilterBarTest::malformedSizeChangesNothing() {
    scan(0);
    app::ResultsPage* page = m_window->resultsPage();
    app::FilterBar* bar = page->filterBar();
    const QStringList treeBefore = gui_test::TreeTexts(page->tree());
    const auto rowsBefore = gui_test::ListTexts(page->listModel());
    bar->nameField()->setText("*.txt");
    bar->minSizeField()->setText("12Q");
    // The gate's counter shows whether Apply read the disk at all; with a rejected size it must
    // not.
    const int readsBefore = m_gate.reads;
    bar->applyButton()->click();
    QVERIFY(!m_window->scanRunning());
    QVERIFY(m_running->prompter.lastText().find("\"12Q\" is not a size") != std::string::npos);
    QVERIFY(bar->statusText().contains("12Q"));
    // A rejected size leaves no filter, causes no reads, keeps the tree and list unchanged, and
    // leaves check-all and clear disabled.
    QCOMPARE(m_window->results().filter, nullptr);
    QCOMPARE(m_gate.reads.load(), readsBefore);
    QCOMPARE(gui_test::TreeTexts(page->tree()), treeBefore);
    QCOMPARE(gui_test::ListTexts(page->listModel()), rowsBefore);
    QVERIFY(!bar->checkAllButton()->isEnabled());
    QVERIFY(!bar->clearButton()->isEnabled());
}

void FilterBarTest::stoppedCountFiltersWhatWasListedAndSaysSo() {
    scan(0);
    app::FilterBar* bar = m_window->resultsPage()->filterBar();
    bar->nameField()->setText("*");
    // The count's listing holds at its first read; Stop meanwhile ends it at the next folder.
    m_gate.holdNextRead();
    QSignalSpy shown(m_window, &app::ModeWindow::filterShown);
    QSignalSpy listed(m_window, &app::ModeWindow::listingShown);
    bar->applyButton()->click();
    // Waits until the counting worker is held inside a read, so Stop lands while it still runs.
    // While it runs, the tree is disabled and Stop is visible.
    QTRY_VERIFY(m_gate.held.load());
    QVERIFY(m_window->scanRunning());
    QVERIFY(!m_window->resultsPage()->tree()->isEnabled());
    QVERIFY(m_window->scanPage()->stopButton()->isVisible());
    m_window->scanPage()->stopButton()->click();
    m_gate.release();
    QTRY_COMPARE(shown.count(), 1);
    QTRY_COMPARE(listed.count(), 1);
    // The filter still applies to what was counted, and the status says how far it got, for
    // example "stopped after 3 of 10 folders".
    const auto& counts = m_window->results().filter->counts;
    QVERIFY(counts.stopped);
    QVERIFY(counts.foldersListed < counts.foldersTotal);
    QVERIFY2(bar->statusText().contains(QString("stopped after %1 of %2 folders")
                                            .arg(counts.foldersListed)
                                            .arg(counts.foldersTotal)),
             qPrintable(bar->statusText()));
    QVERIFY(!m_window->scanPage()->stopButton()->isVisible());
    QVERIFY(m_window->resultsPage()->tree()->isEnabled());
}

QTEST_MAIN(FilterBarTest)
#include "filter_bar_test.moc"
