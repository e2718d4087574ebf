/*
 * Tests how the Basic Search and Deep Search windows list, select, scan and log logical volumes,
 * on a recorded machine whose device nodes are files cut from one sample disk image. initTestCase
 * builds those device files once. init records a fresh machine for each test. start launches the
 * app and installs a gated reader and a log chooser that returns m_chosenLog. click arms a spy on
 * listingShown before pressing a button, and finishScan waits on that spy, so every finishScan
 * must follow a click or next. cleanup checks that each queued prompter answer was used and no
 * question went unanswered.
 */
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>
#include <filesystem>

#include "app/basic_search_window.h"
#include "app/deep_search_window.h"
#include "app/drive_page.h"
#include "app/file_list_model.h"
#include "app/launcher_window.h"
#include "app/results_page.h"
#include "app/scan_page.h"
#include "drives/logical_scan.h"
#include "gui_fixture.h"
#include "session/recovery_log.h"
#include "support/recorded_machine.h"
#include "widgets/check_tree.h"

using gui_test::Child;
using gui_test::ListTexts;
using gui_test::ReadGate;
using gui_test::RunningApp;
using gui_test::TreeTexts;
using testing_support::RecordedMachine;
using testing_support::UdevFileSystem;

namespace {

// The sample disk: NTFS from 2048 (40960 sectors), FAT32 from 47104 (73728 sectors).
struct Volume {
    // Used both as the device file's name under the dev directory and as the name the recorded
    // machine gives the device.
    const char* name;
    // First sector on loop0 for a partition; the mapped volume lies on no disk, so its start is 0.
    std::uint64_t start;
    std::uint64_t sectors;
};
// At 512 bytes a sector, 40960 sectors are 20971520 bytes, the "20.00 MB" of the volume's label.
constexpr Volume kNtfs{"loop0p1", 2048, 40960};
// 73728 sectors × 512 = 37748736 bytes, shown as "36.00 MB".
constexpr Volume kFat{"loop0p2", 47104, 73728};
// A mapped volume (device-mapper) holding a copy of the FAT32 partition: it lies on no disk
// of the tree. Mounted where the label reads "Media (", which names removable disks.
constexpr Volume kMapped{"dm-0", 0, 73728};

// `listing` (of finishScan) with the record sectors that key its files counted from `start`.
QStringList Rebased(QStringList listing, std::uint64_t start) {
    // Column 5 of a listing row holds the record sector that keys the file.
    constexpr int kSelfColumn = 5;
    // Only rows after the "--" separator are file rows; if there is no separator, indexOf gives
    // -1, i starts at 0 and the loop does not run, so the listing comes back unchanged.
    for (qsizetype i = listing.indexOf("--") + 1; i > 0 && i < listing.size(); ++i) {
        QStringList cells = listing[i].split('|');
        // Rows whose second cell is "FOLDER" are left as they are; only the other rows have their
        // column 5 rebased.
        if (cells.value(1) != "FOLDER") {
            // For example, with start 2048 a record keyed at disk sector 2100 becomes 52, its
            // sector counted from the partition's start.
            cells[kSelfColumn] = QString::number(cells[kSelfColumn].toULongLong() - start);
            listing[i] = cells.join('|');
        }
    }
    return listing;
}

// Sectors `start`.. of `from` copied into a file of their own, as dd would.
bool CopySectors(const QString& from, const QString& to, std::uint64_t start,
                 std::uint64_t sectors) {
    // `out` is opened WriteOnly, so an existing file at `to` is overwritten.
    QFile in(from);
    QFile out(to);
    // Fails when either file cannot be opened or the byte offset start × 512 cannot be reached.
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly) ||
        !in.seek(static_cast<qint64>(start * 512))) {
        return false;
    }
    // For kFat this seeks to 47104 × 512 = 24117248 and reads 37748736 bytes in one call.
    const QByteArray bytes = in.read(static_cast<qint64>(sectors * 512));
    // A short read or a short write both give false, so initTestCase stops rather than using a
    // truncated device file.
    return bytes.size() == static_cast<qint64>(sectors * 512) && out.write(bytes) == bytes.size();
}

