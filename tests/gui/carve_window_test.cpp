/*
 * Drives the carving window end to end against a disk image with planted files. The image and its
 * manifest are built once by a Python fixture script. Each test then starts a fresh running app
 * over that image, swaps in a gated sector reader and scripted save dialogs, and walks the drive
 * page, then the destination page, then the scan. It checks the rows listed, the files written and
 * their hashes. The DialogScript is shared between the test and ScriptedDialogs, so a test can
 * change answers mid-run and read back what was opened. openWindow must come before
 * toDestinationPage, which must come before scanAndWait. Other tests feed addCarvedFile directly
 * to exercise list clearing, and drive MediaRemovedDialog both alone and through a failing reader.
 */
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <atomic>
#include <map>
#include <set>

#include "app/carving_window.h"
#include "app/destination_page.h"
#include "app/drive_page.h"
#include "app/launcher_window.h"
#include "app/media_removed_dialog.h"
#include "app/save_dialogs.h"
#include "app/scan_page.h"
#include "carving/carve_job.h"
#include "gui_fixture.h"
#include "session/file_saver.h"
#include "widgets/thumbnail_view.h"

using gui_test::ReadGate;
using gui_test::RunningApp;

namespace {

// One manifest row from the image script: the planted file's extension, its sector, and the
// lowercase hex SHA-256 that a byte-exact carve must reproduce.
struct Planted {
    QString ext;
    quint64 sector = 0;
    QByteArray sha256;
};

// What the destination dialogs answer, and what was handed to the desktop.
struct DialogScript {
    QString destination;
    // When true, onSourceDevice reports a same-device destination without consulting the base
    // check; when false, the decision is left to SaveDialogs::onSourceDevice.
    bool onSource = false;
    // Every path handed to openWithDesktop, in call order; tests clear it before the action they
    // check.
    QStringList opened;
    QString reportFile;
};

// Answers the window's dialog calls from the shared script, so no real picker or desktop launch
// blocks the run.
class ScriptedDialogs final : public app::SaveDialogs {
public:
    explicit ScriptedDialogs(std::shared_ptr<DialogScript> script) : m_script(std::move(script)) {}
    // The notice is always accepted, so the scan flow never stops at it.
    bool readNotice(QWidget*) override { return true; }
    QString chooseDestination(QWidget*) override { return m_script->destination; }
    bool onSourceDevice(const std::string& destination, const std::string& source,
                        std::string& why) override {
        // The OR short-circuits: with onSource set, the base check is never called and `why` is
        // left as the caller passed it.
        return m_script->onSource || SaveDialogs::onSourceDevice(destination, source, why);
    }
    bool openWithDesktop(const QString& path) override {
        // Recorded instead of launched; returning true lets the window treat the file as opened.
        m_script->opened << path;
        return true;
    }
    QString chooseReportFile(QWidget*) override { return m_script->reportFile; }

private:
    std::shared_ptr<DialogScript> m_script;
};

// Reads the whole file into memory and returns its hex digest, the same form as Planted::sha256.
QByteArray Sha256(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // A placeholder that no hex digest can equal, so a comparison with a missing file fails
        // rather than passing by accident.
        return "(unreadable)";
    }
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// Every file below `folder`, relative path -> SHA-256.
std::map<QString, QByteArray> Hashes(const QString& folder) {
    std::map<QString, QByteArray> hashes;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Keys are relative to `folder`, so two snapshots of one destination compare entry by
        // entry; Subdirectories takes in both the General and Omitted trees.
        hashes[QDir(folder).relativeFilePath(path)] = Sha256(path);
    }
    return hashes;
}

}  // namespace

// Each private slot is a test; every `_data` slot supplies the rows of the slot with the same
// name.
class CarveWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void signatureScanWritesListsAndOpensEveryPlantedFile_data();
    void signatureScanWritesListsAndOpensEveryPlantedFile();
    void videoSearchWritesBelowItsOwnFolder_data();
    void videoSearchWritesBelowItsOwnFolder();
    void photoSearchHandsEveryPictureToTheThumbnailView();
    void destinationsRefused_data();
    void destinationsRefused();
    void secondScanLeavesTheFirstFilesAsTheyWere();
    void theRowAfterAFullListStandsAloneAfterTheNotice();
    void stopEndsTheScanWithTheFilesBegunWritten();
    void aMissingDefinitionFileEndsTheProgramNonZero_data();
    void aMissingDefinitionFileEndsTheProgramNonZero();
    void rowsAfterClearingsInBothPasses_data();
    void rowsAfterClearingsInBothPasses();
    void theThoroughBoxDecidesTheSecondPass_data();
    void theThoroughBoxDecidesTheSecondPass();
    void theMediaRemovedBoxAnswers_data();
    void theMediaRemovedBoxAnswers();
    void aFailedDeviceAsksThroughTheBox_data();
    void aFailedDeviceAsksThroughTheBox();

private:
    // Signature search opens through the launcher's button, as a user would; other modes construct
    // the window directly and let it delete itself on close. Both paths then replace the reader
    // factory and the dialogs before any Next.
    void openWindow(app::Mode mode);
    // Selects the disk, Next, then sets the destination: the destination page is up.
    void toDestinationPage();
    // Next on the destination page, then waits for the end of the scan.
    void scanAndWait();

    // Lives for the whole run and holds the image and manifest built once in initTestCase.
    QTemporaryDir m_dir;
    QString m_image;
    std::vector<Planted> m_planted;
    // Recreated in init so that every test scans into an empty folder; destinationsRefused relies
    // on it staying empty.
    std::unique_ptr<QTemporaryDir> m_destination;
    std::unique_ptr<RunningApp> m_running;
    // Shared with the reader factory installed in openWindow; cleanup releases it so no worker
    // stays blocked in a read.
    std::unique_ptr<ReadGate> m_gate;
    std::shared_ptr<DialogScript> m_script;
    // Not owned: the signature window belongs to the launcher, and the other modes are deleted by
    // the tests that open them.
    app::CarvingWindow* m_window = nullptr;
};

