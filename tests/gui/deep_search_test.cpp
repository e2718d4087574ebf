/*
 * Qt Test suite that drives the Deep Search mode window of a running app against an unpacked
 * sample disk image. Before each test, init builds a fresh RunningApp and ReadGate, opens the Deep
 * Search window through the launcher, and installs a gated reader factory and a log file chooser
 * that returns m_chosenLog; cleanup releases the gate and requires that no unexpected prompt was
 * raised. Tests select drive-tree nodes, type Start and End, pick a file system and press Next,
 * then follow the Scan and Results pages, saving and reloading logs through saveLog and the
 * chooser. Type, Drag and ListedNames act as a user would and wait on window signals.
 * BadSectorReader wraps a real reader so that any read covering one chosen sector fails.
 */
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>
#include <cerrno>

#include "app/basic_search_window.h"
#include "app/deep_search_window.h"
#include "app/drive_page.h"
#include "app/file_list_model.h"
#include "app/launcher_window.h"
#include "app/results_page.h"
#include "app/scan_page.h"
#include "carving/carve_job.h"
#include "gui_fixture.h"
#include "session/recovery_log.h"
#include "widgets/check_tree.h"
#include "widgets/range_slider.h"

using engine::results::TreeItem;
using gui_test::Child;
using gui_test::ReadGate;
using gui_test::RunningApp;
using gui_test::TreeTexts;
using widgets::RangeSlider;

namespace {

// The sample disk: NTFS from 2048 (40960 sectors), FAT32 from 47104 (73728 sectors).
constexpr std::uint64_t kNtfsStart = 2048;
// End is start plus sector count, here 2048 + 40960 = 43008, the value the drive page shows in its
// End edit for this partition.
constexpr std::uint64_t kNtfsEnd = 2048 + 40960;
constexpr std::uint64_t kFatStart = 47104;
// 47104 + 73728 = 120832, the End shown for the FAT32 partition.
constexpr std::uint64_t kFatEnd = 47104 + 73728;

// Types `text` into `edit` as a user would, replacing what it held.
void Type(QLineEdit* edit, const QString& text) {
    // Clearing by selection and Backspace, rather than setText, gives the edit the same key events
    // a user's edit would, so the page reacts as it does to typing.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    // An empty `text` leaves the edit blank after the Backspace.
    if (!text.isEmpty()) {
        QTest::keyClicks(edit, text);
    }
}

// Drags a thumb of `slider` to `x` with the mouse.
void Drag(RangeSlider* slider, RangeSlider::Thumb thumb, int x) {
    // The press starts on the thumb's centre, so the slider grabs that thumb rather than treating
    // the click as a groove click.
    const QPoint from = slider->thumbCentre(thumb);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, from);
    // An intermediate move halfway to `x` gives the slider a move event before the final one; `x`
    // may lie outside the widget, as when tests check clamping at the ends.
    QTest::mouseMove(slider, QPoint((from.x() + x) / 2, from.y()));
    QTest::mouseMove(slider, QPoint(x, from.y()));
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(x, from.y()));
}

// Lists `item`'s folder and returns the names in the file list.
QStringList ListedNames(app::ModeWindow* window, QTreeWidgetItem* item) {
    // The spy exists before the selection changes, so a listingShown emitted during setCurrentItem
    // is still recorded.
    QSignalSpy listed(window, &app::ModeWindow::listingShown);
    window->resultsPage()->tree()->setCurrentItem(item);
    // wait times out if the signal was already emitted synchronously, so an empty spy, not the
    // timeout alone, means no listing arrived; the sentinel row then makes the caller's comparison
    // fail visibly.
    if (!listed.wait(10000) && listed.isEmpty()) {
        return {"(not listed)"};
    }
    QStringList names;
    // Names come from the list model in row order, which is the order the expected QStringLists
    // use.
    for (const auto& row : window->resultsPage()->listModel()->rows()) {
        names << QString::fromStdString(row.name);
    }
    return names;
}

// A reader of the sample disk on which one sector cannot be read.
class BadSectorReader final : public engine::disk::SectorReader {
public:
    BadSectorReader(std::unique_ptr<engine::disk::SectorReader> inner, std::uint64_t bad)
        : m_inner(std::move(inner)), m_bad(bad) {}
    bool read(std::uint64_t lba, std::span<std::byte> buffer,
              engine::disk::ReadError* error) override {
        // A read of buffer.size()/512 sectors from `lba` fails when m_bad lies in [lba, lba +
        // count). For example, 1024 sectors from 107008 cover up to 108031 and include 107104.
        if (lba <= m_bad && m_bad < lba + buffer.size() / 512) {
            // The failure is reported with EIO and the bad sector itself, not the read's first
            // sector, so the caller can name the sector that failed.
            if (error != nullptr) {
                error->errnum = EIO;
                error->sector = m_bad;
                error->message = "sector " + std::to_string(m_bad) + ": Input/output error";
            }
            return false;
        }
        // Reads not touching m_bad go to the wrapped reader unchanged.
        return m_inner->read(lba, buffer, error);
    }
    // Size and path come from the wrapped reader, so the bad-sector reader looks like the same
    // disk.
    std::uint64_t sectorCount() const override { return m_inner->sectorCount(); }
    const std::string& path() const override { return m_inner->path(); }

private:
    // Owns the wrapped reader; it lives as long as this wrapper.
    std::unique_ptr<engine::disk::SectorReader> m_inner;
    // The one sector number whose reads fail.
    std::uint64_t m_bad;
};

}  // namespace