// Returns an empty array when the file cannot be opened, so the loader is then handed no bytes.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// Logical drives in the Basic Search and Deep Search windows, over a recorded machine whose
// device nodes are image files: the sample disk as loop0 (also added as a disk image, so that
// its partitions map onto it), its two partitions as loop0p1 and loop0p2, and a mapped volume.
class LogicalDriveTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once; the device files it writes are shared by every test.
    void initTestCase();
    // Runs before each test and replaces the recorded machine and the gate, so changes made in one
    // test do not reach the next.
    void init();
    void cleanup();
    void treeListsSelectsAndRefreshesTheVolumes();
    void physicalAnswerOnAMappedVolumeScansItLogically_data();
    void physicalAnswerOnAMappedVolumeScansItLogically();
    void physicalScanReadsTheDiskFromThePartitionsStart_data();
    void physicalScanReadsTheDiskFromThePartitionsStart();
    void logOfALogicalScanLoadsAgain_data();
    void logOfALogicalScanLoadsAgain();

private:
    // Must run before any helper that uses m_window or m_running.
    void start(app::Mode mode);
    // Returns null when no logical-drive node carries the volume's device path.
    const engine::drives::TreeNode* volumeNode(const Volume& volume) const;
    // Selects the volume, answers the question with `answer` and presses Next.
    void next(const Volume& volume, const std::string& answer);
    // Clicks `button` (Next, Load Log) and watches for the listing that ends what it starts.
    void click(QPushButton* button);
    // Waits for the end of the scan or load and the listing of "Root" at its end; returns the
    // tree and the listing.
    QStringList finishScan();
    QString devicePath(const Volume& volume) const;
    app::DrivePage* page() const { return m_window->drivePage(); }
    app::AppState& state() const { return m_running->program->state(); }

    // Holds the sample disk, the dev directory and the saved logs for the whole run.
    QTemporaryDir m_dir;
    QString m_devDir;
    QString m_disk;
    // Recreated in init, so each test records its machine in an empty directory.
    std::unique_ptr<QTemporaryDir> m_machineDir;
    std::unique_ptr<RecordedMachine> m_machine;
    // Cleared in init; set before a save or load, because the chooser lambda returns it.
    QString m_chosenLog;
    // Replaced on each click, so finishScan only counts listings shown after that click.
    std::unique_ptr<QSignalSpy> m_listed;
    // The reader factory installed in start hands readers made through this gate; cleanup releases
    // it before the app is torn down.
    std::unique_ptr<ReadGate> m_gate;
    std::unique_ptr<RunningApp> m_running;
    // Not owned: it points to the mode window the launcher holds.
    app::ModeWindow* m_window = nullptr;
};

void LogicalDriveTest::initTestCase() {
    // The volume files below are copied from this disk, so a logical scan reads the same bytes a
    // scan through the disk reads.
    const QString sample = gui_test::UnpackSampleDisk(m_dir);
    QVERIFY2(!sample.isEmpty(), "zstd is needed (scripts/setup)");
    m_devDir = m_dir.filePath("dev");
    QVERIFY(QDir().mkpath(m_devDir));
    m_disk = m_devDir + "/loop0";
    // The unpacked image becomes the disk node loop0.
    QVERIFY(QFile::rename(sample, m_disk));
    for (const Volume& v : {kNtfs, kFat}) {
        QVERIFY(CopySectors(m_disk, devicePath(v), v.start, v.sectors));
    }
    // dm-0 is a byte-for-byte copy of loop0p2, so its scan must list what the FAT32 partition
    // lists.
    QVERIFY(QFile::copy(devicePath(kFat), devicePath(kMapped)));
}

