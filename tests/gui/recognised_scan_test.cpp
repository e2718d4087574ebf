#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "app/basic_search_window.h"
#include "app/carving_window.h"
#include "app/deep_search_window.h"
#include "app/destination_page.h"
#include "app/drive_page.h"
#include "app/file_list_model.h"
#include "app/launcher_window.h"
#include "app/results_page.h"
#include "app/scan_page.h"
#include "drives/logical_scan.h"
#include "fat/fat_volume.h"
#include "gui_fixture.h"
#include "partition/partition_search.h"
#include "session/recovery_log.h"
#include "support/recorded_machine.h"
#include "widgets/check_tree.h"

using gui_test::ListTexts;
using gui_test::RunningApp;
using gui_test::TreeTexts;
using testing_support::RecordedMachine;
using testing_support::UdevFileSystem;

namespace {

// The sample disk: NTFS from 2048 (40960 sectors), FAT32 from 47104 (73728 sectors).
constexpr std::uint64_t kDiskSectors = gui_test::kImageSectors;
struct Volume {
    const char* fileSystem;
    std::uint64_t start;
    std::uint64_t sectors;
};
constexpr Volume kVolumes[] = {{"NTFS", 2048, 40960}, {"FAT32", 47104, 73728}};

// A copy of `from` whose first sector (the partition table) is zeroed.
bool CopyWithoutTable(const QString& from, const QString& to) {
    if (!QFile::copy(from, to)) {
        return false;
    }
    QFile file(to);
    return file.open(QIODevice::ReadWrite) && file.write(QByteArray(512, '\0')) == 512;
}

// Reads the real device; the first read of sector `holdAt` waits until release(). Notes the
// highest sector read after the hold.
struct SectorHold {
    std::uint64_t holdAt = 0;
    std::atomic<bool> held{false};
    std::atomic<std::uint64_t> highestAfter{0};
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;

    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
    void pass(std::uint64_t lba, std::uint64_t sectors) {
        if (held) {
            highestAfter = std::max(highestAfter.load(), lba + sectors - 1);
            return;
        }
        if (lba != holdAt) {
            return;
        }
        held = true;
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return open; });
    }
};

class HeldReader final : public engine::disk::SectorReader {
public:
    HeldReader(std::unique_ptr<engine::disk::SectorReader> inner, SectorHold& hold)
        : m_inner(std::move(inner)), m_hold(hold) {}
    bool read(std::uint64_t lba, std::span<std::byte> buffer,
              engine::disk::ReadError* error) override {
        m_hold.pass(lba, buffer.size() / 512);
        return m_inner->read(lba, buffer, error);
    }
    std::uint64_t sectorCount() const override { return m_inner->sectorCount(); }
    const std::string& path() const override { return m_inner->path(); }

private:
    std::unique_ptr<engine::disk::SectorReader> m_inner;
    SectorHold& m_hold;
};

}  // namespace

// Scans of what the partition searches found, over the sample disk and copies of it whose
// partition table is gone: a "Recognised" find of a logical drive scanned through the drive
// (Basic and Deep Search, and the logs of such scans), the partition search an NTFS Deep
// Search of a disk without partitions starts by itself, and the whole-disk Basic Search of such
// a disk.
class RecognisedScanTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void recognisedFindScansAsItsPartition_data();
    void recognisedFindScansAsItsPartition();
    void deepNtfsScanOfADiskWithoutTableSearchesItOnce();
    void automaticSearchOfABlankDisk_data();
    void automaticSearchOfABlankDisk();
    void basicWholeDiskWithoutBootSectorAdvisesTheSearch();
    void carvingScansOfADriveAndOfAFind();

private:
    // Opens `mode`'s window on the disk images; the logical drives are the recorded machine's
    // when it is given.
    void start(app::Mode mode, std::vector<std::string> images,
               const RecordedMachine* machine = nullptr);
    // Clicks `button` (Next, Load Log) and watches for the listing that ends what it starts.
    void click(QPushButton* button);
    // Waits for the end of the scan or load and the listing of "Root" at its end; returns the
    // tree and the listing.
    QStringList finishScan();
    // Selects `node`, types the range and chooses the file system (Deep Search).
    void choose(const engine::drives::TreeNode* node, std::uint64_t start, std::uint64_t end,
                const QString& fs);
    const engine::drives::TreeNode* diskNode(std::size_t index) const {
        return page()->driveTree().physicalDrives().children.at(index).get();
    }
    app::DrivePage* page() const { return m_window->drivePage(); }
    app::AppState& state() const { return m_running->program->state(); }
    bool deep() const { return m_window->mode() == app::Mode::DeepSearch; }

    QTemporaryDir m_dir;
    QString m_disk;   // the sample disk, its table in place
    QString m_drive;  // a copy without its table: a logical drive that holds two volumes
    QString m_blank;  // 64 MiB of zeros
    QString m_chosenLog;
    std::unique_ptr<QSignalSpy> m_listed;
    std::unique_ptr<RunningApp> m_running;
    app::ModeWindow* m_window = nullptr;
};