// The Deep Search window on the sample disk.
class DeepSearchTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs initTestCase once, then init and cleanup around each test slot.
    void initTestCase();
    void init();
    void cleanup();
    void goOpensTheDeepSearchWindow();
    void selectionSetsTheFileSystemAndTheRange();
    void nextRefusesWhatCannotBeScanned();
    void editsAndSliderFollowEachOther();
    void sliderKeepsItsEndsAcrossSixtyFourBits();
    // A slot ending in _data supplies the rows that the same-named test runs once each.
    void scanShowsTheRangeAndWhatItFound_data();
    void scanShowsTheRangeAndWhatItFound();
    void stopHalfwayLeavesAConsistentTree_data();
    void stopHalfwayLeavesAConsistentTree();
    void unreadableSectorsAreNamedBelowTheCounts();
    void logsOfTheOtherModeSwitchWindows();

private:
    // Presses the launcher's Go button for `mode` and points m_window at the window that opens,
    // with the test's reader factory and log chooser installed.
    void openWindow(app::Mode mode);
    // Selects the disk (-1) or its partition `partition` and sets the range and file system.
    void choose(int partition, std::uint64_t start, std::uint64_t end, const QString& fs);
    // The first physical drive in the drive page's tree, which is the sample disk.
    const engine::drives::TreeNode* disk() const;
    // The results tree's first top-level item, the "Root" folder after a scan.
    QTreeWidgetItem* rootItem() const;
    // Saves the current results to `path` through the chooser and waits for the save to end.
    void saveLog(const QString& path);
    app::DrivePage* page() const { return m_window->drivePage(); }

    // Holds the unpacked image and the saved logs for the whole run.
    QTemporaryDir m_dir;
    QString m_image;
    // Returned by the log chooser installed in openWindow; tests set it before pressing Save or
    // Load.
    QString m_chosenLog;
    // Recreated for each test so that holdAt settings from one test do not reach the next.
    std::unique_ptr<ReadGate> m_gate;
    std::unique_ptr<RunningApp> m_running;
    // Not owned; it is replaced whenever a different mode window opens.
    app::ModeWindow* m_window = nullptr;
};

void DeepSearchTest::initTestCase() {
    // Unpacks the sample disk once for all tests; an empty path means unpacking failed.
    m_image = gui_test::UnpackSampleDisk(m_dir);
    QVERIFY2(!m_image.isEmpty(), "zstd is needed (scripts/setup)");
}

// Each test starts with a new gate, no chosen log and a newly started app whose Deep Search window
// is already open.
void DeepSearchTest::init() {
    m_gate = std::make_unique<ReadGate>();
    m_chosenLog.clear();
    m_running = std::make_unique<RunningApp>(std::vector<std::string>{m_image.toStdString()});
    openWindow(app::Mode::DeepSearch);
}

void DeepSearchTest::cleanup() {
    // The gate is released first, so a read still held by a test can return before the app is torn
    // down.
    m_gate->release();
    // Every test must leave no prompt that the test prompter did not expect.
    QCOMPARE(m_running->prompter.unexpected, 0);
    // The app is destroyed before the gate its readers were built from.
    m_running.reset();
    m_gate.reset();
}

void DeepSearchTest::openWindow(app::Mode mode) {
    app::LauncherWindow* launcher = m_running->program->launcher();
    launcher->goButton(mode)->click();
    // The mode window appears asynchronously after the click, so this polls until it exists and is
    // visible.
    QTRY_VERIFY(launcher->modeWindow() != nullptr && launcher->modeWindow()->isVisible());
    m_window = launcher->modeWindow();
    // The factory and chooser must be set on each new window before anything scans or asks for a
    // log file.
    m_window->setReaderFactory(gui_test::GatedReaderFactory(*m_gate));
    // The chooser ignores its parent and flag arguments and returns whatever path the test set
    // last.
    m_window->setLogFileChooser([this](QWidget*, bool) { return m_chosenLog; });
}

const engine::drives::TreeNode* DeepSearchTest::disk() const {
    // at(0) throws if the drive tree has no physical drive, so a missing sample disk stops the
    // test at once.
    return page()->driveTree().physicalDrives().children.at(0).get();
}

void DeepSearchTest::choose(int partition, std::uint64_t start, std::uint64_t end,
                            const QString& fs) {
    // A negative `partition` selects the whole disk instead of one of its partitions.
    const engine::drives::TreeNode* node =
        partition < 0 ? disk() : disk()->children.at(static_cast<std::size_t>(partition)).get();
    QVERIFY(page()->selectNode(node));
    // Start and End are typed as decimal text, the same way a user enters them.
    Type(page()->startEdit(), QString::number(start));
    Type(page()->endEdit(), QString::number(end));
    page()->fileSystemBox()->setCurrentText(fs);
}