void LogicalDriveTest::init() {
    m_machineDir = std::make_unique<QTemporaryDir>();
    m_machine = std::make_unique<RecordedMachine>(m_machineDir->path().toStdString());
    RecordedMachine& m = *m_machine;
    m.placeDevicesIn(m_devDir.toStdString());
    // The udev property records a dos partition table for loop0.
    m.device("loop0", "7:0", gui_test::kImageSectors, "E:ID_PART_TABLE_TYPE=dos");
    m.partition("loop0", kNtfs.name, "259:0", kNtfs.start, kNtfs.sectors,
                UdevFileSystem("ntfs", "", "Sample", "01D9F00A4C3B2A10"));
    m.partition("loop0", kFat.name, "259:1", kFat.start, kFat.sectors,
                UdevFileSystem("vfat", "FAT32", "PHOTOS", "1234-ABCD"));
    m.device(kMapped.name, "253:0", kMapped.sectors,
             UdevFileSystem("vfat", "FAT32", "PHOTOS", "1234-ABCD"));
    // Mounting dm-0 gives its tree label the "/media/user/Media (" prefix.
    m.mount("253:0", "/media/user/Media");
    // 1 << 20 is 1048576.
    m.freeSpace("/media/user/Media", 1 << 20);
    m_chosenLog.clear();
    m_gate = std::make_unique<ReadGate>();
}

void LogicalDriveTest::cleanup() {
    // Without a running app there is no prompter to check.
    if (m_running) {
        // The gate is released before the prompter checks and before the app is reset.
        m_gate->release();
        // Every question must have met a queued answer, and every queued answer must have been
        // used.
        QCOMPARE(m_running->prompter.unexpected, 0);
        QVERIFY(m_running->prompter.answers.empty());
    }
    // Reset order: the spy first, since it watches the window; the app next, since its window's
    // reader factory refers to *m_gate; then the gate and the machine.
    m_listed.reset();
    m_running.reset();
    m_gate.reset();
    m_machine.reset();
    m_machineDir.reset();
}

QString LogicalDriveTest::devicePath(const Volume& volume) const {
    return m_devDir + "/" + volume.name;
}

void LogicalDriveTest::start(app::Mode mode) {
    // The disk path is passed as a command-line argument, which adds loop0 as a disk image.
    m_running = std::make_unique<RunningApp>(std::vector<std::string>{m_disk.toStdString()});
    // The app takes its volume sources from the recorded machine.
    state().diskSources.volumes = m_machine->sources();
    app::LauncherWindow* launcher = m_running->program->launcher();
    launcher->goButton(mode)->click();
    // Polls until the launcher has opened the mode window and shown it.
    QTRY_VERIFY(launcher->modeWindow() != nullptr && launcher->modeWindow()->isVisible());
    m_window = launcher->modeWindow();
    m_window->setReaderFactory(gui_test::GatedReaderFactory(*m_gate));
    // Both arguments are ignored; every save or load uses m_chosenLog.
    m_window->setLogFileChooser([this](QWidget*, bool) { return m_chosenLog; });
}

const engine::drives::TreeNode* LogicalDriveTest::volumeNode(const Volume& volume) const {
    for (const auto& child : page()->driveTree().logicalDrives().children) {
        // Nodes without a record are skipped; a match needs the record's volumeText to equal the
        // full device path.
        if (child->record && child->record->volumeText == devicePath(volume).toStdString()) {
            return child.get();
        }
    }
    return nullptr;
}

void LogicalDriveTest::next(const Volume& volume, const std::string& answer) {
    const engine::drives::TreeNode* node = volumeNode(volume);
    QVERIFY(node != nullptr);
    QVERIFY(page()->selectNode(node));
    // The answer is queued before the click so the prompter has it when the logical-or-physical
    // question comes.
    m_running->prompter.answers.push_back(answer);
    // Clearing the texts leaves only the questions asked by this Next.
    m_running->prompter.texts.clear();
    click(m_window->nextButton());
}

void LogicalDriveTest::click(QPushButton* button) {
    // The spy exists before the click, so a listing shown during the click is counted.
    m_listed = std::make_unique<QSignalSpy>(m_window, &app::ModeWindow::listingShown);
    button->click();
}