void RecognisedScanTest::initTestCase() {
    m_disk = gui_test::UnpackSampleDisk(m_dir);
    QVERIFY2(!m_disk.isEmpty(), "zstd is needed (scripts/setup)");
    QVERIFY(QDir().mkpath(m_dir.filePath("dev")));
    m_drive = m_dir.filePath("dev/sdb");
    QVERIFY(CopyWithoutTable(m_disk, m_drive));
    m_blank = m_dir.filePath("blank.img");
    QFile blank(m_blank);
    QVERIFY(blank.open(QIODevice::WriteOnly) &&
            blank.resize(static_cast<qint64>(kDiskSectors * 512)));
}

void RecognisedScanTest::cleanup() {
    if (m_running) {
        QCOMPARE(m_running->prompter.unexpected, 0);
        QVERIFY(m_running->prompter.answers.empty());
    }
    m_listed.reset();
    m_running.reset();
    m_window = nullptr;
}

void RecognisedScanTest::start(app::Mode mode, std::vector<std::string> images,
                               const RecordedMachine* machine) {
    m_running = std::make_unique<RunningApp>(std::move(images));
    if (machine != nullptr) {
        state().diskSources.volumes = machine->sources();
    }
    app::LauncherWindow* launcher = m_running->program->launcher();
    launcher->goButton(mode)->click();
    QTRY_VERIFY(launcher->modeWindow() != nullptr && launcher->modeWindow()->isVisible());
    m_window = launcher->modeWindow();
    m_window->setLogFileChooser([this](QWidget*, bool) { return m_chosenLog; });
}

void RecognisedScanTest::click(QPushButton* button) {
    m_listed = std::make_unique<QSignalSpy>(m_window, &app::ModeWindow::listingShown);
    button->click();
}

QStringList RecognisedScanTest::finishScan() {
    if (!QTest::qWaitFor([&] { return m_window->page() == app::ModeWindow::Page::Results; },
                         20000) ||
        !QTest::qWaitFor([&] { return !m_listed->isEmpty() && !m_window->scanRunning(); }, 20000)) {
        return {"(scan did not end)"};
    }
    return TreeTexts(m_window->resultsPage()->tree()) + QStringList{"--"} +
           ListTexts(m_window->resultsPage()->listModel());
}

void RecognisedScanTest::choose(const engine::drives::TreeNode* node, std::uint64_t start,
                                std::uint64_t end, const QString& fs) {
    QVERIFY(page()->selectNode(node));
    page()->startEdit()->setText(QString::number(start));
    page()->endEdit()->setText(QString::number(end));
    page()->fileSystemBox()->setCurrentText(fs);
}

void RecognisedScanTest::recognisedFindScansAsItsPartition_data() {
    QTest::addColumn<app::Mode>("mode");
    QTest::addColumn<int>("find");
    for (const app::Mode mode : {app::Mode::BasicSearch, app::Mode::DeepSearch}) {
        const QByteArray name = QByteArray::fromStdString(app::ModeName(mode));
        QTest::newRow(name + ", NTFS") << mode << 0;
        QTest::newRow(name + ", FAT32") << mode << 1;
    }
}