void CarveWindowTest::initTestCase() {
    // Image and manifest sit in m_dir, so they outlive every test and are removed at the end of
    // the run.
    m_image = m_dir.filePath("planted.img");
    const QString manifest = m_dir.filePath("manifest.tsv");
    QProcess make;
    // `1 << 20` asks for a 1048576-byte (1 MiB) image; a non-zero exit or more than 60 s fails the
    // whole test case.
    make.start("python3", {VELANTRIX_SOURCE_DIR "/tests/fixtures/make_carve_image.py", m_image,
                           manifest, "--size", QString::number(1 << 20)});
    QVERIFY(make.waitForFinished(60000));
    QCOMPARE(make.exitCode(), 0);
    QFile rows(manifest);
    QVERIFY(rows.open(QIODevice::ReadOnly));
    for (const QByteArray& line : rows.readAll().split('\n')) {
        const QList<QByteArray> cells = line.split('\t');
        // Splitting on '\n' leaves an empty last line, which has one cell and is skipped here
        // along with any other short line; cell 2 is not read.
        if (cells.size() >= 4) {
            m_planted.push_back({QString::fromLatin1(cells[0]), cells[1].toULongLong(), cells[3]});
        }
    }
    // At least ten planted files are required, so later loops over m_planted check real content.
    QVERIFY(m_planted.size() >= 10);
}

void CarveWindowTest::init() {
    m_destination = std::make_unique<QTemporaryDir>();
    m_gate = std::make_unique<ReadGate>();
    // A new app per test, given only the image path, so no window or scan state carries over from
    // the previous test.
    m_running = std::make_unique<RunningApp>(std::vector<std::string>{m_image.toStdString()});
    const QString definitions = QString::fromStdString(m_running->definitions.path());
    // The video mode reads these two definition files from the app's definition folder, so they
    // are copied from the source resources before any window opens.
    for (const char* name :
         {engine::carving::kVideoGeneralFile, engine::carving::kVideoThoroughFile}) {
        QFile::copy(QString(VELANTRIX_SOURCE_DIR "/resources/") + name,
                    QDir(definitions).filePath(name));
    }
    m_script = std::make_shared<DialogScript>();
    // By default the folder picker answers with this test's empty destination.
    m_script->destination = m_destination->path();
}

void CarveWindowTest::cleanup() {
    // Releasing the gate before resetting the app lets a worker held in a read finish before the
    // program is destroyed.
    m_gate->release();
    // Fails the test if the prompter counted any prompt the test did not script.
    QCOMPARE(m_running->prompter.unexpected, 0);
    m_running.reset();
    m_gate.reset();
}

void CarveWindowTest::openWindow(app::Mode mode) {
    app::LauncherWindow* launcher = m_running->program->launcher();
    if (mode == app::Mode::SignatureSearch) {
        launcher->goButton(mode)->click();
        // QTRY_VERIFY spins the event loop until the launcher has created and shown the mode
        // window.
        QTRY_VERIFY(launcher->modeWindow() != nullptr && launcher->modeWindow()->isVisible());
        m_window = qobject_cast<app::CarvingWindow*>(launcher->modeWindow());
    } else {
        m_window = new app::CarvingWindow(*m_running->program, mode);
        m_window->setAttribute(Qt::WA_DeleteOnClose);
        m_window->openWindow();
    }
    QVERIFY(m_window != nullptr);
    // Installed after the window exists but before Next, so both scans read through the gate.
    m_window->setReaderFactory(gui_test::GatedReaderFactory(*m_gate));
    m_window->setSaveDialogs(std::make_unique<ScriptedDialogs>(m_script));
}

void CarveWindowTest::toDestinationPage() {
    app::DrivePage* page = m_window->drivePage();
    // Selects the first physical drive node as a whole disk; that selection offers range controls
    // and no file-system row.
    QVERIFY(page->selectNode(page->driveTree().physicalDrives().children.at(0).get()));
    QVERIFY(page->rangeControls() != nullptr && page->fileSystemRow() == nullptr);
    m_window->nextButton()->click();
    QCOMPARE(m_window->page(), app::ModeWindow::Page::Destination);
    // Leaving the drive page already counts as one scan start; scanAndWait expects the count to
    // reach 2.
    QCOMPARE(m_window->scanStartedCount(), 1);
    app::DestinationPage* destination = m_window->destinationPage();
    QVERIFY(destination->typeList()->topLevelItemCount() > 0);
    // The defaults are thorough checked and trim cleared; tests that need otherwise change the
    // boxes after this call.
    QVERIFY(destination->thoroughBox()->isChecked());
    QVERIFY(!destination->trimBox()->isChecked());
    // Browse goes through chooseDestination, so the edit must show exactly the script's answer.
    destination->browseButton()->click();
    QCOMPARE(destination->destinationEdit()->text(), m_script->destination);
}