QStringList LogicalDriveTest::finishScan() {
    // Two waits of up to 20 s each: first for the Results page, then for a listing and a stopped
    // scan.
    if (!QTest::qWaitFor([&] { return m_window->page() == app::ModeWindow::Page::Results; },
                         20000) ||
        !QTest::qWaitFor([&] { return !m_listed->isEmpty() && !m_window->scanRunning(); }, 20000)) {
        // On a timeout the one-line sentinel makes the caller's comparison fail with a readable
        // value.
        return {"(scan did not end)"};
    }
    QTreeWidget* tree = m_window->resultsPage()->tree();
    // Tree texts, then "--", then the file list; Rebased finds the file rows by this separator.
    return TreeTexts(tree) + QStringList{"--"} + ListTexts(m_window->resultsPage()->listModel());
}

void LogicalDriveTest::treeListsSelectsAndRefreshesTheVolumes() {
    start(app::Mode::DeepSearch);
    const auto& volumes = page()->driveTree().logicalDrives().children;
    // The two partitions and the mapped volume.
    QCOMPARE(volumes.size(), std::size_t{3});
    QCOMPARE(state().drives.logicalDescriptors.size(), std::size_t{3});
    for (const auto& v : volumes) {
        QCOMPARE(v->icon, engine::drives::icon::kVolume);
    }
    const engine::drives::TreeNode* mapped = volumeNode(kMapped);
    QVERIFY(mapped != nullptr);
    // 73728 sectors give the "36.00 MB" of the mapped volume's label.
    QCOMPARE(QString::fromStdString(mapped->label),
             QString("/media/user/Media (36.00 MB - PHOTOS - FAT32)"));

    // A partition's range first: the volume's own range replaces it, and the file-system
    // choice follows its "3. Partition Type : " row.
    const auto& disk = *page()->driveTree().physicalDrives().children.at(0);
    const struct {
        const Volume& volume;
        const char* fileSystem;
    } rows[] = {{kNtfs, "NTFS"}, {kFat, "FAT32"}, {kMapped, "FAT32"}};
    for (const auto& r : rows) {
        // Selecting the FAT32 partition under the disk first puts its start 47104 in the range and
        // forces FAT16, so the checks that follow show the volume's range and file system
        // replacing both.
        QVERIFY(page()->selectNode(disk.children.at(1).get()));
        QCOMPARE(page()->startEdit()->text(), QString::number(kFat.start));
        page()->fileSystemBox()->setCurrentText("FAT16");
        QVERIFY(page()->selectNode(volumeNode(r.volume)));
        QCOMPARE(state().drives.selection.nodeKind, engine::disk::NodeKind::Logical);
        QCOMPARE(page()->fileSystemBox()->currentText(), QString(r.fileSystem));
        const QString total = QString::number(r.volume.sectors);
        // Minimum, start, end and maximum: a volume's range runs from 0 to its own sector count.
        QCOMPARE((QStringList{page()->minEdit()->text(), page()->startEdit()->text(),
                              page()->endEdit()->text(), page()->maxEdit()->text()}),
                 (QStringList{"0", "0", total, total}));
        QVERIFY(page()->rangeControls()->isVisibleTo(m_window));
        QTreeWidget* props = page()->propertyList();
        // Nine property rows; row 3 shows the device path.
        QCOMPARE(props->topLevelItemCount(), 9);
        QCOMPARE(props->topLevelItem(3)->text(1), devicePath(r.volume));
    }

    // Refresh Tree lists the volumes afresh: one gone, one new.
    std::filesystem::remove_all(m_machine->sources().sysBlock / kMapped.name);
    // The new partition starts at 120832 = 47104 + 73728, just past the FAT32 partition; 8192
    // sectors make the "4.00 MB" of its label.
    m_machine->partition("loop0", "loop0p3", "259:2", 120832, 8192,
                         UdevFileSystem("vfat", "FAT16", "", "5555-6666"));
    page()->requestRefresh();
    QStringList labels;
    for (const auto& v : page()->driveTree().logicalDrives().children) {
        labels << QString::fromStdString(v->label);
    }
    // The FAT16 volume has no label, so its label text holds an empty field between the dashes.
    QCOMPARE(labels, (QStringList{devicePath(kNtfs) + " (20.00 MB - Sample - NTFS)",
                                  devicePath(kFat) + " (36.00 MB - PHOTOS - FAT32)",
                                  m_devDir + "/loop0p3 (4.00 MB -  - FAT16)"}));
    // A logical descriptor is the device path, a bar and the sector count.
    QCOMPARE(state().drives.logicalDescriptors.back(), (m_devDir + "/loop0p3|8192").toStdString());
}