void RecognisedScanTest::recognisedFindScansAsItsPartition() {
    QFETCH(app::Mode, mode);
    QFETCH(int, find);
    const Volume& volume = kVolumes[find];
    // The drive: a whole device holding a file system (the NTFS volume its copy starts with
    // is where a stale udev record would put it), beside the intact disk as an image.
    QTemporaryDir machineDir;
    RecordedMachine machine(machineDir.path().toStdString());
    machine.placeDevicesIn(m_dir.filePath("dev").toStdString());
    machine.device("sdb", "8:16", kDiskSectors, UdevFileSystem("ntfs", "", "Sample", "01D9F0"));
    start(mode, {m_disk.toStdString()}, &machine);
    engine::drives::DriveState& drives = state().drives;
    const auto& logical = page()->driveTree().logicalDrives().children;
    QCOMPARE(logical.size(), std::size_t{1});
    const engine::drives::TreeNode* driveNode = logical.front().get();
    QCOMPARE(QString::fromStdString(driveNode->record->volumeText), m_drive);

    // What the drive's search finds, each under a node of its own.
    engine::partition::DriveSearchRequest request;
    request.devicePath = m_drive.toStdString();
    engine::partition::PartitionSearchObserver quiet;
    const auto searched =
        engine::partition::SearchDrivePartitions(request, drives.foundPartitions, quiet);
    QCOMPARE(searched.found, std::uint32_t{2});
    std::vector<const engine::drives::TreeNode*> finds;
    for (const auto& row : drives.foundPartitions) {
        finds.push_back(page()->addRecognisedNode(driveNode, row));
        QVERIFY(finds.back() != nullptr);
    }
    const engine::partition::FoundPartitionRow row = drives.foundPartitions.at(find);
    QCOMPARE(row.startSector, volume.start);

    // The same volume as a partition of the intact disk.
    QVERIFY(page()->selectNode(diskNode(0)->children.at(static_cast<std::size_t>(find)).get()));
    click(m_window->nextButton());
    const QStringList asPartition = finishScan();
    QVERIFY(asPartition.size() > 3);
    m_window->backButton()->click();
    QCOMPARE(m_window->page(), app::ModeWindow::Page::Drive);

    QVERIFY(page()->selectNode(finds.at(static_cast<std::size_t>(find))));
    QCOMPARE(drives.selection.nodeKind, engine::disk::NodeKind::Recognised);
    const std::uint64_t end = std::min(row.endSector, kDiskSectors);
    if (deep()) {
        // The find's range within the drive, and the file system its label names.
        QCOMPARE((QStringList{page()->minEdit()->text(), page()->startEdit()->text(),
                              page()->endEdit()->text(), page()->maxEdit()->text()}),
                 (QStringList{"0", QString::number(volume.start), QString::number(end),
                              QString::number(kDiskSectors)}));
        QCOMPARE(page()->fileSystemBox()->currentText(), QString(volume.fileSystem));
    }
    m_running->prompter.texts.clear();
    click(m_window->nextButton());
    QCOMPARE(m_window->page(), app::ModeWindow::Page::Scan);
    const app::SearchParameters& search = m_window->results().search;
    QCOMPARE(QString::fromStdString(search.devicePath), m_drive);
    QCOMPARE(search.nodeKind, engine::disk::NodeKind::Recognised);
    QCOMPARE(search.startSector, volume.start);
    QCOMPARE(search.endSector, end);
    QCOMPARE(search.baseSector, volume.start);
    QCOMPARE(search.driveEndSector, kDiskSectors);
    QCOMPARE(search.partitions.size(), deep() ? std::size_t{2} : 0);
    QCOMPARE(QString::fromStdString(drives.selection.logicalVolumePath), m_drive);
    // The drive holds the volume where the disk does: even NTFS record sectors agree.
    const QStringList scanned = finishScan();
    QCOMPARE(scanned, asPartition);
    QCOMPARE(m_running->prompter.texts, std::vector<std::string>{});

    // Its log is bound to the drive, and a Deep NTFS log lists the drive's finds.
    const QString log = m_dir.filePath("recognised.ZOR");
    m_chosenLog = log;
    QSignalSpy saved(m_window, &app::ModeWindow::logSaveEnded);
    m_window->saveLogButton()->click();
    QTRY_COMPARE(saved.count(), 1);
    QCOMPARE(saved.front().front().toBool(), true);
    {
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        engine::session::LogLoadRequest load;
        load.windowMode = static_cast<std::uint32_t>(mode);
        load.disks = drives.disks;
        load.logicalDrives = drives.logicalDescriptors;
        load.openDevice = [](const std::string& device, engine::disk::ReadError* error) {
            return engine::disk::DeviceReader::open(device, error);
        };
        engine::results::ResultsTree tree;
        engine::results::FileTable files;
        const auto outcome = engine::session::LoadRecoveryLog(
            std::as_bytes(std::span(bytes.constData(), static_cast<std::size_t>(bytes.size()))),
            load, tree, files);
        QCOMPARE(outcome.end, engine::session::LogLoadEnd::Loaded);
        QCOMPARE(outcome.data.nodeKind, std::string("Recognised"));
        QVERIFY(!outcome.data.binding.physical);
        QCOMPARE(QString::fromStdString(outcome.data.binding.devicePath), m_drive);
        QCOMPARE(outcome.data.binding.keyNumber, kDiskSectors);
        QCOMPARE(outcome.data.baseSector, volume.start);
        std::vector<std::array<std::string, 6>> list;
        if (deep() && find == 0) {
            const std::string key = "Log|" + m_drive.toStdString() + "|";
            const std::string disk = std::to_string(kDiskSectors);
            const auto& rows = drives.foundPartitions;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const std::string first = std::to_string(rows[i].startSector);
                list.push_back({key, std::to_string(i + 1), first,
                                std::to_string(std::min(rows[i].endSector, kDiskSectors)), first,
                                disk});
            }
        }
        QCOMPARE(outcome.data.partitionList, list);
    }

    // Loaded again in the window, it shows what the scan showed, read through the drive.
    m_window->backButton()->click();
    QSignalSpy loaded(m_window, &app::ModeWindow::logLoadEnded);
    m_running->prompter.texts.clear();
    click(m_window->loadLogButton());
    QTRY_COMPARE(loaded.count(), 1);
    QCOMPARE(m_running->prompter.texts,
             std::vector<std::string>{std::string(engine::session::kLogLoadedText)});
    QCOMPARE(finishScan(), scanned);
    QCOMPARE(QString::fromStdString(m_window->results().search.devicePath), m_drive);
}