void CarveWindowTest::scanAndWait() {
    // The spy is created before the click so that a fast scan's completion signal is not missed.
    QSignalSpy completed(m_window, &app::ModeWindow::scanCompleted);
    m_window->nextButton()->click();
    QCOMPARE(m_window->page(), app::ModeWindow::Page::Scan);
    QCOMPARE(m_window->scanStartedCount(), 2);
    QVERIFY(completed.wait(60000));
    // The Open Containing Folder button shows only once the scan has ended.
    QVERIFY(m_window->openFolderButton()->isVisible());
}

void CarveWindowTest::signatureScanWritesListsAndOpensEveryPlantedFile_data() {
    QTest::addColumn<bool>("trim");
    // Untrimmed files keep the length the pass cut, so only their names and paths are checked.
    QTest::newRow("as the pass cuts them") << false;
    QTest::newRow("trimmed at the end of their format") << true;
}

void CarveWindowTest::signatureScanWritesListsAndOpensEveryPlantedFile() {
    QFETCH(bool, trim);
    openWindow(app::Mode::SignatureSearch);
    toDestinationPage();
    // RTF is left out: none may be written, the rest all are.
    QTreeWidget* types = m_window->destinationPage()->typeList();
    // MatchFixedString compares case-insensitively on the whole text; exactly one RTF row must
    // exist.
    const auto rtf = types->findItems("RTF", Qt::MatchFixedString, 0);
    QCOMPARE(rtf.size(), 1);
    rtf.front()->setCheckState(0, Qt::Unchecked);
    m_window->destinationPage()->trimBox()->setChecked(trim);
    scanAndWait();

    // Each row opens the file written for it, below the mode's General folder.
    QListWidget* list = m_window->recoveredFileList();
    std::map<QString, QString> pathOfName;
    for (int i = 0; i < list->count(); ++i) {
        m_script->opened.clear();
        // openRow must hand the desktop the row's saved path, once and nothing else, and that path
        // ends in the row's text.
        m_window->openRow(i);
        const QString saved = app::CarvingWindow::savedPathOf(list->item(i));
        QCOMPARE(m_script->opened, QStringList{saved});
        QVERIFY(saved.endsWith("/" + list->item(i)->text()));
        pathOfName[list->item(i)->text()] = saved;
    }
    const QString general = m_window->modeFolder(m_destination->path()) + "/General/";
    const std::set<QString> exact{"JPG", "PNG", "GIF", "BMP", "PDF", "ZIP"};
    std::map<QString, int> perType;
    for (const Planted& p : m_planted) {
        if (p.ext == "RTF") {
            continue;
        }
        // Numbers count per type in manifest order. For example, the third JPG gives number 3,
        // which formats to "JPG00003.JPG"; %1 is reused as the extension, and the number is padded
        // to five digits with zeros.
        const int number = ++perType[p.ext];
        const QString name = QString("%1%2.%1").arg(p.ext).arg(number, 5, 10, QChar('0'));
        QVERIFY2(pathOfName.contains(name), qPrintable(name));
        QCOMPARE(pathOfName[name], general + p.ext + "/" + name);
        // Only these six types are expected to match the planted bytes exactly after trimming; the
        // others are checked by path alone.
        if (trim && exact.contains(p.ext)) {
            QCOMPARE(Sha256(pathOfName[name]), p.sha256);
        }
    }
    // An unchecked type gets no folder at all, not just an empty one.
    QVERIFY(!QFileInfo::exists(general + "RTF"));
    // The summary counts what was listed; Open Containing Folder opens the mode's folder.
    const auto jpg = m_window->typeSummaryList()->findItems("JPG", Qt::MatchFixedString, 0);
    // The summary's second column is the count listed for the type, and must equal the number
    // planted.
    QCOMPARE(jpg.front()->text(1), QString::number(perType["JPG"]));
    m_script->opened.clear();
    m_window->openFolderButton()->click();
    QCOMPARE(m_script->opened, QStringList{m_window->modeFolder(m_destination->path())});

    // "Save Report..." writes a row for every file carved, with the hash of what was written.
    QTemporaryDir reports;
    m_script->reportFile = reports.filePath("carved.csv");
    QVERIFY(m_window->saveReportButton()->isVisible());
    m_window->saveReportButton()->click();
    QFile report(m_script->reportFile);
    QVERIFY(report.open(QIODevice::ReadOnly));
    // The report uses CRLF line endings; expected is one header line plus one line per listed row.
    const QStringList lines = QString::fromUtf8(report.readAll()).split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), list->count() + 1);
    QVERIFY(lines.front().startsWith("dest_path,tree_path,"));
    for (const auto& [name, path] : pathOfName) {
        // Exactly one report line may contain "/name,", the file name closing a path field; that
        // line must carry the digest of the file on disk and the state "complete".
        const auto row = lines.filter("/" + name + ",");
        QCOMPARE(row.size(), 1);
        QVERIFY2(row.front().contains(Sha256(path)), qPrintable(name));
        QVERIFY2(row.front().contains(",complete,"), qPrintable(row.front()));
    }

    // A file gone since is not looked for elsewhere.
    QVERIFY(QFile::remove(pathOfName.begin()->second));
    m_script->opened.clear();
    m_window->openRow(
        list->row(list->findItems(pathOfName.begin()->first, Qt::MatchExactly).front()));
    QVERIFY(m_script->opened.isEmpty());
    QCOMPARE(m_running->prompter.lastText(), std::string(app::kDoesNotExist));
}