void LogicalDriveTest::physicalAnswerOnAMappedVolumeScansItLogically_data() {
    QTest::addColumn<app::Mode>("mode");
    QTest::addColumn<QString>("answer");
    // Each of the two modes gets the two answers that lead to a scan and Cancel.
    for (const app::Mode mode : {app::Mode::BasicSearch, app::Mode::DeepSearch}) {
        const QByteArray name = QByteArray::fromStdString(app::ModeName(mode));
        QTest::newRow(name + ", Perform Physical Scan")
            << mode << QString(engine::drives::kPerformPhysicalScan);
        QTest::newRow(name + ", Escape") << mode << QString(gui_test::kEscape);
        QTest::newRow(name + ", Cancel") << mode << QString(engine::drives::kCancelScan);
    }
}

void LogicalDriveTest::physicalAnswerOnAMappedVolumeScansItLogically() {
    QFETCH(app::Mode, mode);
    QFETCH(QString, answer);
    start(mode);
    auto& prompter = m_running->prompter;
    const std::string question =
        engine::drives::LogicalOrPhysicalQuestion(devicePath(kMapped).toStdString());

    // Cancel asks only the question, stays on the Drive page, starts no scan and records no
    // choice.
    if (answer == engine::drives::kCancelScan) {
        next(kMapped, answer.toStdString());
        QCOMPARE(prompter.texts, std::vector<std::string>{question});
        QCOMPARE(m_window->page(), app::ModeWindow::Page::Drive);
        QCOMPARE(m_window->scanStartedCount(), 0);
        QVERIFY(!state().drives.selection.logicalScanChoice.has_value());
        return;
    }

    // What the same file system lists read through the disk's partition.
    const auto& disk = *page()->driveTree().physicalDrives().children.at(0);
    // Child 1 of the disk is the FAT32 partition, whose start 47104 the tree test checks; its
    // listing is the baseline.
    QVERIFY(page()->selectNode(disk.children.at(1).get()));
    click(m_window->nextButton());
    const QStringList throughDisk = finishScan();
    QVERIFY(throughDisk.size() > 3);
    m_window->backButton()->click();
    QCOMPARE(m_window->page(), app::ModeWindow::Page::Drive);

    next(kMapped, answer.toStdString());
    // The question, then a notice that dm-0 is scanned as a logical drive, since it is not one run
    // of sectors on one disk.
    QCOMPARE(prompter.texts.size(), std::size_t{2});
    QCOMPARE(prompter.texts[0], question);
    QVERIFY2(
        prompter.texts[1].find("dm-0 is not one run of sectors on one disk") != std::string::npos &&
            prompter.texts[1].find("scanned as a logical drive") != std::string::npos,
        prompter.texts[1].c_str());
    // The scan covers the whole volume, from 0 to 73728, and is not read through a disk.
    const app::SearchParameters& search = m_window->results().search;
    QCOMPARE(QString::fromStdString(search.devicePath), devicePath(kMapped));
    QCOMPARE(search.startSector, std::uint64_t{0});
    QCOMPARE(search.endSector, kMapped.sectors);
    QCOMPARE(search.baseSector, std::uint64_t{0});
    QCOMPARE(search.driveEndSector, kMapped.sectors);
    QVERIFY(!search.throughDisk);
    QVERIFY(search.partitions.empty());
    QCOMPARE(m_window->scanPage()->rangeText(), QString("0 to %1").arg(kMapped.sectors));
    // dm-0 copies loop0p2, so its listing equals the baseline with no rebasing.
    QCOMPARE(finishScan(), throughDisk);
}