void RecognisedScanTest::deepNtfsScanOfADiskWithoutTableSearchesItOnce() {
    // Disk 0 the sample disk, disk 1 the copy whose table is gone.
    start(app::Mode::DeepSearch, {m_disk.toStdString(), m_drive.toStdString()});
    QCOMPARE(diskNode(1)->children.size(), std::size_t{0});
    auto& prompter = m_running->prompter;

    // The intact disk, whose partitions give the NTFS volume its geometry.
    choose(diskNode(0), 0, kDiskSectors, "NTFS");
    click(m_window->nextButton());
    const QStringList intact = finishScan();
    QVERIFY(intact.size() > 3);
    QCOMPARE(prompter.texts, std::vector<std::string>{});
    m_window->backButton()->click();

    // No boot sector at sector 0 nor at the disk's end: the disk is searched first, and the
    // first find becomes the scan's partition, without a node.
    choose(diskNode(1), 0, kDiskSectors, "NTFS");
    click(m_window->nextButton());
    const QStringList found = finishScan();
    QCOMPARE(found, intact);
    QCOMPARE(prompter.texts.size(), std::size_t{1});
    const std::string& said = prompter.texts.front();
    QVERIFY2(said.rfind("Found 1 more partitions in selected Disk ( Disk - 1 )", 0) == 0 &&
                 said.find("No NTFS boot sector at sector 0") != std::string::npos &&
                 said.find("takes the partition found at sector 2048 (NTFS)") != std::string::npos,
             said.c_str());
    const engine::partition::PartitionTable* table = state().drives.partitionTable(1);
    QVERIFY(table != nullptr);
    QCOMPARE(table->count(), std::size_t{1});
    QCOMPARE(table->entries[0].startSector, kVolumes[0].start);
    QCOMPARE(table->entries[0].fileSystem, engine::partition::FileSystem::Ntfs);
    QCOMPARE(diskNode(1)->children.size(), std::size_t{0});
    const app::SearchParameters& search = m_window->results().search;
    QCOMPARE(search.baseSector, kVolumes[0].start);
    QCOMPARE(search.partitions.size(), std::size_t{1});
    QVERIFY(m_window->results().volumeComputed);

    // Its log is checked by the find's boot sector, and loads again.
    m_chosenLog = m_dir.filePath("automatic.ZOR");
    QSignalSpy saved(m_window, &app::ModeWindow::logSaveEnded);
    m_window->saveLogButton()->click();
    QTRY_COMPARE(saved.count(), 1);
    QCOMPARE(saved.front().front().toBool(), true);
    m_window->backButton()->click();
    QSignalSpy loaded(m_window, &app::ModeWindow::logLoadEnded);
    prompter.texts.clear();
    click(m_window->loadLogButton());
    QTRY_COMPARE(loaded.count(), 1);
    QCOMPARE(prompter.texts,
             std::vector<std::string>{std::string(engine::session::kLogLoadedText)});
    QCOMPARE(finishScan(), found);

    // It never starts itself again: the next scan of the disk takes the find from its table.
    m_window->backButton()->click();
    prompter.texts.clear();
    choose(diskNode(1), 0, kDiskSectors, "NTFS");
    click(m_window->nextButton());
    QCOMPARE(finishScan(), intact);
    QCOMPARE(prompter.texts, std::vector<std::string>{});
    QCOMPARE(state().drives.partitionTable(1)->count(), std::size_t{1});
}