QTreeWidgetItem* DeepSearchTest::rootItem() const {
    return m_window->resultsPage()->tree()->topLevelItem(0);
}

void DeepSearchTest::saveLog(const QString& path) {
    // The spy is set up before the click so an immediate logSaveEnded is not missed.
    QSignalSpy ended(m_window, &app::ModeWindow::logSaveEnded);
    m_chosenLog = path;
    m_window->saveLogButton()->click();
    // Exactly one save must end; the last prompt must then be the saved-log message.
    QTRY_COMPARE(ended.count(), 1);
    QCOMPARE(m_running->prompter.lastText(), std::string(engine::session::kLogSavedText));
}

void DeepSearchTest::goOpensTheDeepSearchWindow() {
    QVERIFY(qobject_cast<app::DeepSearchWindow*>(m_window) != nullptr);
    QCOMPARE(m_running->program->state().modeIndex, app::Mode::DeepSearch);
    QVERIFY(!m_running->program->launcher()->isVisible());
    QVERIFY(m_running->prompter.texts.empty());
    QComboBox* choice = page()->fileSystemBox();
    QVERIFY(choice != nullptr && choice->isVisible());
    QStringList entries;
    for (int i = 0; i < choice->count(); ++i) {
        entries << choice->itemText(i);
    }
    // The choice lists exactly these four entries in this order, and FAT32 is preselected on a
    // freshly opened window.
    QCOMPARE(entries, (QStringList{"FAT16", "FAT32", "NTFS", "Unknown"}));
    QCOMPARE(choice->currentText(), QString("FAT32"));
    // The root is selected: no range to show.
    QVERIFY(!page()->rangeControls()->isVisible());

    // Back closes it; Basic Search's drive page has neither choice nor range.
    m_window->backButton()->click();
    // Back hides the Deep Search window and shows the launcher again before Basic Search opens.
    QTRY_VERIFY(m_running->program->launcher()->isVisible());
    openWindow(app::Mode::BasicSearch);
    QVERIFY(qobject_cast<app::BasicSearchWindow*>(m_window) != nullptr);
    // In Basic Search both accessors return null, since its drive page builds neither control.
    QVERIFY(page()->fileSystemBox() == nullptr && page()->rangeControls() == nullptr);
}

void DeepSearchTest::selectionSetsTheFileSystemAndTheRange() {
    const auto& tree = page()->driveTree();
    const auto* ntfs = disk()->children.at(0).get();
    const auto* fat = disk()->children.at(1).get();
    // The whole disk's sector count is the Max of every range shown here.
    const std::uint64_t diskEnd = gui_test::kImageSectors;
    const struct {
        const char* why;
        const engine::drives::TreeNode* node;
        bool shown;
        QString fs;
        // Min, Max, Start, End as texts, and the slider's four values.
        std::array<std::uint64_t, 4> range;
    } rows[] = {
        {"a partition: its bounds in the disk's",
         fat,
         true,
         "FAT32",
         {0, diskEnd, kFatStart, kFatEnd}},
        {"the second: its own", ntfs, true, "NTFS", {0, diskEnd, kNtfsStart, kNtfsEnd}},
        {"a group node hides the range",
         &tree.physicalDrives(),
         false,
         "NTFS",
         {0, diskEnd, kNtfsStart, kNtfsEnd}},
        {"a disk: its end, its first partition's file system",
         fat,
         true,
         "FAT32",
         {0, diskEnd, kFatStart, kFatEnd}},
    };
    // Rows run in order on one page and each builds on the previous selection; the group-node row
    // hides the controls but keeps the NTFS values set by the row before it.
    for (const auto& r : rows) {
        QVERIFY2(page()->selectNode(r.node), r.why);
        QVERIFY2(page()->rangeControls()->isVisible() == r.shown, r.why);
        QVERIFY2(page()->fileSystemBox()->currentText() == r.fs, r.why);
        const QLineEdit* edits[] = {page()->minEdit(), page()->maxEdit(), page()->startEdit(),
                                    page()->endEdit()};
        const RangeSlider* slider = page()->rangeSlider();
        const std::uint64_t values[] = {slider->minimum(), slider->maximum(), slider->start(),
                                        slider->end()};
        // Each of the four edits must show the same number the slider holds at the same position:
        // Min, Max, Start, End.
        for (std::size_t i = 0; i < 4; ++i) {
            QVERIFY2(edits[i]->text() == QString::number(r.range[i]), r.why);
            QVERIFY2(values[i] == r.range[i], r.why);
        }
    }
    // The disk: End becomes its sectors, Start stays; the file system is its first partition's.
    page()->fileSystemBox()->setCurrentText("FAT16");
    QVERIFY(page()->selectNode(disk()));
    QCOMPARE(page()->fileSystemBox()->currentText(), QString("NTFS"));
    QCOMPARE(page()->startEdit()->text(), QString::number(kFatStart));
    QCOMPARE(page()->endEdit()->text(), QString::number(diskEnd));
    QCOMPARE(page()->rangeSlider()->end(), diskEnd);
    QVERIFY(page()->rangeControls()->isVisible());
}