void LogicalDriveTest::physicalScanReadsTheDiskFromThePartitionsStart_data() {
    QTest::addColumn<app::Mode>("mode");
    QTest::addColumn<int>("partition");
    for (const app::Mode mode : {app::Mode::BasicSearch, app::Mode::DeepSearch}) {
        const QByteArray name = QByteArray::fromStdString(app::ModeName(mode));
        QTest::newRow(name + ", NTFS") << mode << 0;
        QTest::newRow(name + ", FAT32") << mode << 1;
    }
}

// Scans one partition through its own device, then through loop0, and compares the two listings.
void LogicalDriveTest::physicalScanReadsTheDiskFromThePartitionsStart() {
    QFETCH(app::Mode, mode);
    QFETCH(int, partition);
    const Volume& volume = partition == 0 ? kNtfs : kFat;
    start(mode);

    // Through the volume's own device (the partition's sectors copied out of the disk).
    next(volume, engine::drives::kPerformLogicalScan);
    QCOMPARE(m_running->prompter.texts.size(), std::size_t{1});
    const app::SearchParameters logical = m_window->results().search;
    QCOMPARE(QString::fromStdString(logical.devicePath), devicePath(volume));
    QCOMPARE(logical.startSector, std::uint64_t{0});
    QCOMPARE(logical.endSector, volume.sectors);
    QCOMPARE(logical.baseSector, std::uint64_t{0});
    QVERIFY(logical.partitions.empty());
    const QStringList listedLogically = finishScan();
    QVERIFY(listedLogically.size() > 3);
    m_window->backButton()->click();

    // Through the disk that holds it, from the partition's start.
    next(volume, engine::drives::kPerformPhysicalScan);
    // The physical answer on a partition brings no second notice.
    QCOMPARE(m_running->prompter.texts.size(), std::size_t{1});  // no word of a mapping
    const app::SearchParameters& physical = m_window->results().search;
    QCOMPARE(QString::fromStdString(physical.devicePath), m_disk);
    QCOMPARE(physical.diskNumber, std::uint32_t{0});
    QCOMPARE(state().drives.selection.currentDisk, std::uint32_t{0});
    // For NTFS the disk is read from 2048 to 2048 + 40960 = 43008, with base sector 2048, inside a
    // drive of kImageSectors.
    QCOMPARE(physical.startSector, volume.start);
    QCOMPARE(physical.endSector, volume.start + volume.sectors);
    QCOMPARE(physical.baseSector, volume.start);
    QCOMPARE(physical.driveEndSector, gui_test::kImageSectors);
    QCOMPARE(physical.fileSystem, logical.fileSystem);
    QVERIFY(physical.throughDisk);
    // Deep Search passes the disk's two partitions; Basic Search passes none.
    QCOMPARE(physical.partitions.size(), mode == app::Mode::DeepSearch ? std::size_t{2} : 0);
    QCOMPARE(m_window->scanPage()->rangeText(),
             QString("%1 to %2").arg(volume.start).arg(volume.start + volume.sectors));
    // An NTFS file's key is the sector of its record, counted from the device read.
    QCOMPARE(Rebased(finishScan(), partition == 0 ? volume.start : 0), listedLogically);
}

void LogicalDriveTest::logOfALogicalScanLoadsAgain_data() {
    QTest::addColumn<app::Mode>("mode");
    QTest::addColumn<QString>("answer");
    for (const app::Mode mode : {app::Mode::BasicSearch, app::Mode::DeepSearch}) {
        const QByteArray name = QByteArray::fromStdString(app::ModeName(mode));
        QTest::newRow(name + ", logical") << mode << QString(engine::drives::kPerformLogicalScan);
        QTest::newRow(name + ", physical") << mode << QString(engine::drives::kPerformPhysicalScan);
    }
}

