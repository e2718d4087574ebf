/*
 * A Qt Test suite that drives the app's mode windows to check its partition search, using two
 * inputs: a copy of the sample disk whose first sector is zeroed, and a recorded machine whose
 * dm-0 device holds a FAT32 volume followed by a FAT16 volume. initTestCase builds these files
 * once. start() then gives each test a fresh RecordedMachine, ReadGate and RunningApp, opens the
 * mode window, and installs a gated reader factory and a scripted search-mode chooser. Tests pause
 * a search by holding the gate's next read, check the controls, release the gate and poll until
 * partitionSearch() stops running. cleanup releases the gate, checks the scripted prompter, and
 * tears the objects down in a fixed order.
 */
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QtTest>
#include <algorithm>

#include "app/basic_search_window.h"
#include "app/drive_page.h"
#include "app/launcher_window.h"
#include "app/partition_search_runner.h"
#include "app/results_page.h"
#include "app/search_mode_dialog.h"
#include "drives/drive_node.h"
#include "fat/fat_volume.h"
#include "gui_fixture.h"
#include "support/recorded_machine.h"
#include "widgets/check_tree.h"

using engine::drives::TreeNode;
using engine::partition::DiskSearchMode;
using gui_test::ReadGate;
using gui_test::RunningApp;
using testing_support::RecordedMachine;
using testing_support::UdevFileSystem;

// Needed so DiskSearchMode can be a QTest data column, read back with QFETCH.
Q_DECLARE_METATYPE(engine::partition::DiskSearchMode)

namespace {

// The sample disk: NTFS from 2048 (40960 sectors), FAT32 from 47104 (73728 sectors).
constexpr std::uint64_t kNtfsStart = 2048;
// Used both to slice the FAT32 volume out of the sample and as the start that partition 2 must be
// given; its extent ends at 47104 + 73728 = 120832.
constexpr std::uint64_t kFat32Start = 47104;
// Also the FAT16 volume's start inside dm-0, since dm-0 is the FAT32 bytes followed by the FAT16
// bytes; 73728 × 512 bytes = 36 MiB, the size in the "Recognised1 - 36.00 MB" label.
constexpr std::uint64_t kFat32Sectors = 73728;
// A FAT16 of 16 MiB made by mkfs.fat: its count fits the 16-bit field, the 32-bit one is 0.
constexpr std::uint64_t kFat16Sectors = 32768;

// Returns an empty array when the file cannot be opened, so a failure shows up as a wrong size (as
// the size check in initTestCase relies on) rather than as an error.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only if the file opens and every byte is written; a short write counts as failure.
// WriteOnly truncates an existing file.
bool WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Labels of the direct children in tree order, so comparisons also check the order of the
// partitions.
QStringList ChildLabels(const TreeNode& node) {
    QStringList labels;
    for (const auto& child : node.children) {
        labels << QString::fromStdString(child->label);
    }
    return labels;
}

// Joins columns 0 and 1 with no separator, so an expected row like "3. Partition Type : NTFS"
// carries whatever separator the columns hold themselves.
QStringList PropertyTexts(QTreeWidget* list) {
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        rows << list->topLevelItem(i)->text(0) + list->topLevelItem(i)->text(1);
    }
    return rows;
}

}  // namespace

// "Search More Partitions" and "Stop Searching Partitions" in the mode windows, and the search
// of removable disks when the tree is built: over the sample disk whose MBR was wiped, and a
// recorded machine whose mapped volume holds a FAT32 volume followed by a FAT16 one.
class PartitionSearchTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void modeDialogOffersStandardFirst();
    // Qt Test runs the test once per row added here, and cleanup runs after each row.
    void diskSearchAddsTheWipedPartitions_data();
    void diskSearchAddsTheWipedPartitions();
    void stopAsksAndEndsWithTheRangeAsPartition();
    void driveSearchAddsRecognisedFinds_data();
    void driveSearchAddsRecognisedFinds();
    void removableDiskIsSearchedOnOpeningAndRefresh();
    void refusalsAndUnopenableDisk();
    void wholeDiskFailureAdvisesTheSearchThatFindsAndScansThePartition();