void DeepSearchTest::nextRefusesWhatCannotBeScanned() {
    auto& prompter = m_running->prompter;
    const std::string endSector(engine::carving::kEndSectorMessage);
    const struct {
        const char* why;
        int partition;  // -1: the disk
        QString start, end, fs;
        std::string text;
    } rows[] = {
        {"Unknown file system", 0, "0", "100", "Unknown", app::kSelectFileSystemMessage},
        {"Start equal to End", 0, "5000", "5000", "NTFS", endSector},
        {"End below Start", 0, "5000", "4999", "NTFS", endSector},
        {"empty Start", 0, "", "100", "NTFS", endSector},
        {"empty End", -1, "0", "  ", "NTFS", endSector},
        {"not decimal", 0, "0x10", "100", "NTFS", endSector},
        {"negative", 0, "-1", "100", "FAT16", endSector},
        {"past 64 bits", 0, "0", "18446744073709551616", "NTFS", endSector},
        // The range is checked before the file system.
        {"both wrong", 1, "7", "7", "Unknown", endSector},
    };
    // Each row sets a selection, range and file system, then presses Next and expects exactly one
    // message.
    for (const auto& r : rows) {
        const auto* node = r.partition < 0
                               ? disk()
                               : disk()->children.at(static_cast<std::size_t>(r.partition)).get();
        QVERIFY2(page()->selectNode(node), r.why);
        Type(page()->startEdit(), r.start);
        Type(page()->endEdit(), r.end);
        page()->fileSystemBox()->setCurrentText(r.fs);
        // Prompts are cleared before each press, so only the message from this press is compared.
        prompter.texts.clear();
        m_window->nextButton()->click();
        // The "both wrong" row, range 7 to 7 with Unknown, gets the End message, which shows the
        // range is checked first.
        QVERIFY2(prompter.texts == std::vector<std::string>{r.text}, r.why);
        // A refused Next leaves the window on the Drive page and starts no scan.
        QVERIFY2(m_window->page() == app::ModeWindow::Page::Drive, r.why);
        QVERIFY2(m_window->scanStartedCount() == 0, r.why);
    }
    // "Unknown" puts the focus on the choice.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    choose(0, 0, 100, "Unknown");
    // Focus starts on Start, so the choice having focus afterwards can only come from the refused
    // Next.
    page()->startEdit()->setFocus();
    m_window->nextButton()->click();
    QVERIFY(page()->fileSystemBox()->hasFocus());

    // Group nodes are no drive.
    QVERIFY(page()->selectNode(&page()->driveTree().physicalDrives()));
    prompter.texts.clear();
    m_window->nextButton()->click();
    QCOMPARE(prompter.texts, std::vector<std::string>{app::kSelectDriveMessage});

    // Start 0 and End 1, blanks around them, is a range: the scan starts over it.
    QVERIFY(page()->selectNode(disk()->children.at(0).get()));
    // The blanks around the numbers are accepted, and 0 to 1 is a valid one-sector range.
    Type(page()->startEdit(), " 0");
    Type(page()->endEdit(), "1 ");
    page()->fileSystemBox()->setCurrentText("NTFS");
    prompter.texts.clear();
    m_window->nextButton()->click();
    QCOMPARE(m_window->page(), app::ModeWindow::Page::Scan);
    QCOMPARE(m_window->scanPage()->rangeText(), QString("0 to 1"));
    // The scan runs in the background, so the Results page is polled for rather than expected at
    // once.
    QTRY_COMPARE(m_window->page(), app::ModeWindow::Page::Results);
    QTRY_VERIFY(!m_window->scanRunning());
    QCOMPARE(rootItem()->text(0), QString("Root"));
}

void DeepSearchTest::editsAndSliderFollowEachOther() {
    QVERIFY(page()->selectNode(disk()->children.at(0).get()));
    RangeSlider* slider = page()->rangeSlider();
    QLineEdit* start = page()->startEdit();
    QLineEdit* end = page()->endEdit();
    // A groove wider than 100 pixels lets the drags below land on distinct values.
    QVERIFY(slider->width() > 100);

    // Typing moves the thumbs.
    Type(start, "4096");
    QCOMPARE(slider->start(), std::uint64_t{4096});
    Type(end, "100000");
    QCOMPARE(slider->end(), std::uint64_t{100000});
    // An End below Start, or a text that is no number, leaves them.
    Type(end, "4000");
    QCOMPARE(slider->end(), std::uint64_t{100000});
    // "x12" does not parse, so Start stays at 4096.
    Type(start, "x12");
    QCOMPARE(slider->start(), std::uint64_t{4096});
    // Start is typed first; with End still 100000 it is valid, and then End 65536 is above it.
    Type(start, "8192");
    Type(end, "65536");
    QCOMPARE(slider->start(), std::uint64_t{8192});
    QCOMPARE(slider->end(), std::uint64_t{65536});

    // Dragging writes both thumbs back; the ends of the groove are Min and Max exactly.
    Drag(slider, RangeSlider::Thumb::End, slider->width() + 20);
    QCOMPARE(end->text(), page()->maxEdit()->text());
    QCOMPARE(start->text(), QString("8192"));
    // Dropping left of the widget clamps Start to Min; End keeps the disk's sector count from the
    // previous drag.
    Drag(slider, RangeSlider::Thumb::Start, -20);
    QCOMPARE(start->text(), page()->minEdit()->text());
    QCOMPARE(end->text(), QString::number(gui_test::kImageSectors));
    // Start cannot pass End: dragged beyond it, it stops on it.
    Type(end, "65536");
    // Dragging Start to the right edge stops it on End 65536 instead of crossing it.
    Drag(slider, RangeSlider::Thumb::Start, slider->width());
    QCOMPARE(start->text(), QString("65536"));
    QCOMPARE(end->text(), QString("65536"));
    // In between, the texts are what the thumbs show.
    Drag(slider, RangeSlider::Thumb::Start, slider->width() / 4);
    const auto shown = app::ParseSectorNumber(start->text());
    QVERIFY(shown.has_value());
    QCOMPARE(*shown, slider->start());
    QVERIFY(*shown > 0 && *shown < 65536);
}

