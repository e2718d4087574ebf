/*
 * Drives the Basic Search window that the launcher opens on a freshly built two-partition image,
 * with a new window for each test. init builds the image in a temporary folder, starts the app on
 * it and clicks Basic Search. cleanup checks that the scripted prompter met no unplanned question
 * before tearing everything down. The node helper turns a row's text into a node of the page's
 * drive tree, so data rows can choose a selection by name. Tests press Next, Back, Escape or
 * close, then check the page shown, the prompter's texts, the scan count and the search parameters
 * kept in the program state.
 */
#include "app/drive_page.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>

#include "app/basic_search_window.h"
#include "app/launcher_window.h"
#include "app/scan_page.h"
#include "fat/fat_volume.h"
#include "gui_fixture.h"

using engine::drives::TreeNode;
using gui_test::RunningApp;

// The Basic Search window opened from the launcher on the two-partition image.
class DrivePageTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void nextWithoutADriveSays_data();
    void nextWithoutADriveSays();
    void nextOnADiskAsksAboutTheWholeDisk_data();
    void nextOnADiskAsksAboutTheWholeDisk();
    void partitionShowsItsRowsAndIsScanned();
    void backOnTheDrivePageReturnsToTheLauncher();
    void closingAsksWhetherToLeave();
    void noDiskOffersToAddAnImage();

private:
    // Maps "My Computer", "Physical Drives" and "Logical Drives" to their fixed nodes and "disk"
    // to the first physical drive. Any other text picks that disk's child at the index the text
    // parses to, so "1" is the second partition. A text that is not a number parses as 0, and an
    // index out of range throws from at().
    const TreeNode* node(const QString& which) const;

    // Holds the image file; cleanup resets it only after m_running, so the folder outlives the app
    // that was started on the image.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_image;
    std::unique_ptr<RunningApp> m_running;
    // Not owned: both pointers are taken from the launcher's mode window in init and stay
    // meaningful only while that window exists.
    app::ModeWindow* m_window = nullptr;
    app::DrivePage* m_page = nullptr;
};

void DrivePageTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_image = gui_test::MakeTwoPartitionImage(*m_dir);
    m_running = std::make_unique<RunningApp>(std::vector<std::string>{m_image.toStdString()});
    app::LauncherWindow* launcher = m_running->program->launcher();
    launcher->goButton(app::Mode::BasicSearch)->click();
    // The window is created and shown through the event loop, so QTRY_VERIFY keeps processing
    // events until it is there and visible, up to the default timeout.
    QTRY_VERIFY(launcher->modeWindow() != nullptr && launcher->modeWindow()->isVisible());
    m_window = launcher->modeWindow();
    m_page = m_window->drivePage();
}

void DrivePageTest::cleanup() {
    // A nonzero count means the app asked something with no queued answer, or was given an answer
    // that matched none of its buttons; checking it here makes that fail every test.
    QCOMPARE(m_running->prompter.unexpected, 0);
    m_running.reset();
    m_dir.reset();
}

const TreeNode* DrivePageTest::node(const QString& which) const {
    const auto& tree = m_page->driveTree();
    if (which == "My Computer") {
        return &tree.root();
    }
    if (which == "Physical Drives") {
        return &tree.physicalDrives();
    }
    if (which == "Logical Drives") {
        return &tree.logicalDrives();
    }
    const TreeNode& disk = *tree.physicalDrives().children.at(0);
    if (which == "disk") {
        return &disk;
    }
    return disk.children.at(which.toUInt()).get();
}

void DrivePageTest::nextWithoutADriveSays_data() {
    QTest::addColumn<QString>("selected");
    QTest::newRow("nothing selected") << "";
    QTest::newRow("My Computer") << "My Computer";
    QTest::newRow("Physical Drives") << "Physical Drives";
    QTest::newRow("Logical Drives") << "Logical Drives";
}