private:
    // Opens `mode`'s window with the wiped disk; `listDisks` lists the disks instead of the
    // images alone.
    void start(app::Mode mode,
               std::function<engine::disk::DiskEnumeration(const engine::disk::DiskSources&)>
                   listDisks = {});
    // The node of disk `number` (the tree sorts disks by label).
    const TreeNode& disk(std::uint32_t number) const {
        // Matches on the number parsed from each label, so it finds a disk wherever the label sort
        // puts it.
        for (const auto& node : page()->driveTree().physicalDrives().children) {
            if (engine::drives::DiskNumberFromLabel(node->label) == number) {
                return *node;
            }
        }
        // With no match it returns the Physical Drives node itself, so a missing disk makes a
        // later check fail instead of crashing.
        return page()->driveTree().physicalDrives();
    }
    void waitForEnd();
    // These three accessors are only valid after start(); before that m_window and m_running are
    // null.
    app::DrivePage* page() const { return m_window->drivePage(); }
    app::AppState& state() const { return m_running->program->state(); }
    gui_test::ScriptedPrompter& prompter() const { return m_running->prompter; }
    // The window's own buttons and the page's, as they are enabled.
    QList<bool> buttonsEnabled() const;

    // Holds the sample, lost.img, fat16.img and dev/dm-0 for the whole run, since initTestCase
    // runs once.
    QTemporaryDir m_dir;
    QString m_lost;
    // The folder the recorded machine's device nodes are placed in; dm-0 is written here once and
    // reused by every test.
    QString m_devDir;
    std::unique_ptr<QTemporaryDir> m_machineDir;
    std::unique_ptr<RecordedMachine> m_machine;
    // Released in cleanup, so a read held by a failing test can finish before the app is
    // destroyed.
    std::unique_ptr<ReadGate> m_gate;
    std::unique_ptr<RunningApp> m_running;
    // Taken from the launcher in start(); not deleted here.
    app::ModeWindow* m_window = nullptr;
    std::vector<DiskSearchMode> m_modes;  // what the mode question answers, in order
    // Counts every call to the chooser, including those answered with nullopt (Cancel).
    int m_modeQuestions = 0;
};

void PartitionSearchTest::initTestCase() {
    const QString sample = gui_test::UnpackSampleDisk(m_dir);
    QVERIFY2(!sample.isEmpty(), "zstd is needed (scripts/setup)");
    QByteArray disk = ReadAll(sample);
    // The unpacked image must be exactly kImageSectors sectors long; an empty read from ReadAll
    // also fails here.
    QCOMPARE(disk.size(), qsizetype{gui_test::kImageSectors * 512});
    // mid() copies the FAT32 volume's bytes; it starts far past sector 0, so zeroing the first
    // sector next leaves it intact.
    const QByteArray fat32 = disk.mid(kFat32Start * 512, kFat32Sectors * 512);
    // Zeroing the first 512 bytes removes the partition table, so the two partitions can only be
    // found by searching.
    disk.replace(0, 512, QByteArray(512, '\0'));
    m_lost = m_dir.filePath("lost.img");
    QVERIFY(WriteAll(m_lost, disk));

    const QString fat16 = m_dir.filePath("fat16.img");
    QProcess mkfs;
    // With -C, mkfs.fat takes its size in 1 KiB blocks: 32768 sectors / 2 = 16384 blocks = 16 MiB,
    // small enough that the sector count fits FAT16's 16-bit field.
    mkfs.start("mkfs.fat", {"-F", "16", "-C", fat16, QString::number(kFat16Sectors / 2)});
    QVERIFY2(mkfs.waitForFinished(30000) && mkfs.exitCode() == 0,
             "mkfs.fat is needed (scripts/setup)");
    m_devDir = m_dir.filePath("dev");
    QVERIFY(QDir().mkpath(m_devDir));
    // dm-0 is laid out as FAT32 at sector 0 and FAT16 at sector 73728, 106496 sectors in all.
    QVERIFY(WriteAll(m_devDir + "/dm-0", fat32 + ReadAll(fat16)));
}