void CarveWindowTest::videoSearchWritesBelowItsOwnFolder_data() {
    QTest::addColumn<bool>("trim");
    QTest::newRow("every match written") << false;
    QTest::newRow("trimmed: a false start is not written") << true;
}

void CarveWindowTest::videoSearchWritesBelowItsOwnFolder() {
    QFETCH(bool, trim);
    // A RIFF AVI header planted at sector 64 of an image of its own, and at sector 1024 one
    // whose RIFF size is far past the type's maximum: no file, a false start.
    const QString image = m_dir.filePath("video.img");
    QFile file(image);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A 1 MiB image of its own, so the planted image of the other tests stays unchanged.
    QVERIFY(file.resize(1 << 20));
    QByteArray avi(
        "RIFF\x10\x00\x00\x00"
        "AVI LIST",
        16);
    // 16 header bytes plus 496 filler bytes make exactly one 512-byte sector.
    avi += QByteArray(496, 'v');
    // Sector 64 starts at byte 64 × 512 = 32768.
    QVERIFY(file.seek(64 * 512));
    file.write(avi);
    // Sector 1024 starts at byte 1024 × 512 = 524288.
    QVERIFY(file.seek(1024 * 512));
    file.write(
        QByteArray("RIFF\xF0\xFF\xFF\xFF"
                   "AVI LIST",
                   16));
    file.close();
    // The old app is destroyed before one is started over the new image; definitions are then
    // copied again, as init did for the old app.
    m_running.reset();
    m_running = std::make_unique<RunningApp>(std::vector<std::string>{image.toStdString()});
    const QString definitions = QString::fromStdString(m_running->definitions.path());
    for (const char* name :
         {engine::carving::kVideoGeneralFile, engine::carving::kVideoThoroughFile}) {
        QFile::copy(QString(VELANTRIX_SOURCE_DIR "/resources/") + name,
                    QDir(definitions).filePath(name));
    }
    openWindow(app::Mode::VideoSearch);
    toDestinationPage();
    m_window->destinationPage()->trimBox()->setChecked(trim);
    scanAndWait();
    QListWidget* list = m_window->recoveredFileList();
    // Untrimmed, both matches are written; trimmed, the second is dropped and only counted as a
    // false start.
    QCOMPARE(list->count(), trim ? 1 : 2);
    QCOMPARE(list->item(0)->text(), QString("AVI00001.AVI"));
    QCOMPARE(m_window->falseStartNote()->isVisible(), trim);
    if (trim) {
        // The note reads kFalseStartsText followed by the type and its false-start count.
        QCOMPARE(m_window->falseStartNote()->text(), QString(app::kFalseStartsText) + "AVI 1");
    }
    const QString saved = app::CarvingWindow::savedPathOf(list->item(0));
    // Video files go below the mode's own folder under the destination, in General/AVI.
    QCOMPARE(saved, m_destination->path() + "/Velantrix NTFS Recovery/Video Search/General/AVI/" +
                        "AVI00001.AVI");
    QFile carved(saved);
    QVERIFY(carved.open(QIODevice::ReadOnly));
    // Trimmed, it ends where its RIFF size says: 8 + 16 bytes.
    if (trim) {
        QCOMPARE(carved.readAll(), avi.left(24));
    } else {
        // Untrimmed, the carve runs past the header sector, so only its start is compared.
        QVERIFY(carved.readAll().startsWith(avi));
    }
    // The video mode titles the count column "No. of files found".
    QCOMPARE(m_window->typeSummaryList()->headerItem()->text(1), QString("No. of files found"));
    // Deleted directly, since this window was built by openWindow and not by the launcher.
    delete m_window;
}

void CarveWindowTest::photoSearchHandsEveryPictureToTheThumbnailView() {
    openWindow(app::Mode::PhotoSearch);
    std::vector<std::pair<QString, QByteArray>> pictures;
    // Records each picture as the window hands it on, with its path and bytes, in hand-off order.
    m_window->setPictureHook([&pictures](const QString& path, const QByteArray& bytes) {
        pictures.emplace_back(path, bytes);
    });
    QVERIFY(m_window->thumbnailArea() != nullptr);
    // Photo mode puts a Folder Name column third in its summary.
    QCOMPARE(m_window->typeSummaryList()->headerItem()->text(2), QString("Folder Name"));
    app::DrivePage* page = m_window->drivePage();
    QVERIFY(page->selectNode(page->driveTree().physicalDrives().children.at(0).get()));
    m_window->nextButton()->click();
    QCOMPARE(m_window->page(), app::ModeWindow::Page::Destination);
    // Photo mode offers no type list, so toDestinationPage's checks would fail here; the steps are
    // done by hand, with trim turned on.
    QVERIFY(m_window->destinationPage()->typeList() == nullptr);
    m_window->destinationPage()->browseButton()->click();
    m_window->destinationPage()->trimBox()->setChecked(true);
    scanAndWait();

    // Each planted picture reaches the view with the bytes of the file written for it.
    std::map<QString, int> perType;
    for (const Planted& p : m_planted) {
        // Only the four picture types are expected to reach the hook.
        if (p.ext == "JPG" || p.ext == "PNG" || p.ext == "GIF" || p.ext == "BMP") {
            ++perType[p.ext];
            // Each picture is found by the hash of the bytes handed over, and then the file
            // written at that path must hash the same.
            const auto found = std::find_if(pictures.begin(), pictures.end(), [&](const auto& pic) {
                return QCryptographicHash::hash(pic.second, QCryptographicHash::Sha256).toHex() ==
                       p.sha256;
            });
            QVERIFY2(found != pictures.end(), qPrintable(p.ext));
            QCOMPARE(Sha256(found->first), p.sha256);
            QVERIFY(
                found->first.startsWith(m_window->modeFolder(m_destination->path()) + "/General/"));
        }
    }
    for (const auto& [ext, count] : perType) {
        const auto row = m_window->typeSummaryList()->findItems(ext, Qt::MatchFixedString, 0);
        QCOMPARE(row.size(), 1);
        // For each type, the Folder Name column holds the extension itself.
        QCOMPARE(row.front()->text(2), ext);
    }
    // The stage text still shows the search line after the scan has ended.
    QVERIFY(m_window->scanPage()->stageText().contains("Currently performing Search based on:"));

    // Every picture gets its thumbnail, in the order carved, captioned and keyed by its file.
    widgets::ThumbnailView* view = m_window->thumbnailView();
    QVERIFY(view != nullptr);
    // Thumbnails may arrive after scanCompleted, so the count is polled for up to 20 s.
    QTRY_COMPARE_WITH_TIMEOUT(view->count(), static_cast<int>(pictures.size()), 20000);
    for (int i = 0; i < view->count(); ++i) {
        // kPathRole keys each thumbnail to its file; order and captions must follow the hook's
        // order.
        const QString path = view->item(i)->data(widgets::ThumbnailView::kPathRole).toString();
        QCOMPARE(path, pictures[static_cast<std::size_t>(i)].first);
        QCOMPARE(view->item(i)->text(), QFileInfo(path).fileName());
    }
    delete m_window;
}