void DeepSearchTest::sliderKeepsItsEndsAcrossSixtyFourBits() {
    // A standalone slider, not on any page, checks the value mapping alone.
    RangeSlider slider;
    slider.resize(240, 30);
    QSignalSpy moved(&slider, &RangeSlider::rangeMoved);
    // Min is 2^40 + 3 and Max is the largest 64-bit value less 7, so the range spans almost all 64
    // bits.
    const std::uint64_t lowest = (1ull << 40) + 3;
    const std::uint64_t highest = ~std::uint64_t{0} - 7;
    slider.setRange(lowest, highest);
    slider.setValues(lowest + 1000, highest - 1000);
    // Values set from code emit no rangeMoved; only dragging does.
    QCOMPARE(moved.count(), 0);  // set, not moved
    QCOMPARE(slider.start(), lowest + 1000);
    QCOMPARE(slider.end(), highest - 1000);

    // x = 1000 is far past the 240-pixel widget, so End clamps to Max; the signal carries Start
    // and End in that order.
    Drag(&slider, RangeSlider::Thumb::End, 1000);
    QCOMPARE(slider.end(), highest);
    QVERIFY(moved.count() > 0);
    QCOMPARE(moved.last().at(0).toULongLong(), lowest + 1000);
    QCOMPARE(moved.last().at(1).toULongLong(), highest);
    Drag(&slider, RangeSlider::Thumb::Start, -5);
    QCOMPARE(slider.start(), lowest);
    // The middle of the groove is the middle of the range, to a pixel's worth.
    Drag(&slider, RangeSlider::Thumb::Start, slider.width() / 2);
    // The sum is taken in long double because lowest + highest would overflow 64 bits.
    const long double middle = (static_cast<long double>(lowest) + highest) / 2;
    // One pixel's worth of sectors, taking the groove to be the widget's width less 10 pixels.
    const long double pixel = (static_cast<long double>(highest) - lowest) / (slider.width() - 10);
    QVERIFY(std::abs(static_cast<long double>(slider.start()) - middle) <= pixel);

    // Values outside the range are clamped; End never below Start.
    slider.setValues(0, 5);
    QCOMPARE(slider.start(), lowest);
    QCOMPARE(slider.end(), lowest);
    // Swapped bounds are put in order as 0 to 10, and Start, previously far above, clamps down to
    // the new Max.
    slider.setRange(10, 0);
    QCOMPARE(slider.minimum(), std::uint64_t{0});
    QCOMPARE(slider.maximum(), std::uint64_t{10});
    QCOMPARE(slider.start(), std::uint64_t{10});
}

void DeepSearchTest::scanShowsTheRangeAndWhatItFound_data() {
    QTest::addColumn<int>("partition");
    QTest::addColumn<QString>("fs");
    QTest::addColumn<quint64>("start");
    QTest::addColumn<quint64>("end");
    // A Deep log keeps the disk's partitions only where NTFS volumes need them.
    QTest::addColumn<int>("loggedPartitions");
    // The folders under "Root", and a folder listed with its subfolders and files: what Basic
    // Search finds on these partitions.
    QTest::addColumn<QStringList>("topFolders");
    QTest::addColumn<QString>("listedFolder");
    QTest::addColumn<QStringList>("listedRows");
    // The NTFS log keeps both of the disk's partitions; the FAT32 row expects none.
    QTest::newRow("NTFS") << 0 << "NTFS" << quint64{kNtfsStart} << quint64{kNtfsEnd} << 2
                          << QStringList{"QVK_Miscellaneous", "$Extend", "Documents", "Pictures",
                                         "Old"}
                          << "Pictures" << QStringList{"Holiday", "map.bmp", "logo.gif"};
    // A range that no longer starts at the partition's boot sector still gives a log that
    // loads: the drive is checked by the boot sector at the partition's start.
    QTest::newRow("NTFS, start moved")
        << 0 << "NTFS" << quint64{kNtfsStart + 1} << quint64{kNtfsEnd} << 2
        << QStringList{"QVK_Miscellaneous", "$Extend", "Documents", "Pictures", "Old"} << "Pictures"
        << QStringList{"Holiday", "map.bmp", "logo.gif"};
    // FAT32 is the disk's second partition, index 1 in the drive tree.
    QTest::newRow("FAT32") << 1 << "FAT32" << quint64{kFatStart} << quint64{kFatEnd} << 0
                           << QStringList{"Photos", "Work", "Trash", "QVK_Miscellaneous"}
                           << "Photos" << QStringList{"Family", "RECEIPT.BMP", "_ANNER.GIF"};
}