void PartitionSearchTest::cleanup() {
    // Released first: a read still held by the gate would otherwise keep the search running while
    // the app is torn down.
    if (m_gate) {
        m_gate->release();
    }
    // Skipped when no app was started, as in modeDialogOffersStandardFirst; otherwise every prompt
    // must have been expected and every scripted answer used.
    if (m_running) {
        QCOMPARE(prompter().unexpected, 0);
        QVERIFY(prompter().answers.empty());
    }
    // The app goes first, before the gate given to its reader factory and the machine whose
    // sources were put into its state.
    m_running.reset();
    m_gate.reset();
    m_machine.reset();
    m_machineDir.reset();
    m_modes.clear();
    m_modeQuestions = 0;
}

void PartitionSearchTest::start(
    app::Mode mode,
    std::function<engine::disk::DiskEnumeration(const engine::disk::DiskSources&)> listDisks) {
    m_machineDir = std::make_unique<QTemporaryDir>();
    m_machine = std::make_unique<RecordedMachine>(m_machineDir->path().toStdString());
    m_machine->placeDevicesIn(m_devDir.toStdString());
    // The udev record claims one vfat FAT32 volume labelled PHOTOS, over all 106496 sectors,
    // although the device really holds two volumes.
    m_machine->device("dm-0", "253:0", kFat32Sectors + kFat16Sectors,
                      UdevFileSystem("vfat", "FAT32", "PHOTOS", "1234-ABCD"));
    m_gate = std::make_unique<ReadGate>();
    // The wiped copy is the only image, so it becomes Disk - 0.
    m_running = std::make_unique<RunningApp>(std::vector<std::string>{m_lost.toStdString()});
    // Set before the go button is clicked, so the window that opens builds its tree from these
    // sources; removableDiskIsSearchedOnOpeningAndRefresh counts one listing by the time the
    // window is open.
    state().diskSources.volumes = m_machine->sources();
    state().listDisks = std::move(listDisks);
    app::LauncherWindow* launcher = m_running->program->launcher();
    launcher->goButton(mode)->click();
    // Polls until the launcher has made the mode window and shown it.
    QTRY_VERIFY(launcher->modeWindow() != nullptr && launcher->modeWindow()->isVisible());
    m_window = launcher->modeWindow();
    m_window->setReaderFactory(gui_test::GatedReaderFactory(*m_gate));
    // Each question takes the front of m_modes; with m_modes = {Advanced}, the first question gets
    // Advanced and a second one gets nullopt, which the tests treat as Cancel.
    m_window->setSearchModeChooser([this](QWidget*) -> std::optional<DiskSearchMode> {
        ++m_modeQuestions;
        if (m_modes.empty()) {
            return std::nullopt;
        }
        const DiskSearchMode answer = m_modes.front();
        m_modes.erase(m_modes.begin());
        return answer;
    });
}

void PartitionSearchTest::waitForEnd() {
    // Polls for up to 20 s for the running search to finish.
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->partitionSearch()->running(), 20000);
}

QList<bool> PartitionSearchTest::buttonsEnabled() const {
    QList<bool> enabled;
    // The eight widgets are always listed in the same order, so two returned lists can be compared
    // position by position.
    for (const QWidget* w : std::initializer_list<const QWidget*>{
             m_window->saveButton(), m_window->loadLogButton(), m_window->saveLogButton(),
             m_window->backButton(), m_window->nextButton(), page()->searchMoreButton(),
             page()->refreshButton(), page()->treeWidget()}) {
        enabled << w->isEnabled();
    }
    return enabled;
}