void RecognisedScanTest::automaticSearchOfABlankDisk_data() {
    QTest::addColumn<bool>("stop");
    QTest::newRow("runs to its end") << false;
    QTest::newRow("Stop during the search") << true;
}

void RecognisedScanTest::automaticSearchOfABlankDisk() {
    QFETCH(bool, stop);
    start(app::Mode::DeepSearch, {m_blank.toStdString()});
    // Head 1 of cylinder 1, read by the search alone.
    SectorHold hold;
    hold.holdAt = (255 + 1) * 63;
    if (stop) {
        m_window->setReaderFactory(
            [&hold](const std::string& path, engine::disk::ReadError* error,
                    bool sequential) -> std::unique_ptr<engine::disk::SectorReader> {
                auto inner = engine::disk::DeviceReader::open(path, error, sequential);
                return inner ? std::make_unique<HeldReader>(std::move(inner), hold) : nullptr;
            });
    }
    choose(diskNode(0), 0, kDiskSectors, "NTFS");
    click(m_window->nextButton());
    if (stop) {
        QTRY_VERIFY(hold.held);
        QTRY_VERIFY(m_window->scanPage()->stageText().startsWith(
            "No NTFS boot sector at sector 0 nor at the end of the range (sector 131072): "
            "Searching Partitions... (Standard Mode)"));
        m_window->scanPage()->stopButton()->click();
        hold.release();
    }
    QCOMPARE(finishScan(), (QStringList{"Root", "--"}));
    QCOMPARE(state().drives.partitionTable(0)->count(), std::size_t{0});
    if (stop) {
        // Neither the search nor the scan read on: the search ends before its next cylinder,
        // the scan before its first batch.
        QVERIFY2(hold.highestAfter < 2 * 16065, std::to_string(hold.highestAfter).c_str());
        QCOMPARE(m_running->prompter.texts, std::vector<std::string>{});
        hold.release();
        return;
    }
    QCOMPARE(m_running->prompter.texts.size(), std::size_t{1});
    const std::string& said = m_running->prompter.texts.front();
    QVERIFY2(said.rfind("No more partitions found in selected Disk ( Disk - 0 )", 0) == 0 &&
                 said.find("None was found: the range is scanned without a partition's "
                           "parameters.") != std::string::npos,
             said.c_str());
}

void RecognisedScanTest::basicWholeDiskWithoutBootSectorAdvisesTheSearch() {
    start(app::Mode::BasicSearch, {m_drive.toStdString()});
    QCOMPARE(diskNode(0)->children.size(), std::size_t{0});
    QVERIFY(page()->selectNode(diskNode(0)));
    m_running->prompter.answers.push_back(app::kSearchEntireDrive);
    click(m_window->nextButton());
    QCOMPARE(finishScan(), (QStringList{"Root", "--"}));
    QCOMPARE(m_running->prompter.texts,
             (std::vector<std::string>{app::kWholeDiskQuestion,
                                       std::string(engine::fat::kGeometryFailureText)}));
}

namespace {

QStringList PropertyTexts(const QTreeWidget* list) {
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        rows << list->topLevelItem(i)->text(0) + list->topLevelItem(i)->text(1);
    }
    return rows;
}

// Every file below `folder`: relative path, then its SHA-256.
QStringList CarvedFiles(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        const QByteArray hash =
            file.open(QIODevice::ReadOnly)
                ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()
                : QByteArray("(unreadable)");
        files << QDir(folder).relativeFilePath(path) + " " + QString::fromLatin1(hash);
    }
    files.sort();
    return files;
}

}  // namespace