void DeepSearchTest::scanShowsTheRangeAndWhatItFound() {
    QFETCH(int, partition);
    QFETCH(QString, fs);
    QFETCH(quint64, start);
    QFETCH(quint64, end);
    QFETCH(int, loggedPartitions);
    QFETCH(QStringList, topFolders);
    QFETCH(QString, listedFolder);
    QFETCH(QStringList, listedRows);
    choose(partition, start, end, fs);
    // The spy starts before Next, so the listing shown once results appear is counted.
    QSignalSpy listed(m_window, &app::ModeWindow::listingShown);
    m_window->nextButton()->click();
    QCOMPARE(m_window->page(), app::ModeWindow::Page::Scan);
    // The scan page states the chosen range, and its total is the End sector, not the range's
    // length.
    QCOMPARE(m_window->scanPage()->rangeText(), QString("%1 to %2").arg(start).arg(end));
    QCOMPARE(m_window->scanPage()->totalText(), QString("sectors scanned of total %1").arg(end));
    QVERIFY(!page()->isVisible());
    QTRY_COMPARE(m_window->page(), app::ModeWindow::Page::Results);
    // The results page lists one folder by itself once the scan ends, so exactly one listing is
    // expected.
    QTRY_COMPARE(listed.count(), 1);
    QVERIFY(!m_window->scanRunning());
    QVERIFY(m_running->prompter.texts.empty());

    const app::ScanResults& results = m_window->results();
    QCOMPARE(results.search.fileSystem, engine::partition::FileSystemFromName(fs.toStdString()));
    QCOMPARE(results.search.startSector, std::uint64_t{start});
    QCOMPARE(results.search.endSector, std::uint64_t{end});
    QCOMPARE(results.search.nodeKind, engine::disk::NodeKind::Partition);
    // The search records both of the disk's partitions even though only one was scanned; index 1
    // is the FAT32 one.
    QCOMPARE(results.search.partitions.size(), std::size_t{2});
    QCOMPARE(results.search.partitions[1].startSector, kFatStart);
    QVERIFY(results.session.deep);
    QCOMPARE(rootItem()->text(0), QString("Root"));
    QStringList top;
    for (int i = 0; i < rootItem()->childCount(); ++i) {
        top << rootItem()->child(i)->text(0);
    }
    QCOMPARE(top, topFolders);
    QCOMPARE(ListedNames(m_window, Child(rootItem(), listedFolder)), listedRows);
    const QStringList scannedTree = TreeTexts(m_window->resultsPage()->tree());
    // Without read errors the scan note stays empty.
    QVERIFY(m_window->resultsPage()->scanNoteText().isEmpty());
    // The volume parameters at the partition's start are kept for the log.
    QVERIFY(results.volumeComputed);
    // The volume parameters come from the partition's start, which is the search's base sector
    // even when Start is moved.
    QCOMPARE(results.volume.startSector, results.search.baseSector);

    // Saved and loaded again, the log shows the same tree.
    const QString log = m_dir.filePath(fs + ".ZOR");
    saveLog(log);
    // The folder count is taken before Back, to compare with the reloaded log.
    const int folders = static_cast<int>(results.tree.itemCount());
    m_window->backButton()->click();
    // The spy is created before the Load press so that logLoadEnded is not missed.
    QSignalSpy ended(m_window, &app::ModeWindow::logLoadEnded);
    m_chosenLog = log;
    m_window->loadLogButton()->click();
    QTRY_COMPARE(ended.count(), 1);
    QTRY_VERIFY(!m_window->scanRunning());
    QCOMPARE(m_window->page(), app::ModeWindow::Page::Results);
    QCOMPARE(m_running->prompter.lastText(), std::string(engine::session::kLogLoadedText));
    // After loading, the tree must match the scanned one item for item, and the listing must give
    // the same rows.
    QCOMPARE(static_cast<int>(m_window->results().tree.itemCount()), folders);
    QCOMPARE(TreeTexts(m_window->resultsPage()->tree()), scannedTree);
    QCOMPARE(ListedNames(m_window, Child(rootItem(), listedFolder)), listedRows);
    // The loaded log carries only the partitions it kept, 2 for NTFS and 0 for FAT32.
    QCOMPARE(static_cast<int>(m_window->results().search.partitions.size()), loggedPartitions);
}

void DeepSearchTest::stopHalfwayLeavesAConsistentTree_data() {
    QTest::addColumn<QString>("fs");
    // Reads come in batches of 1024 sectors, so read 60 begins at sector 61440, past the NTFS end
    // at 43008, and read 100 begins at 102400, inside FAT32's 47104 to 120832.
    QTest::addColumn<int>("holdAt");  // the read held, a batch of 1024 sectors each
    QTest::addColumn<QStringList>("topFolders");
    QTest::addColumn<QString>("listedFolder");
    QTest::addColumn<QStringList>("listedRows");
    // The partition's folders lie before the hold: all found, and placed after the stop.
    QTest::newRow("NTFS, held past its partition")
        << "NTFS" << 60
        << QStringList{"QVK_Miscellaneous", "$Extend", "Documents", "Pictures", "Old"} << "Pictures"
        << QStringList{"Holiday", "map.bmp", "logo.gif"};
    QTest::newRow("FAT32, held in its data area")
        << "FAT32" << 100 << QStringList{"Photos", "Work", "Trash", "QVK_Miscellaneous"} << "Photos"
        << QStringList{"Family", "RECEIPT.BMP", "_ANNER.GIF"};
}