void PartitionSearchTest::modeDialogOffersStandardFirst() {
    // A standalone dialog with no running app, so cleanup's prompter checks are skipped for this
    // test.
    app::SearchModeDialog dialog(nullptr);
    QCOMPARE(dialog.standardButton()->text(), QString("Standard Mode"));
    QCOMPARE(dialog.advancedButton()->text(), QString("Advanced Mode"));
    // Standard is preselected, so Continue without a choice gives Standard.
    QVERIFY(dialog.standardButton()->isChecked());
    QCOMPARE(dialog.mode(), DiskSearchMode::Standard);
    QVERIFY(dialog.explanation().startsWith(app::kStandardModeText));
    QVERIFY(dialog.explanation().contains("‘Advanced Mode’"));
    QCOMPARE(dialog.continueButton()->text(), QString("Continue"));
    QCOMPARE(dialog.cancelButton()->text(), QString("Cancel"));
    QVERIFY(dialog.findChild<QLabel*>() != nullptr);
    bool asked = false;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        asked = asked || label->text() == app::kSearchModeQuestion;
    }
    QVERIFY(asked);

    // The radio button's click alone switches mode(); the dialog need not be shown for that.
    dialog.advancedButton()->click();
    QCOMPARE(dialog.mode(), DiskSearchMode::Advanced);
    dialog.show();
    dialog.continueButton()->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    dialog.show();
    dialog.cancelButton()->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void PartitionSearchTest::diskSearchAddsTheWipedPartitions_data() {
    QTest::addColumn<app::Mode>("mode");
    QTest::addColumn<DiskSearchMode>("searchMode");
    QTest::newRow("Basic Search, Standard") << app::Mode::BasicSearch << DiskSearchMode::Standard;
    QTest::newRow("Deep Search, Advanced") << app::Mode::DeepSearch << DiskSearchMode::Advanced;
}

void PartitionSearchTest::diskSearchAddsTheWipedPartitions() {
    QFETCH(app::Mode, mode);
    QFETCH(DiskSearchMode, searchMode);
    start(mode);
    // The zeroed first sector leaves Disk - 0 with no partitions to begin with.
    QVERIFY(disk(0).children.empty());
    QVERIFY(!m_window->partitionSearch()->running());

    // Cancel in the mode question: nothing starts.
    QVERIFY(page()->selectNode(&disk(0)));
    // m_modes is empty here, so the chooser is asked once, answers nullopt, and no search or
    // message follows.
    page()->searchMoreButton()->click();
    QCOMPARE(m_modeQuestions, 1);
    QVERIFY(!m_window->partitionSearch()->running());
    QVERIFY(prompter().texts.empty());

    // Held at its first read: the search's controls stand in for the page's.
    const QList<bool> idle = buttonsEnabled();
    QVERIFY(!idle.contains(false));
    // The next read blocks at the gate, freezing the search right after it starts so its controls
    // can be checked.
    m_gate->holdNextRead();
    m_modes = {searchMode};
    page()->searchMoreButton()->click();
    QTRY_VERIFY(m_gate->held);
    QVERIFY(m_window->partitionSearch()->running());
    QVERIFY(page()->searchControls()->isVisibleTo(m_window));
    QVERIFY(page()->stopSearchButton()->isVisibleTo(m_window));
    QCOMPARE(page()->searchSectorsLabel()->text(), QString("0"));
    // Advanced counts single sectors; Standard counts cylinders of 255 × 63 = 16065 sectors, and
    // the integer division drops the partial last cylinder.
    const QString total = searchMode == DiskSearchMode::Advanced
                              ? QString::number(gui_test::kImageSectors)
                              : QString::number(gui_test::kImageSectors / (255 * 63));
    QCOMPARE(page()->searchTotalLabel()->text(), " / " + total + " reading");
    // While the search runs, every one of the eight widgets is disabled.
    QCOMPARE(buttonsEnabled(), QList<bool>(idle.size(), false));
    // The file-system row exists only in some modes, so these checks run only where the page has
    // it.
    if (page()->fileSystemRow() != nullptr) {
        QVERIFY(!page()->fileSystemRow()->isVisibleTo(m_window));
        QVERIFY(!page()->rangeControls()->isVisibleTo(m_window));
    }
    // Next is ignored during the search: the page stays Drive and no message is shown.
    m_window->next();  // ignored while the search runs
    QCOMPARE(m_window->page(), app::ModeWindow::Page::Drive);
    QVERIFY(prompter().texts.empty());
    m_gate->release();
    waitForEnd();

    QCOMPARE(prompter().texts,
             std::vector<std::string>{"Found 2 more partitions in selected Disk ( Disk - 0 )"});
    QCOMPARE(ChildLabels(disk(0)),
             (QStringList{"Partition - 1 ( NTFS )", "Partition - 2 ( FAT32 )"}));
    const engine::partition::PartitionTable& table = state().drives.partitionTables.at(0);
    QCOMPARE(table.count(), std::size_t{2});
    // The found entries carry the same start sectors as the sample's real partitions.
    QCOMPARE(table.entries[0].startSector, kNtfsStart);
    QCOMPARE(table.entries[1].startSector, kFat32Start);
    QCOMPARE(buttonsEnabled(), idle);
    QVERIFY(!page()->searchControls()->isVisibleTo(m_window));
    // The first partition is selected, with its seven rows, and can be scanned.
    QCOMPARE(page()->currentNode(), disk(0).children.front().get());
    QCOMPARE(state().drives.selection.nodeKind, engine::disk::NodeKind::Partition);
    // After the search, the first found partition is selected and its property list is shown.
    const QStringList rows = PropertyTexts(page()->propertyList());
    QCOMPARE(rows.size(), 7);
    QCOMPARE(rows[2], QString("3. Partition Type : NTFS"));
    QCOMPARE(rows[4], QString("5. Start Sector : %1").arg(kNtfsStart));
    if (page()->fileSystemRow() != nullptr) {
        QVERIFY(page()->fileSystemRow()->isVisibleTo(m_window));
        QVERIFY(page()->rangeControls()->isVisibleTo(m_window));
        QCOMPARE(page()->startEdit()->text(), QString::number(kNtfsStart));
        QCOMPARE(page()->fileSystemBox()->currentText(), QString("NTFS"));
    }

    // The same disk again: the partitions are known, nothing is added.
    prompter().texts.clear();
    QVERIFY(page()->selectNode(&disk(0)));
    m_modes = {searchMode};
    page()->searchMoreButton()->click();
    waitForEnd();
    QCOMPARE(prompter().texts,
             std::vector<std::string>{"No more partitions found in selected Disk ( Disk - 0 )"});
    QCOMPARE(disk(0).children.size(), std::size_t{2});
    QCOMPARE(state().drives.partitionTables.at(0).count(), std::size_t{2});
    QCOMPARE(page()->currentNode(), disk(0).children.front().get());
}