void CarveWindowTest::destinationsRefused_data() {
    QTest::addColumn<QString>("destination");
    QTest::addColumn<bool>("onSource");
    QTest::addColumn<QString>("refusal");
    // The refusal texts are string views, so they are copied with their explicit size.
    const QString invalid = QString::fromUtf8(engine::session::kInvalidDestinationText.data(),
                                              engine::session::kInvalidDestinationText.size());
    // A cancelled picker returns an empty string, which must be refused like a bad path.
    QTest::newRow("cancelled picker: empty") << QString() << false << invalid;
    QTest::newRow("missing folder") << QString("/nonexistent/velantrix") << false << invalid;
    QTest::newRow("a file, not a folder") << QString("/etc/hostname") << false << invalid;
    // "<dest>" is replaced inside the test, since the temporary destination does not exist yet
    // when rows are built.
    QTest::newRow("on the source device")
        << QString("<dest>") << true
        << QString::fromUtf8(engine::session::kSameDriveText.data(),
                             engine::session::kSameDriveText.size());
}

void CarveWindowTest::destinationsRefused() {
    QFETCH(QString, destination);
    QFETCH(bool, onSource);
    QFETCH(QString, refusal);
    openWindow(app::Mode::SignatureSearch);
    toDestinationPage();
    // The browse button is clicked again after toDestinationPage, so the edit takes the row's
    // destination.
    m_script->destination = destination == "<dest>" ? m_destination->path() : destination;
    m_script->onSource = onSource;
    m_window->destinationPage()->browseButton()->click();
    QCOMPARE(m_window->destinationPage()->destinationEdit()->text(), m_script->destination);
    m_window->nextButton()->click();
    // Next must show the refusal, stay on the destination page, start no second scan, let the gate
    // count no reads, and leave the destination empty.
    QCOMPARE(QString::fromStdString(m_running->prompter.lastText()), refusal);
    QCOMPARE(m_window->page(), app::ModeWindow::Page::Destination);
    QCOMPARE(m_window->scanStartedCount(), 1);
    QCOMPARE(m_gate->reads.load(), 0);
    QVERIFY(QDir(m_destination->path()).isEmpty());
}

void CarveWindowTest::secondScanLeavesTheFirstFilesAsTheyWere() {
    openWindow(app::Mode::SignatureSearch);
    toDestinationPage();
    scanAndWait();
    const int rows = m_window->recoveredFileList()->count();
    const auto first = Hashes(m_destination->path());
    // Right after one scan, the destination holds exactly one file per listed row.
    QCOMPARE(static_cast<int>(first.size()), rows);

    // Back keeps the type choice and the destination; the second scan numbers on.
    m_window->backButton()->click();
    QCOMPARE(m_window->page(), app::ModeWindow::Page::Destination);
    QCOMPARE(m_window->recoveredFileList()->count(), 0);
    scanAndWait();
    QCOMPARE(m_window->recoveredFileList()->count(), rows);
    const auto both = Hashes(m_destination->path());
    // Twice the files in total, with every file from the first scan unchanged, so no second-scan
    // name overwrote one.
    QCOMPARE(static_cast<int>(both.size()), 2 * rows);
    for (const auto& [path, hash] : first) {
        QCOMPARE(both.at(path), hash);
    }
    // Numbered on past the first scan's files, never over them.
    QVERIFY(m_window->recoveredFileList()->findItems("JPG00001.JPG", Qt::MatchExactly).isEmpty());
}