// Scans NTFS, saves a log, decodes its binding directly, reloads it in the window, then saves
// again and checks that the binding holds.
void LogicalDriveTest::logOfALogicalScanLoadsAgain() {
    QFETCH(app::Mode, mode);
    QFETCH(QString, answer);
    const bool logical = answer == engine::drives::kPerformLogicalScan;
    start(mode);
    next(kNtfs, answer.toStdString());
    const QStringList scanned = finishScan();
    QVERIFY(scanned.size() > 3);

    // The drive a log is bound to, as a loader reads it.
    const auto binding = [this](const QString& path) {
        const QByteArray bytes = ReadAll(path);
        engine::session::LogLoadRequest request;
        request.windowMode = static_cast<std::uint32_t>(m_window->mode());
        request.disks = state().drives.disks;
        request.logicalDrives = state().drives.logicalDescriptors;
        request.openDevice = [](const std::string& device, engine::disk::ReadError* error) {
            return engine::disk::DeviceReader::open(device, error);
        };
        engine::results::ResultsTree tree;
        engine::results::FileTable files;
        const auto outcome = engine::session::LoadRecoveryLog(
            std::as_bytes(std::span(bytes.constData(), static_cast<std::size_t>(bytes.size()))),
            request, tree, files);
        return std::tuple(outcome.end, outcome.data.binding.physical,
                          QString::fromStdString(outcome.devicePath),
                          outcome.data.binding.keyNumber, outcome.data.nodeKind);
    };
    // A logical scan binds to loop0p1 keyed by its 40960 sectors; a physical scan binds to loop0
    // with key 0; both record the node kind "Logical".
    const auto want = logical ? std::tuple(engine::session::LogLoadEnd::Loaded, false,
                                           devicePath(kNtfs), kNtfs.sectors, std::string("Logical"))
                              : std::tuple(engine::session::LogLoadEnd::Loaded, true, m_disk,
                                           std::uint64_t{0}, std::string("Logical"));

    // Saved inside m_dir, so the file is removed with the temporary directory.
    const QString log = m_dir.filePath("volume.ZOR");
    m_chosenLog = log;
    QSignalSpy saved(m_window, &app::ModeWindow::logSaveEnded);
    m_window->saveLogButton()->click();
    QTRY_COMPARE(saved.count(), 1);
    // The first argument of logSaveEnded is true.
    QCOMPARE(saved.front().front().toBool(), true);
    QCOMPARE(binding(log), want);

    // Loaded again in the window, it shows what the scan showed and reads the same device.
    m_window->backButton()->click();
    QCOMPARE(m_window->page(), app::ModeWindow::Page::Drive);
    QSignalSpy loaded(m_window, &app::ModeWindow::logLoadEnded);
    // Cleared so that only the load's message is compared.
    m_running->prompter.texts.clear();
    click(m_window->loadLogButton());
    QTRY_COMPARE(loaded.count(), 1);
    QCOMPARE(m_running->prompter.texts,
             std::vector<std::string>{std::string(engine::session::kLogLoadedText)});
    // The reloaded log lists exactly what the scan listed.
    QCOMPARE(finishScan(), scanned);
    QCOMPARE(QString::fromStdString(m_window->results().search.devicePath),
             logical ? devicePath(kNtfs) : m_disk);

    // Saved again, it keeps its binding.
    const QString again = m_dir.filePath("volume again.ZOR");
    m_chosenLog = again;
    m_window->saveLogButton()->click();
    // The same spy counts both saves, so the second save brings it to 2.
    QTRY_COMPARE(saved.count(), 2);
    QCOMPARE(binding(again), want);
}

QTEST_MAIN(LogicalDriveTest)
#include "logical_drive_test.moc"