void PartitionSearchTest::stopAsksAndEndsWithTheRangeAsPartition() {
    start(app::Mode::DeepSearch);
    QVERIFY(page()->selectNode(&disk(0)));
    // Selecting the disk fills the end of the range with the disk's full sector count.
    QCOMPARE(page()->endEdit()->text(), QString::number(gui_test::kImageSectors));
    m_gate->holdNextRead();
    m_modes = {DiskSearchMode::Advanced};
    page()->searchMoreButton()->click();
    QTRY_VERIFY(m_gate->held);

    // No: the search goes on.
    prompter().answers = {"No"};
    page()->stopSearchButton()->click();
    QCOMPARE(prompter().texts, std::vector<std::string>{app::kStopSearchQuestion});
    QVERIFY(m_window->partitionSearch()->running());
    QVERIFY(page()->searchControls()->isVisibleTo(m_window));

    // Yes: it ends at the batch it holds, before the first volume, and ends as at its end: the
    // disk without partitions takes the selected range as its partition 1.
    prompter().texts.clear();
    prompter().answers = {"Yes"};
    // The gate is released only after the stop is confirmed, so the search stops at the batch it
    // holds, before it reaches the NTFS volume at sector 2048.
    page()->stopSearchButton()->click();
    m_gate->release();
    waitForEnd();
    QCOMPARE(prompter().texts,
             (std::vector<std::string>{app::kStopSearchQuestion,
                                       "No more partitions found in selected Disk ( Disk - 0 )"}));
    // Having found nothing, the disk takes its selected range 0..kImageSectors as partition 1,
    // shown as FAT32.
    QCOMPARE(ChildLabels(disk(0)), QStringList{"Partition - 1 ( FAT32 )"});
    QCOMPARE(page()->currentNode(), disk(0).children.front().get());
    QCOMPARE(
        PropertyTexts(page()->propertyList()),
        (QStringList{"1. Disk Number : 0", "2. Partition Number : 1", "3. Partition Type : FAT32",
                     "4. Search Mode : Deep Search", "5. Start Sector : 0",
                     QString("6. End Sector : %1").arg(gui_test::kImageSectors),
                     "7. Size : 64.00 MB"}));
    QVERIFY(!page()->searchControls()->isVisibleTo(m_window));
    QVERIFY(page()->searchMoreButton()->isEnabled());
    QVERIFY(m_window->nextButton()->isEnabled());
}