void DeepSearchTest::stopHalfwayLeavesAConsistentTree() {
    QFETCH(QString, fs);
    QFETCH(int, holdAt);
    QFETCH(QStringList, topFolders);
    QFETCH(QString, listedFolder);
    QFETCH(QStringList, listedRows);
    // The whole disk: 128 batches of 1024 sectors.
    m_gate->holdAt = holdAt;
    m_gate->pauseMs = 3;
    // The whole disk is selected, from 0 to its last sector, with the row's file system.
    choose(-1, 0, gui_test::kImageSectors, fs);
    m_window->nextButton()->click();
    // The test only goes on once the scan is blocked at the held read.
    QTRY_VERIFY(m_gate->held);
    QCOMPARE(m_window->page(), app::ModeWindow::Page::Scan);
    // While held, progress is strictly between zero and the maximum, and the current sector lies
    // inside the disk.
    QTRY_VERIFY(m_window->scanPage()->progressBar()->value() > 0);
    QVERIFY(m_window->scanPage()->progressBar()->value() <
            m_window->scanPage()->progressBar()->maximum());
    const auto current = app::ParseSectorNumber(m_window->scanPage()->currentText());
    QVERIFY(current.has_value() && *current > 0 && *current < gui_test::kImageSectors);
    // The spy starts before Stop so the single completion is counted.
    QSignalSpy completed(m_window, &app::ModeWindow::scanCompleted);
    m_window->scanPage()->stopButton()->click();
    // The Stop button hides at once on the click, before the held read returns.
    QVERIFY(!m_window->scanPage()->stopButton()->isVisible());
    m_window->stop();  // a second Stop starts nothing
    // Releasing the gate lets the held read return so the stopped scan can finish and show
    // results.
    m_gate->release();
    QTRY_COMPARE(m_window->page(), app::ModeWindow::Page::Results);
    // The second Stop above must not have caused a second completion.
    QCOMPARE(completed.count(), 1);
    const app::ScanResults& results = m_window->results();
    QCOMPARE(results.session.end, engine::ScanEnd::Stopped);
    // A scan of the whole disk is recorded as a hard-disk search, not a partition search.
    QCOMPARE(results.search.nodeKind, engine::disk::NodeKind::HardDisk);

    // Every folder is shown once, under its parent, and can be listed.
    const auto& tree = results.tree;
    QStringList top;
    for (int i = 0; i < rootItem()->childCount(); ++i) {
        top << rootItem()->child(i)->text(0);
    }
    QCOMPARE(top, topFolders);
    int items = 0;
    // Walks every item in the results widget; each item's widget parent, including null for
    // top-level items, must map to its parent in the results tree.
    for (QTreeWidgetItemIterator it(m_window->resultsPage()->tree()); *it != nullptr; ++it) {
        ++items;
        const TreeItem item = app::ResultsPage::treeItemOf(*it);
        QCOMPARE(app::ResultsPage::treeItemOf((*it)->parent()), tree.parent(item));
    }
    // Equal counts, with every parent matching, mean each folder appears exactly once.
    QCOMPARE(static_cast<std::size_t>(items), tree.itemCount());
    QTRY_VERIFY(!m_window->scanRunning());
    QCOMPARE(ListedNames(m_window, Child(rootItem(), listedFolder)), listedRows);
    QTRY_VERIFY(!m_window->scanRunning());
    // A Stop after the scan has ended starts nothing and adds no second completion.
    m_window->stop();
    QCOMPARE(completed.count(), 1);
}

void DeepSearchTest::unreadableSectorsAreNamedBelowTheCounts() {
    // A sector inside the FAT32 partition's data area, away from its folders.
    static constexpr std::uint64_t kBad = kFatStart + 60000;
    // This factory replaces the gated one, so the scan reads the image straight through with no
    // hold.
    m_window->setReaderFactory([](const std::string& path, engine::disk::ReadError* error,
                                  bool sequential) -> std::unique_ptr<engine::disk::SectorReader> {
        auto inner = engine::disk::DeviceReader::open(path, error, sequential);
        // If the device cannot be opened, the factory returns null as the plain reader would, with
        // `error` filled by DeviceReader::open.
        return inner ? std::make_unique<BadSectorReader>(std::move(inner), kBad) : nullptr;
    });
    choose(1, kFatStart, kFatEnd, "FAT32");
    m_window->nextButton()->click();
    QTRY_COMPARE(m_window->page(), app::ModeWindow::Page::Results);
    QTRY_VERIFY(!m_window->scanRunning());
    const QString note = m_window->resultsPage()->scanNoteText();
    // The note begins with the count of skipped sectors and the first one's number; the note
    // itself is printed if it does not match.
    QVERIFY2(
        note.startsWith(QString("1 unreadable sector skipped, the first at sector %1.").arg(kBad)),
        qPrintable(note));
    QVERIFY(m_window->findChild<QLabel*>("scanNote")->isVisible());
    // The scan read on past it: the partition's folders are all there.
    QVERIFY(Child(rootItem(), "Photos") != nullptr && Child(rootItem(), "Trash") != nullptr);
    // The user is told as well, once.
    auto& texts = m_running->prompter.texts;
    // The user gets exactly one message, and it names the bad sector.
    QCOMPARE(texts.size(), std::size_t{1});
    QVERIFY(texts.front().find(std::to_string(kBad)) != std::string::npos);
    texts.clear();
    // Back empties the note with the rest.
    m_window->backButton()->click();
    QVERIFY(m_window->resultsPage()->scanNoteText().isEmpty());
}