void DrivePageTest::nextWithoutADriveSays() {
    QFETCH(QString, selected);
    // The empty row clears the current item, so Next runs with nothing selected at all.
    if (selected.isEmpty()) {
        m_page->treeWidget()->setCurrentItem(nullptr);
    } else {
        QVERIFY(m_page->selectNode(node(selected)));
    }
    m_window->nextButton()->click();
    QCOMPARE(m_running->prompter.lastText(), std::string(app::kSelectDriveMessage));
    // Next on a node that is not a drive must neither leave the drive page nor start a scan.
    QCOMPARE(m_window->page(), app::ModeWindow::Page::Drive);
    QCOMPARE(m_window->scanStartedCount(), 0);
}

void DrivePageTest::nextOnADiskAsksAboutTheWholeDisk_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("scanned");
    QTest::newRow("go back") << app::kGoBack << false;
    QTest::newRow("whole disk") << app::kSearchEntireDrive << true;
}

void DrivePageTest::nextOnADiskAsksAboutTheWholeDisk() {
    QFETCH(QString, answer);
    QFETCH(bool, scanned);
    QVERIFY(m_page->selectNode(node("disk")));
    QCOMPARE(m_page->propertyList()->topLevelItemCount(), 13);
    // Queues the button the prompter presses for the whole-disk question: "go back" keeps the
    // drive page, and the whole-disk answer moves on to the scan page.
    m_running->prompter.answers = {answer.toStdString()};
    m_window->nextButton()->click();
    QCOMPARE(m_running->prompter.lastText(), std::string(app::kWholeDiskQuestion));
    QCOMPARE(m_window->scanStartedCount(), scanned ? 1 : 0);
    QCOMPARE(m_window->page(),
             scanned ? app::ModeWindow::Page::Scan : app::ModeWindow::Page::Drive);
    // A whole-disk scan spans the image from sector 0 up to kImageSectors, with its base at 0, and
    // reads the image path itself.
    if (scanned) {
        const app::SearchParameters& search = m_running->program->state().search;
        QCOMPARE(search.startSector, 0u);
        QCOMPARE(search.endSector, gui_test::kImageSectors);
        QCOMPARE(search.baseSector, 0u);
        QCOMPARE(search.driveEndSector, gui_test::kImageSectors);
        QCOMPARE(QString::fromStdString(search.devicePath), m_image);
        QCOMPARE(search.modeName, std::string("Basic Search"));
    }
}

void DrivePageTest::partitionShowsItsRowsAndIsScanned() {
    // Index 1 is the second partition table entry: start 47104 and count 73728. Its end is
    // therefore 47104 + 73728 = 120832, and its size is 73728 × 512 bytes = 36 MiB, shown as
    // "36.00 MB".
    QVERIFY(m_page->selectNode(node("1")));
    const auto& selection = m_running->program->state().drives.selection;
    QCOMPARE(selection.nodeKind, engine::disk::NodeKind::Partition);
    QCOMPARE(selection.partitionParams.fileSystem, engine::partition::FileSystem::Fat32);
    QCOMPARE(selection.partitionParams.startSector, 47104u);
    QCOMPARE(selection.partitionParams.endSector, 47104u + 73728u);

    QStringList rows;
    QTreeWidget* list = m_page->propertyList();
    QCOMPARE(list->headerItem()->text(0), QString("Name"));
    QCOMPARE(list->headerItem()->text(1), QString("Value"));
    // Each row joins the name column and the value column into one string, so "1. Disk Number : "
    // and "0" become "1. Disk Number : 0".
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        rows << list->topLevelItem(i)->text(0) + list->topLevelItem(i)->text(1);
    }
    QCOMPARE(rows, (QStringList{"1. Disk Number : 0", "2. Partition Number : 2",
                                "3. Partition Type : FAT32", "4. Search Mode : Basic Search",
                                "5. Start Sector : 47104", "6. End Sector : 120832",
                                "7. Size : 36.00 MB"}));

    m_window->nextButton()->click();
    // Selecting a partition starts the scan straight away, without asking anything.
    QVERIFY(m_running->prompter.texts.empty());
    QCOMPARE(m_window->page(), app::ModeWindow::Page::Scan);
    const app::SearchParameters& search = m_running->program->state().search;
    QCOMPARE(search.startSector, 47104u);
    QCOMPARE(search.endSector, 120832u);
    QCOMPARE(search.baseSector, 47104u);
    QCOMPARE(search.fileSystem, engine::partition::FileSystem::Fat32);
    QCOMPARE(m_window->scanPage()->rangeText(), QString("47104 to 120832"));

    // The image holds no file system there: the scan ends with "Root" alone and says why.
    QTRY_COMPARE(m_window->page(), app::ModeWindow::Page::Results);
    QCOMPARE(m_running->prompter.texts,
             std::vector<std::string>{std::string(engine::fat::kGeometryFailureText)});
    // The results page lists "Root" on a worker of its own; Back waits for it, as a user would.
    QTRY_VERIFY(!m_window->scanRunning());
    // Back from the results returns to the drive page, moves the selection to the tree root and
    // brings the scan count back to 0.
    m_window->backButton()->click();
    QCOMPARE(m_window->page(), app::ModeWindow::Page::Drive);
    QCOMPARE(m_window->scanStartedCount(), 0);
    QCOMPARE(m_page->currentNode(), &m_page->driveTree().root());
}