void PartitionSearchTest::driveSearchAddsRecognisedFinds_data() {
    QTest::addColumn<app::Mode>("mode");
    QTest::newRow("Basic Search") << app::Mode::BasicSearch;
    QTest::newRow("Deep Search") << app::Mode::DeepSearch;
}

void PartitionSearchTest::driveSearchAddsRecognisedFinds() {
    QFETCH(app::Mode, mode);
    start(mode);
    const auto& drives = page()->driveTree().logicalDrives().children;
    // The recorded machine gives exactly one logical drive, dm-0.
    QCOMPARE(drives.size(), std::size_t{1});
    const TreeNode& drive = *drives.front();
    const QString path = m_devDir + "/dm-0";
    const std::uint64_t driveEnd = kFat32Sectors + kFat16Sectors;
    QVERIFY(page()->selectNode(&drive));
    page()->searchMoreButton()->click();
    // Drives are searched without the Standard/Advanced question, so the chooser is never called.
    QCOMPARE(m_modeQuestions, 0);  // a drive is searched without the question
    waitForEnd();

    QCOMPARE(
        prompter().texts,
        std::vector<std::string>{
            ("Found 2 more partitions in selected Drive ( Drive - " + path + " )").toStdString()});
    // The sizes follow from the sector counts: 73728 × 512 bytes = 36 MiB and 32768 × 512 bytes =
    // 16 MiB.
    QCOMPARE(ChildLabels(drive),
             (QStringList{"Recognised1 - 36.00 MB - FAT32", "Recognised2 - 16.00 MB - FAT16"}));
    QCOMPARE(state().drives.foundPartitions.size(), std::size_t{2});
    // The node added last is selected: the drive's finds stand in for the property list, its
    // own row current; the choice and the range are the FAT16 volume's within the drive.
    QCOMPARE(page()->currentNode(), drive.children.back().get());
    QCOMPARE(state().drives.selection.nodeKind, engine::disk::NodeKind::Recognised);
    QTreeWidget* found = page()->foundList();
    QVERIFY(found->isVisibleTo(m_window));
    QVERIFY(!page()->propertyList()->isVisibleTo(m_window));
    QCOMPARE(found->topLevelItemCount(), 2);
    // Row 1, the FAT16 find added last, is current.
    QCOMPARE(found->indexOfTopLevelItem(found->currentItem()), 1);
    QStringList shown;
    // Only the visible columns are collected; most of the 15 columns are hidden.
    for (int c = 0; c < found->columnCount(); ++c) {
        if (!found->isColumnHidden(c)) {
            shown << found->headerItem()->text(c) + "=" + found->topLevelItem(1)->text(c);
        }
    }
    // Sectors are counted from the start of dm-0, not of any disk: FAT16 runs from 73728 to 73728
    // + 32768 = 106496.
    QCOMPARE(shown, (QStringList{"Found File System=Recognised2", "File System Name=FAT16",
                                 QString("Start Sector=%1").arg(kFat32Sectors),
                                 QString("End Sector=%1").arg(driveEnd), "Size=16.00 MB"}));
    QCOMPARE(found->columnCount(), 15);
    QCOMPARE(found->headerItem()->text(14), QString("partType"));
    if (page()->fileSystemBox() != nullptr) {
        QCOMPARE(page()->fileSystemBox()->currentText(), QString("FAT16"));
        // The limits span the whole drive: min 0 and max 106496, with start and end set to the
        // FAT16 volume.
        QCOMPARE((QStringList{page()->minEdit()->text(), page()->startEdit()->text(),
                              page()->endEdit()->text(), page()->maxEdit()->text()}),
                 (QStringList{"0", QString::number(kFat32Sectors), QString::number(driveEnd),
                              QString::number(driveEnd)}));
        QVERIFY(page()->rangeControls()->isVisibleTo(m_window));
        // A click on the other row chooses its file system.
        const QRect first = found->visualItemRect(found->topLevelItem(0));
        // A real mouse click on row 0's centre, so the row-selection path is what sets FAT32.
        QTest::mouseClick(found->viewport(), Qt::LeftButton, {}, first.center());
        QCOMPARE(page()->fileSystemBox()->currentText(), QString("FAT32"));
    }

    // Again: nothing new, numbered or not; the drive's node stays selected.
    prompter().texts.clear();
    QVERIFY(page()->selectNode(&drive));
    // Reselecting the drive node hides the found list.
    QVERIFY(!found->isVisibleTo(m_window));
    page()->searchMoreButton()->click();
    waitForEnd();
    QCOMPARE(
        prompter().texts,
        std::vector<std::string>{
            ("No more partitions found in selected Drive ( Drive - " + path + " )").toStdString()});
    QCOMPARE(drive.children.size(), std::size_t{2});
    QCOMPARE(state().drives.foundPartitions.size(), std::size_t{2});
    // When nothing new is found, the drive node stays current instead of moving to a child.
    QCOMPARE(page()->currentNode(), &drive);

    // Refresh Tree forgets the finds with their nodes.
    page()->requestRefresh();
    QVERIFY(state().drives.foundPartitions.empty());
    QVERIFY(page()->driveTree().logicalDrives().children.front()->children.empty());
}