void CarveWindowTest::theRowAfterAFullListStandsAloneAfterTheNotice() {
    openWindow(app::Mode::SignatureSearch);
    // 50 ms between the notice and the clearing, so QTRY_VERIFY sees both states.
    m_window->setClearingPause(50);
    engine::carving::CarvedFile file;
    file.extension = "JPG";
    // The limit plus one rows are fed directly, with no scan; the expected name JPG02001 implies a
    // limit of 2000.
    for (int i = 1; i <= app::kRecoveredRowLimit + 1; ++i) {
        file.name = QString("JPG%1.JPG").arg(i, 5, 10, QChar('0')).toStdString();
        file.savedPath = "/nowhere/" + file.name;
        m_window->addCarvedFile(file);
    }
    QListWidget* list = m_window->recoveredFileList();
    // The row past the limit is not appended to a full list; it triggers the clearing notice
    // instead.
    QCOMPARE(list->count(), app::kRecoveredRowLimit);
    QVERIFY(m_window->clearingNotice()->isVisible());
    // isHidden tests the widget's own hidden flag, so the permanent note counts as shown even if a
    // parent is not visible.
    QVERIFY(!m_window->permanentNote()->isHidden());
    QTRY_VERIFY(!m_window->clearingNotice()->isVisible());
    // After the pause, only the row that overflowed remains, keeping its own saved path.
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->item(0)->text(), QString("JPG02001.JPG"));
    QCOMPARE(app::CarvingWindow::savedPathOf(list->item(0)), QString("/nowhere/JPG02001.JPG"));
    // The window is enabled again once the clearing is done.
    QVERIFY(m_window->isEnabled());
}

void CarveWindowTest::stopEndsTheScanWithTheFilesBegunWritten() {
    openWindow(app::Mode::SignatureSearch);
    toDestinationPage();
    // Set before Next so the gate can hold the worker; `held` tells the test that it has.
    m_gate->holdAt = 2;
    QSignalSpy completed(m_window, &app::ModeWindow::scanCompleted);
    m_window->nextButton()->click();
    QTRY_VERIFY(m_gate->held.load());
    // Stop is clicked while the worker is held, then the read is released so the worker can notice
    // the stop.
    m_window->scanPage()->stopButton()->click();
    m_gate->release();
    QVERIFY(completed.wait(30000));
    QVERIFY(m_window->lastSummary().stopped);
    // A stopped scan reports stopped, and its thorough pass never ran.
    QVERIFY(!m_window->lastSummary().thoroughRan);
    // Every row listed names a file that was written whole.
    QListWidget* list = m_window->recoveredFileList();
    for (int i = 0; i < list->count(); ++i) {
        // Each row listed must point to a non-empty file on disk.
        QVERIFY(QFileInfo(app::CarvingWindow::savedPathOf(list->item(i))).size() > 0);
    }
    // Back is available again after a stop.
    QVERIFY(m_window->backButton()->isEnabled());
}

void CarveWindowTest::aMissingDefinitionFileEndsTheProgramNonZero_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("onDestinationPage");
    QTest::newRow("Thorough file, Next on the drive page") << "ZORSigAdv.dll" << false;
    QTest::newRow("General file, Next on the destination page") << "ZORSig.dll" << true;
}

void CarveWindowTest::aMissingDefinitionFileEndsTheProgramNonZero() {
    QFETCH(QString, file);
    QFETCH(bool, onDestinationPage);
    openWindow(app::Mode::SignatureSearch);
    // Path of the named definition file inside the app's definition folder; it is removed only
    // just before Next.
    const QString path = QDir(QString::fromStdString(m_running->definitions.path())).filePath(file);
    QSignalSpy finished(m_running->program.get(), &app::Application::finished);
    if (onDestinationPage) {
        toDestinationPage();
    } else {
        app::DrivePage* page = m_window->drivePage();
        QVERIFY(page->selectNode(page->driveTree().physicalDrives().children.at(0).get()));
    }
    QVERIFY(QFile::remove(path));
    m_window->nextButton()->click();
    // finished is checked without waiting, so it must be emitted synchronously within the click,
    // once, with exit code 1.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.front().front().toInt(), 1);
    // The prompt names the missing file, and no sector was read.
    QVERIFY(QString::fromStdString(m_running->prompter.lastText()).contains(file));
    QCOMPARE(m_gate->reads.load(), 0);
}

void CarveWindowTest::rowsAfterClearingsInBothPasses_data() {
    QTest::addColumn<int>("general");
    QTest::addColumn<int>("thorough");
    // The rows left at the end, each as the path of its file below the mode's folder.
    QTest::addColumn<QStringList>("rows");
    // Assuming the row limit of 2000 implied by the other rows, five rows fit without any
    // clearing.
    QTest::newRow("3 General and 2 Thorough, no clearing")
        << 3 << 2
        << QStringList{"General/JPG/JPG00001.JPG", "General/JPG/JPG00002.JPG",
                       "General/JPG/JPG00003.JPG", "Omitted/JPG/JPG00001.JPG",
                       "Omitted/JPG/JPG00002.JPG"};
    // The 2001st General row clears the list and stands alone, then the 2 Thorough rows follow it,
    // for 3 rows.
    QTest::newRow("cleared in the General pass")
        << 2001 << 2
        << QStringList{"General/JPG/JPG02001.JPG", "Omitted/JPG/JPG00001.JPG",
                       "Omitted/JPG/JPG00002.JPG"};
    // 3 General plus 1998 Thorough rows make 2001; that last Thorough row clears the list, and it
    // alone remains.
    QTest::newRow("cleared in the Thorough pass with General rows listed")
        << 3 << 1998 << QStringList{"Omitted/JPG/JPG01998.JPG"};
    // General leaves G02001 alone. Then T00001 to T01999 fill the list to 2000 rows, T02000 clears
    // it, and T02001 follows.
    QTest::newRow("cleared in both passes")
        << 2001 << 2001 << QStringList{"Omitted/JPG/JPG02000.JPG", "Omitted/JPG/JPG02001.JPG"};
}