void DrivePageTest::backOnTheDrivePageReturnsToTheLauncher() {
    app::LauncherWindow* launcher = m_running->program->launcher();
    // The launcher stays hidden while a mode window is open, and reappears enabled once Back has
    // destroyed that window.
    QVERIFY(!launcher->isVisible());
    m_window->backButton()->click();
    QTRY_VERIFY(launcher->modeWindow() == nullptr);
    QVERIFY(launcher->isVisible());
    QVERIFY(launcher->isEnabled());
    QVERIFY(m_running->prompter.texts.empty());
    // and a mode can be started again
    launcher->goButton(app::Mode::BasicSearch)->click();
    QTRY_VERIFY(launcher->modeWindow() != nullptr && launcher->modeWindow()->isVisible());
}

void DrivePageTest::closingAsksWhetherToLeave() {
    // The spy records the exit code the app finishes with, as its first argument.
    QSignalSpy finished(m_running->program.get(), &app::Application::finished);
    // No keeps the window open and the app running. The second attempt, made with Escape, is
    // answered Yes and finishes the app once with code 0. Both attempts ask the same question, so
    // texts holds it twice.
    m_running->prompter.answers = {"No"};
    m_window->close();
    QVERIFY(m_window->isVisible());
    QCOMPARE(finished.count(), 0);
    m_running->prompter.answers = {"Yes"};
    QTest::keyClick(m_window, Qt::Key_Escape);
    QCOMPARE(m_running->prompter.texts,
             std::vector<std::string>(2, "Do you want to exit from Velantrix NTFS Recovery?"));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
}

void DrivePageTest::noDiskOffersToAddAnImage() {
    // With the image list emptied, the refreshed tree finds no disk and offers to add one. The
    // chooser stub hands back the same image path without opening a file dialog.
    m_running->program->state().diskSources.imagePaths.clear();
    m_page->setImageChooser([this](QWidget*) { return m_image; });
    m_running->prompter.answers = {"Add Disk Image..."};
    m_page->refreshTree();
    QVERIFY(QString::fromStdString(m_running->prompter.lastText()).startsWith("No disk"));
    // The image is a disk again, and selected.
    QCOMPARE(m_page->driveTree().physicalDrives().children.size(), std::size_t{1});
    QCOMPARE(m_page->currentNode(), node("disk"));
    QCOMPARE(m_running->program->state().drives.selection.nodeKind,
             engine::disk::NodeKind::HardDisk);
}

// Generates main, which creates the application object and runs each private slot as a test. init
// runs before each test and cleanup after it, and data-driven tests run once per row.
QTEST_MAIN(DrivePageTest)
#include "drive_page_test.moc"