void PartitionSearchTest::removableDiskIsSearchedOnOpeningAndRefresh() {
    int listed = 0;
    // Every listed disk is marked removable and not an image; `listed` counts how often disks are
    // listed.
    start(app::Mode::BasicSearch, [&listed](const engine::disk::DiskSources& sources) {
        ++listed;
        engine::disk::DiskEnumeration found = engine::disk::EnumeratePhysicalDisks(sources);
        for (engine::disk::PhysicalDisk& d : found.disks) {
            d.isImage = false;
            d.removable = true;
        }
        return found;
    });
    const std::string found = "Found 2 more partitions in selected Disk ( Disk - 0 )";
    // Started as the window opened, without the mode question (cylinder by cylinder).
    waitForEnd();
    QCOMPARE(listed, 1);
    QCOMPARE(m_modeQuestions, 0);
    QVERIFY(QString::fromStdString(disk(0).label).contains("Removable Media"));
    QCOMPARE(prompter().texts, std::vector<std::string>{found});
    QCOMPARE(ChildLabels(disk(0)),
             (QStringList{"Partition - 1 ( NTFS )", "Partition - 2 ( FAT32 )"}));
    // No disks are left waiting to be searched once the one search has ended.
    QVERIFY(state().drives.pendingDisks.empty());
    QCOMPARE(page()->currentNode(), disk(0).children.front().get());
    QVERIFY(!buttonsEnabled().contains(false));

    // Refresh Tree reads the wiped table again, and the search runs again.
    prompter().texts.clear();
    // Refresh lists the disks again and rebuilds the tree from the still-wiped table, so the same
    // two partitions are found again, not added on top.
    page()->requestRefresh();
    waitForEnd();
    QCOMPARE(listed, 2);
    QCOMPARE(prompter().texts, std::vector<std::string>{found});
    QCOMPARE(disk(0).children.size(), std::size_t{2});
    QVERIFY(!buttonsEnabled().contains(false));
}