void DeepSearchTest::logsOfTheOtherModeSwitchWindows() {
    // A Deep log, of the NTFS partition, and a Basic log of the same.
    choose(0, kNtfsStart, kNtfsEnd, "NTFS");
    m_window->nextButton()->click();
    QTRY_COMPARE(m_window->page(), app::ModeWindow::Page::Results);
    QTRY_VERIFY(!m_window->scanRunning());
    const QString deepLog = m_dir.filePath("deep.ZOR");
    saveLog(deepLog);
    // Two presses of Back go from Results to the drive page and then to the launcher, so Basic
    // Search can be opened.
    m_window->backButton()->click();
    m_window->backButton()->click();
    openWindow(app::Mode::BasicSearch);
    gui_test::Scan(m_window, 0);
    const QString basicLog = m_dir.filePath("basic.ZOR");
    saveLog(basicLog);
    // Back returns the Basic window to its drive page, where Load is pressed next.
    m_window->backButton()->click();

    app::LauncherWindow* launcher = m_running->program->launcher();
    auto& prompter = m_running->prompter;
    const struct {
        const char* why;
        QString log;
        std::string question;
        bool deepWindow;  // the window that takes the log over
    } rows[] = {
        {"Deep log in Basic Search", deepLog, std::string(engine::session::kSwitchToDeepText),
         true},
        {"Basic log in Deep Search", basicLog, std::string(engine::session::kSwitchToBasicText),
         false},
    };
    // The first row runs in the Basic window and opens a Deep one; the second then runs in that
    // Deep window and switches back to Basic.
    for (const auto& r : rows) {
        // The QPointer becomes null when the asking window is deleted, which is how its closing is
        // detected.
        QPointer<app::ModeWindow> before = m_window;
        prompter.texts.clear();
        // "Yes" answers the switch question, so the other mode's window takes the log over.
        prompter.answers = {"Yes"};
        m_chosenLog = r.log;
        m_window->loadLogButton()->click();
        QTRY_VERIFY2(launcher->modeWindow() != nullptr && launcher->modeWindow() != before, r.why);
        QTRY_VERIFY2(before.isNull(), r.why);  // the window that asked is gone
        m_window = launcher->modeWindow();
        // The new window has neither the test's reader factory nor its chooser, so both are set
        // again.
        m_window->setReaderFactory(gui_test::GatedReaderFactory(*m_gate));
        m_window->setLogFileChooser([this](QWidget*, bool) { return m_chosenLog; });
        QVERIFY2((qobject_cast<app::DeepSearchWindow*>(m_window) != nullptr) == r.deepWindow,
                 r.why);
        QTRY_VERIFY2(m_window->page() == app::ModeWindow::Page::Results, r.why);
        QTRY_VERIFY2(!m_window->scanRunning(), r.why);
        QVERIFY2(m_window->isVisible() && !launcher->isVisible(), r.why);
        QVERIFY2(m_window->scanStartedCount() == 10, r.why);
        // The prompts are exactly the switch question and then the loaded-log message.
        QVERIFY2(prompter.texts == (std::vector<std::string>{
                                       r.question, std::string(engine::session::kLogLoadedText)}),
                 r.why);
        QVERIFY2(m_running->program->state().launchLogPath.empty(), r.why);
        // Back returns to the drive page so the next load starts from there.
        m_window->backButton()->click();
    }
    // No keeps the window and its drive page.
    prompter.texts.clear();
    // Loading the Deep log in the Basic window asks to switch again; "No" keeps that window on its
    // drive page.
    prompter.answers = {"No"};
    QSignalSpy ended(m_window, &app::ModeWindow::logLoadEnded);
    m_chosenLog = deepLog;
    m_window->loadLogButton()->click();
    QTRY_COMPARE(ended.count(), 1);
    // No new window replaces it, and only the switch question is shown, with no loaded-log
    // message.
    QCOMPARE(launcher->modeWindow(), m_window);
    QCOMPARE(m_window->page(), app::ModeWindow::Page::Drive);
    QCOMPARE(prompter.texts,
             std::vector<std::string>{std::string(engine::session::kSwitchToDeepText)});
}

// Creates the application object and runs every private slot of DeepSearchTest.
QTEST_MAIN(DeepSearchTest)
#include "deep_search_test.moc"