void CarveWindowTest::rowsAfterClearingsInBothPasses() {
    QFETCH(int, general);
    QFETCH(int, thorough);
    QFETCH(QStringList, rows);
    openWindow(app::Mode::SignatureSearch);
    // A 5 ms pause keeps the up to two clearings in this test short.
    m_window->setClearingPause(5);
    // Both passes number their files from 1: only the folder tells a General file from a
    // Thorough one of the same name.
    const QDir folder(m_window->modeFolder(m_destination->path()));
    // Empty files are created at every expected path, because openRow opens only files that exist.
    for (const QString& row : rows) {
        QVERIFY(folder.mkpath(QFileInfo(row).path()));
        QFile file(folder.filePath(row));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    engine::carving::CarvedFile file;
    file.extension = "JPG";
    // The General pass is fed before the Thorough pass, as a scan runs them.
    for (const auto& [pass, count] :
         {std::pair{engine::carving::CarvePassKind::General, general},
          std::pair{engine::carving::CarvePassKind::Thorough, thorough}}) {
        const QString sub =
            pass == engine::carving::CarvePassKind::General ? "General/JPG/" : "Omitted/JPG/";
        file.pass = pass;
        for (int i = 1; i <= count; ++i) {
            file.name = QString("JPG%1.JPG").arg(i, 5, 10, QChar('0')).toStdString();
            file.savedPath = folder.filePath(sub + QString::fromStdString(file.name)).toStdString();
            m_window->addCarvedFile(file);
        }
    }
    QListWidget* list = m_window->recoveredFileList();
    // Waits until the clearings are over and the row count matches the expected list.
    QTRY_VERIFY(!m_window->clearingNotice()->isVisible() && list->count() == rows.size());
    QVERIFY(m_window->isEnabled());
    QStringList expectedOpened;
    for (int i = 0; i < list->count(); ++i) {
        QCOMPARE(list->item(i)->text(), QFileInfo(rows.at(i)).fileName());
        m_window->openRow(i);
        expectedOpened << folder.filePath(rows.at(i));
    }
    // Each row must open its own folder's file, in row order, so that same-named General and
    // Thorough files are never swapped.
    QCOMPARE(m_script->opened, expectedOpened);
}

void CarveWindowTest::theThoroughBoxDecidesTheSecondPass_data() {
    QTest::addColumn<bool>("thorough");
    QTest::newRow("Thorough box checked") << true;
    QTest::newRow("Thorough box cleared") << false;
}

void CarveWindowTest::theThoroughBoxDecidesTheSecondPass() {
    QFETCH(bool, thorough);
    openWindow(app::Mode::SignatureSearch);
    toDestinationPage();
    m_window->destinationPage()->thoroughBox()->setChecked(thorough);
    scanAndWait();
    // The summary's thoroughRan follows the box exactly.
    QCOMPARE(m_window->lastSummary().thoroughRan, thorough);
    const QDir folder(m_window->modeFolder(m_destination->path()));
    QListWidget* list = m_window->recoveredFileList();
    int generalRows = 0;
    for (int i = 0; i < list->count(); ++i) {
        const QString row = folder.relativeFilePath(app::CarvingWindow::savedPathOf(list->item(i)));
        // General rows first; Thorough rows only after a Thorough pass.
        if (row.startsWith("General/")) {
            // Each General row must come before any other row: generalRows equals the index only
            // while General rows are contiguous from the start.
            QCOMPARE(generalRows, i);
            ++generalRows;
        } else {
            // Any row outside General is allowed only after a Thorough pass, and only below
            // Omitted.
            QVERIFY2(thorough && row.startsWith("Omitted/"), qPrintable(row));
        }
    }
    // Each planted file is expected among the General rows.
    QVERIFY(generalRows >= static_cast<int>(m_planted.size()));
    // The Omitted folder exists only when the Thorough pass ran and listed rows.
    QCOMPARE(folder.exists("Omitted"), thorough && list->count() > generalRows);
}

namespace {

// The ways a test ends the media-removed box: its two buttons with the apply box clear or ticked,
// Escape, or closing the window.
enum class BoxAction { Cancel, CancelChecked, Retry, RetryChecked, Escape, CloseButton };

void Act(app::MediaRemovedDialog* box, BoxAction action) {
    switch (action) {
        // The Checked actions tick the apply box, then fall through to the same button click as
        // the plain action.
        case BoxAction::CancelChecked:
            box->applyBox()->setChecked(true);
            [[fallthrough]];
        case BoxAction::Cancel:
            box->cancelButton()->click();
            break;
        case BoxAction::RetryChecked:
            box->applyBox()->setChecked(true);
            [[fallthrough]];
        case BoxAction::Retry:
            box->retryButton()->click();
            break;
        case BoxAction::Escape:
            // Escape and close() end the box without pressing either button.
            QTest::keyClick(box, Qt::Key_Escape);
            break;
        case BoxAction::CloseButton:
            box->close();
            break;
    }
}

}  // namespace

// Registers the enum with Qt's meta-type system, which QTest::addColumn and QFETCH require.
Q_DECLARE_METATYPE(BoxAction)

void CarveWindowTest::theMediaRemovedBoxAnswers_data() {
    QTest::addColumn<BoxAction>("action");
    QTest::addColumn<int>("answer");
    using engine::carving::MediaRemovedAnswer;
    // Closing without a button is expected to give an answer one past the last button index, which
    // equals the number of buttons.
    const int closed = static_cast<int>(engine::carving::kMediaRemovedButtons.size());
    QTest::newRow("Cancel Searching") << BoxAction::Cancel << int(MediaRemovedAnswer::Cancel);
    QTest::newRow("Cancel Searching, box checked")
        << BoxAction::CancelChecked << int(MediaRemovedAnswer::Cancel);
    QTest::newRow("Retry") << BoxAction::Retry << int(MediaRemovedAnswer::Retry);
    // A ticked Retry becomes RetryAlways, while a ticked Cancel still answers plain Cancel.
    QTest::newRow("Retry, box checked")
        << BoxAction::RetryChecked << int(MediaRemovedAnswer::RetryAlways);
    QTest::newRow("Escape") << BoxAction::Escape << closed;
    QTest::newRow("close button") << BoxAction::CloseButton << closed;
}

void CarveWindowTest::theMediaRemovedBoxAnswers() {
    QFETCH(BoxAction, action);
    QFETCH(int, answer);
    // The box is tested on its own, with no scan behind it; the labels are checked, and the apply
    // box must start cleared.
    app::MediaRemovedDialog box;
    QCOMPARE(box.cancelButton()->text(), QString("Cancel Searching"));
    QCOMPARE(box.retryButton()->text(), QString("Retry and Continue..."));
    QCOMPARE(box.applyBox()->text(), QString("Apply this action until the searching completes"));
    QVERIFY(!box.applyBox()->isChecked());
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    Act(&box, action);
    QVERIFY(!box.isVisible());
    // answer() returns a size_t, so the int column is cast before comparison.
    QCOMPARE(box.answer(), static_cast<std::size_t>(answer));
}

void CarveWindowTest::aFailedDeviceAsksThroughTheBox_data() {
    QTest::addColumn<BoxAction>("action");
    QTest::addColumn<bool>("closeWindow");
    QTest::addColumn<bool>("cancelled");
    // Closed: the engine retries once, the device opens and the scan goes on to its end.
    QTest::newRow("closed with Escape") << BoxAction::Escape << false << false;
    QTest::newRow("closed with the close button") << BoxAction::CloseButton << false << false;
    QTest::newRow("answered Cancel Searching") << BoxAction::Cancel << false << true;
    // The worker waiting for the box is stopped: its question is answered "Cancel Searching".
    QTest::newRow("abandoned by closing the window") << BoxAction::Retry << true << true;
}

void CarveWindowTest::aFailedDeviceAsksThroughTheBox() {
    QFETCH(BoxAction, action);
    QFETCH(bool, closeWindow);
    QFETCH(bool, cancelled);
    openWindow(app::Mode::SignatureSearch);
    toDestinationPage();
    // The first open of the device fails, every later one reads the image.
    auto opens = std::make_shared<std::atomic<int>>(0);
    m_window->setReaderFactory([opens, inner = gui_test::GatedReaderFactory(*m_gate)](
                                   const std::string& path, engine::disk::ReadError* error,
                                   bool sequential) -> std::unique_ptr<engine::disk::SectorReader> {
        if (opens->fetch_add(1) == 0) {
            // The message is set only when the caller passed an error slot, and null is returned
            // in place of a reader.
            if (error != nullptr) {
                error->message = "the device is gone";
            }
            return nullptr;
        }
        // Every later open delegates to the usual gated factory, reading the image.
        return inner(path, error, sequential);
    });
    int shown = 0;
    // Polls every 10 ms for the box, since it appears while the test is blocked in a signal-spy
    // wait; stopping on first sight counts it once.
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* box = m_window->findChild<app::MediaRemovedDialog*>();
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        poll.stop();
        ++shown;
        // The box must be modal in some form.
        QCOMPARE(box->windowModality() != Qt::NonModal, true);
        if (closeWindow) {
            // The scripted "Yes" answers the question asked when the window closes, so the
            // prompter counts no unexpected prompt.
            m_running->prompter.answers.push_back("Yes");  // the exit question
            m_window->close();
        } else {
            Act(box, action);
        }
    });
    poll.start();
    QSignalSpy completed(m_window, &app::ModeWindow::scanCompleted);
    QSignalSpy finished(m_running->program.get(), &app::Application::finished);
    m_window->nextButton()->click();
    if (closeWindow) {
        // Closing the window ends the program, so that row waits on finished rather than
        // scanCompleted.
        QVERIFY(finished.wait(30000));
    } else {
        QVERIFY(completed.wait(60000));
    }
    QCOMPARE(shown, 1);
    // Once the run has ended, no media-removed box is left as a child of the window.
    QTRY_VERIFY(m_window->findChild<app::MediaRemovedDialog*>() == nullptr);
    QCOMPARE(m_window->lastSummary().cancelled, cancelled);
    QListWidget* list = m_window->recoveredFileList();
    if (cancelled) {
        // A cancelled scan lists no rows at all.
        QCOMPARE(list->count(), 0);
    } else {
        QVERIFY(m_window->lastSummary().thoroughRan);
        // Without a cancel, the retry opened the image and both passes ran, so at least one row
        // per planted file is expected.
        QVERIFY(list->count() >= static_cast<int>(m_planted.size()));
    }
}

// Provides main, creates the application object the widgets need, and runs every slot in
// declaration order.
QTEST_MAIN(CarveWindowTest)
#include "carve_window_test.moc"