void PartitionSearchTest::refusalsAndUnopenableDisk() {
    const QString missing = m_dir.filePath("gone/disk.img");
    start(app::Mode::BasicSearch, [missing](const engine::disk::DiskSources& sources) {
        engine::disk::DiskEnumeration found = engine::disk::EnumeratePhysicalDisks(sources);
        // A card reader without its card, and a disk whose device has gone.
        engine::disk::PhysicalDisk empty = found.disks.at(0);
        empty.number = 1;
        empty.isImage = false;
        empty.devicePath = "/dev/sdx";
        empty.sizeBytes = 0;
        empty.totalSectors = 0;
        // Disk 2 keeps the image's size but points at a file in a folder that does not exist.
        engine::disk::PhysicalDisk gone = found.disks.at(0);
        gone.number = 2;
        gone.devicePath = missing.toStdString();
        found.disks.push_back(empty);
        found.disks.push_back(gone);
        // Resized to match the three disks now listed.
        found.descriptors.resize(3);
        return found;
    });
    QCOMPARE(page()->driveTree().physicalDrives().children.size(), std::size_t{3});

    // Neither a disk nor a drive.
    for (const TreeNode* node :
         {&page()->driveTree().root(), &page()->driveTree().logicalDrives()}) {
        prompter().texts.clear();
        QVERIFY(page()->selectNode(node));
        page()->searchMoreButton()->click();
        QCOMPARE(prompter().texts, std::vector<std::string>{app::kSelectDriveToSearch});
        QCOMPARE(page()->currentNode(), &page()->driveTree().physicalDrives());
    }

    prompter().texts.clear();
    QVERIFY(page()->selectNode(&disk(1)));
    page()->searchMoreButton()->click();
    // The zero-size disk is refused before the mode question is asked.
    QCOMPARE(prompter().texts, std::vector<std::string>{app::NoStorageAreaMessage(true, "1")});
    QCOMPARE(m_modeQuestions, 0);

    // A device that cannot be opened says so, and nothing is added.
    prompter().texts.clear();
    QVERIFY(page()->selectNode(&disk(2)));
    // A mode is scripted so the search actually starts and then fails to open the device; the only
    // message names the missing path.
    m_modes = {DiskSearchMode::Standard};
    page()->searchMoreButton()->click();
    waitForEnd();
    QCOMPARE(prompter().texts.size(), std::size_t{1});
    const QString said = QString::fromStdString(prompter().texts[0]);
    QVERIFY2(said.contains(missing) && !said.contains("No more partitions"), qPrintable(said));
    QVERIFY(disk(2).children.empty());
    QVERIFY(page()->searchMoreButton()->isEnabled());
}

// The advice of the whole-disk failure, followed: Back, Search More Partitions on the disk, and
// the partition it finds scans.
void PartitionSearchTest::wholeDiskFailureAdvisesTheSearchThatFindsAndScansThePartition() {
    start(app::Mode::BasicSearch);
    QVERIFY(page()->selectNode(&disk(0)));
    // Answers the question that Next asks, choosing to search the whole drive.
    prompter().answers.push_back(app::kSearchEntireDrive);
    // Counts how often the results page shows its listing; exactly one is expected.
    QSignalSpy listed(m_window, &app::ModeWindow::listingShown);
    m_window->nextButton()->click();
    QTRY_COMPARE(m_window->page(), app::ModeWindow::Page::Results);
    QTRY_COMPARE(listed.count(), 1);
    // The last message is the geometry failure, which itself points the user to "Search more
    // Partitions".
    QCOMPARE(prompter().texts.back(), std::string(engine::fat::kGeometryFailureText));
    QVERIFY(prompter().texts.back().find("Search more Partitions") != std::string::npos);

    m_window->backButton()->click();
    QTRY_COMPARE(m_window->page(), app::ModeWindow::Page::Drive);
    QVERIFY(page()->selectNode(&disk(0)));
    m_modes = {DiskSearchMode::Standard};
    page()->searchMoreButton()->click();
    waitForEnd();
    QCOMPARE(prompter().texts.back(), "Found 2 more partitions in selected Disk ( Disk - 0 )");
    QCOMPARE(page()->currentNode(), disk(0).children.front().get());

    // Scans partition index 0, the NTFS partition just found, and expects its folders in the
    // results tree.
    gui_test::Scan(m_window, 0);
    QTreeWidgetItem* root = m_window->resultsPage()->tree()->topLevelItem(0);
    QVERIFY(root != nullptr);
    QVERIFY(gui_test::Child(root, "Documents") != nullptr);
    QVERIFY(gui_test::Child(root, "Pictures") != nullptr);
}

// Creates the application object and runs each private slot in declaration order.
QTEST_MAIN(PartitionSearchTest)
#include "partition_search_test.moc"