void RecognisedScanTest::carvingScansOfADriveAndOfAFind() {
    QTemporaryDir machineDir;
    RecordedMachine machine(machineDir.path().toStdString());
    machine.placeDevicesIn(m_dir.filePath("dev").toStdString());
    machine.device("sdb", "8:16", kDiskSectors, UdevFileSystem("ntfs", "", "Sample", "01D9F0"));
    start(app::Mode::SignatureSearch, {m_disk.toStdString()}, &machine);
    auto* window = qobject_cast<app::CarvingWindow*>(m_window);
    QVERIFY(window != nullptr);
    engine::drives::DriveState& drives = state().drives;
    const engine::drives::TreeNode* driveNode =
        page()->driveTree().logicalDrives().children.at(0).get();
    engine::partition::DriveSearchRequest request;
    request.devicePath = m_drive.toStdString();
    engine::partition::PartitionSearchObserver quiet;
    engine::partition::SearchDrivePartitions(request, drives.foundPartitions, quiet);
    QCOMPARE(drives.foundPartitions.size(), std::size_t{2});
    const engine::drives::TreeNode* fatFind =
        page()->addRecognisedNode(driveNode, drives.foundPartitions.at(1));
    QVERIFY(fatFind != nullptr);

    // The FAT32 volume as the disk's partition and as the drive's find, over the same range:
    // the find's range counts on the drive's device, where the volume lies at the same sectors.
    const Volume& fat = kVolumes[1];
    const QString fatStart = QString::number(fat.start);
    const QString fatEnd = QString::number(fat.start + fat.sectors);
    struct Case {
        const char* what;
        const engine::drives::TreeNode* node;
        QString start;  // empty: the range the drive page fills in
        QString end;
        QString device;
        QString partitionType;  // empty: a whole disk, without that row
    };
    const Case cases[] = {
        {"disk", diskNode(0), "", "", m_disk, ""},
        {"logical drive", driveNode, "", "", m_drive, "NTFS"},
        {"partition", diskNode(0)->children.at(1).get(), fatStart, fatEnd, m_disk, "FAT32"},
        {"recognised find", fatFind, fatStart, fatEnd, m_drive, "FAT32"},
    };
    std::map<QString, QStringList> carved;
    for (const Case& c : cases) {
        QVERIFY2(page()->selectNode(c.node), c.what);
        if (!c.start.isEmpty()) {
            page()->startEdit()->setText(c.start);
            page()->endEdit()->setText(c.end);
        }
        const QString start = page()->startEdit()->text();
        const QString end = page()->endEdit()->text();
        if (c.node == driveNode) {
            m_running->prompter.answers.push_back(engine::drives::kPerformLogicalScan);
        }
        window->nextButton()->click();
        QCOMPARE(window->page(), app::ModeWindow::Page::Destination);
        QStringList expected{"1. Search Type : Signature Search"};
        if (!c.partitionType.isEmpty()) {
            expected << "2. Partition Type : " + c.partitionType;
        }
        const int first = static_cast<int>(expected.size()) + 1;
        expected << QString("%1. Start Sector : %2").arg(first).arg(start)
                 << QString("%1. End Sector : %2").arg(first + 1).arg(end);
        QCOMPARE(PropertyTexts(window->destinationPage()->propertyList()), expected);
        QCOMPARE(QString::fromStdString(state().search.devicePath), c.device);

        QTemporaryDir destination;
        window->destinationPage()->destinationEdit()->setText(destination.path());
        QSignalSpy completed(window, &app::ModeWindow::scanCompleted);
        window->nextButton()->click();
        QCOMPARE(window->page(), app::ModeWindow::Page::Scan);
        QCOMPARE(PropertyTexts(window->scanPropertyList()), expected);
        QVERIFY(completed.wait(60000));
        QVERIFY(!window->lastSummary().cancelled);
        carved[c.what] = CarvedFiles(destination.path());
        window->backButton()->click();
        window->backButton()->click();
        QCOMPARE(window->page(), app::ModeWindow::Page::Drive);
        QVERIFY(PropertyTexts(window->destinationPage()->propertyList()).isEmpty());
    }
    // The drive is the disk but for its partition table: the same files either way.
    QVERIFY(!carved["partition"].isEmpty());
    QCOMPARE(carved["recognised find"], carved["partition"]);
    QCOMPARE(carved["logical drive"], carved["disk"]);
    QVERIFY(carved["disk"].size() >= carved["partition"].size());
}

QTEST_MAIN(RecognisedScanTest)
#include "recognised_scan_test.moc"
