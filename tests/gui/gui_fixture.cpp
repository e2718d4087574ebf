/*
 * Shared helpers for the GUI tests. ScriptedPrompter answers questions from a queue, and ReadGate
 * counts sector reads and can hold one on a condition variable. Other helpers build disk images or
 * run scans, and RunningApp starts the application on given images. WatchedImages records each
 * regular image file's size, change time and, up to 1 GiB, its SHA-256 when built, and fails the
 * test on destruction if the file changed. ReadGate is used from reader worker threads and from
 * the test thread, so its counters are read through load() and its open flag is guarded by the
 * mutex.
 */
#include "gui_fixture.h"

#include <sys/stat.h>

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QTreeWidgetItemIterator>
#include <QtEndian>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <thread>

#include "app/drive_page.h"

namespace gui_test {
namespace {

// Wraps a real reader so that each sector read first passes the gate, which may sleep, count it or
// block it. The size and path come straight from the inner reader.
class GatedReader final : public engine::disk::SectorReader {
public:
    GatedReader(std::unique_ptr<engine::disk::SectorReader> inner, ReadGate& gate)
        : m_inner(std::move(inner)), m_gate(gate) {}
    bool read(std::uint64_t lba, std::span<std::byte> buffer,
              engine::disk::ReadError* error) override {
        m_gate.pass();
        return m_inner->read(lba, buffer, error);
    }
    std::uint64_t sectorCount() const override { return m_inner->sectorCount(); }
    const std::string& path() const override { return m_inner->path(); }

private:
    std::unique_ptr<engine::disk::SectorReader> m_inner;
    ReadGate& m_gate;
};

}  // namespace

// Runs on the reading thread: an optional pause of pauseMs first, then the count. Only the read
// whose count equals holdAt sets held and blocks until release opens the gate. For example, with
// reads at 7, holdNextRead sets holdAt to 8, so the next read blocks and later reads pass.
void ReadGate::pass() {
    if (const int pause = pauseMs.load(); pause > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
    const int n = ++reads;
    if (n != holdAt.load()) {
        return;
    }
    held = true;
    std::unique_lock lock(mutex);
    // The predicate makes the wait ignore spurious wakeups, and return at once if release already
    // ran.
    opened.wait(lock, [this] { return open; });
}

void ReadGate::release() {
    {
        std::lock_guard lock(mutex);
        // open is set under the lock before notifying, so a waiter cannot test it and then miss
        // the notification.
        open = true;
    }
    opened.notify_all();
}

void ReadGate::holdNextRead() {
    {
        std::lock_guard lock(mutex);
        // Closes the gate before arming holdAt, so the held read always finds open false. held is
        // cleared so that tests can poll it for the new hold.
        open = false;
    }
    held = false;
    holdAt = reads + 1;
}

app::ModeWindow::ReaderFactory GatedReaderFactory(ReadGate& gate) {
    // The factory captures gate by reference, so the gate must outlive every window that uses it.
    // A failed open is passed on as null.
    return [&gate](const std::string& path, engine::disk::ReadError* error,
                   bool sequential) -> std::unique_ptr<engine::disk::SectorReader> {
        auto inner = engine::disk::DeviceReader::open(path, error, sequential);
        if (!inner) {
            return nullptr;
        }
        return std::make_unique<GatedReader>(std::move(inner), gate);
    };
}

// Searches only direct children and returns the first whose first-column text matches; returns
// null for a null item or when none matches.
QTreeWidgetItem* Child(QTreeWidgetItem* item, const QString& text) {
    for (int i = 0; item != nullptr && i < item->childCount(); ++i) {
        if (item->child(i)->text(0) == text) {
            return item->child(i);
        }
    }
    return nullptr;
}

// partition indexes the first disk's children. A failed check here returns from this helper only,
// as QtTest's macros do.
void StartScan(app::ModeWindow* window, int partition) {
    app::DrivePage* page = window->drivePage();
    const auto& disk = *page->driveTree().physicalDrives().children.at(0);
    QVERIFY(page->selectNode(disk.children.at(static_cast<std::size_t>(partition)).get()));
    window->nextButton()->click();
    QCOMPARE(window->page(), app::ModeWindow::Page::Scan);
}

void Scan(app::ModeWindow* window, int partition) {
    // The spy is made before Next. The helper then waits for the results page, for the single
    // listing of Root and for the worker to finish.
    QSignalSpy listed(window, &app::ModeWindow::listingShown);
    StartScan(window, partition);
    QTRY_COMPARE(window->page(), app::ModeWindow::Page::Results);
    QTRY_COMPARE(listed.count(), 1);
    QVERIFY(!window->scanRunning());
}

std::size_t ScriptedPrompter::ask(std::string_view text, std::span<const std::string> buttons) {
    // Escape maps to the last button, or to 0 when there are no buttons.
    return askWithEscape(text, buttons, buttons.empty() ? 0 : buttons.size() - 1);
}

std::size_t ScriptedPrompter::askWithEscape(std::string_view text,
                                            std::span<const std::string> buttons,
                                            std::size_t escapeAnswer) {
    // Every question is recorded, and onAsk runs before the answer is chosen, so a test can act
    // while the question would be on screen.
    texts.emplace_back(text);
    if (onAsk) {
        onAsk();
    }
    // With nothing queued, or with a queued text that names no button, unexpected is counted and
    // the last button is returned. For example, buttons {"Yes","No"} with the answer "Maybe"
    // return 1.
    const std::size_t nothing = buttons.empty() ? 0 : buttons.size() - 1;
    if (answers.empty()) {
        ++unexpected;
        return nothing;
    }
    const std::string answer = answers.front();
    answers.pop_front();
    if (answer == kEscape) {
        // kEscape picks escapeAnswer, capped at the last button.
        return buttons.empty() ? 0 : std::min(escapeAnswer, buttons.size() - 1);
    }
    const auto it = std::find(buttons.begin(), buttons.end(), answer);
    if (it == buttons.end()) {
        ++unexpected;
        return nothing;
    }
    return static_cast<std::size_t>(it - buttons.begin());
}

DefinitionFolder::DefinitionFolder(bool general, bool thorough) {
    // Copies each of the two resource files whose flag is set into this folder.
    for (const auto& [wanted, name] :
         {std::pair{general, "ZORSig.dll"}, std::pair{thorough, "ZORSigAdv.dll"}}) {
        if (wanted) {
            QFile::copy(QString(VELANTRIX_SOURCE_DIR "/resources/") + name, m_dir.filePath(name));
        }
    }
}

QString MakeTwoPartitionImage(const QTemporaryDir& dir) {
    const QString path = dir.filePath("two-partitions.img");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    // resize fills the file with zeros to kImageSectors sectors of 512 bytes, then only sector 0
    // is written. MBR entries are 16 bytes each from offset 446, holding the type at +4 and the
    // first sector and sector count at +8 and +12, little-endian. For example, slot 1 sits at 462
    // and spans 47104 to 47104 + 73728 = 120832. Bytes 510 and 511 carry the boot signature.
    file.resize(static_cast<qint64>(kImageSectors * 512));
    QByteArray mbr(512, '\0');
    const auto entry = [&mbr](int slot, char type, quint32 first, quint32 count) {
        const int at = 446 + 16 * slot;
        mbr[at + 4] = type;
        qToLittleEndian(first, mbr.data() + at + 8);
        qToLittleEndian(count, mbr.data() + at + 12);
    };
    entry(0, 0x07, 2048, 40960);
    entry(1, 0x0C, 47104, 73728);
    mbr[510] = '\x55';
    mbr[511] = '\xAA';
    file.write(mbr);
    return path;
}

QString UnpackSampleDisk(const QTemporaryDir& dir) {
    const QString path = dir.filePath("sample-disk.img");
    QProcess zstd;
    // Needs the zstd command on the search path. It returns an empty string on failure or after 30
    // s, which initTestCase reports.
    zstd.start("zstd",
               {"-q", "-d", "-f", VELANTRIX_SOURCE_DIR "/samples/sample-disk.img.zst", "-o", path});
    return zstd.waitForFinished(30000) && zstd.exitCode() == 0 ? path : QString();
}

namespace {

// 1 GiB: larger images are compared by size and change time only.
constexpr std::int64_t kHashedUpTo = std::int64_t{1} << 30;

bool StatOf(const std::string& path, std::int64_t& size, std::int64_t& changedNs) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    size = st.st_size;
    // Change time in nanoseconds: seconds × 10^9 plus the nanosecond part.
    changedNs = std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
    return true;
}

QByteArray Sha256Of(const std::string& path) {
    QFile file(QString::fromStdString(path));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Returns an empty result on an unreadable file; the destructor compares hashes only when the
    // stored hash is non-empty.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        return {};
    }
    return hash.result().toHex();
}

}  // namespace

WatchedImages::WatchedImages(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        Image image{path, {}, 0, 0};
        if (!StatOf(path, image.size, image.changedNs)) {
            continue;  // a device or a missing file: nothing this test could hash
        }
        if (image.size <= kHashedUpTo) {
            image.sha = Sha256Of(path);
        }
        m_images.push_back(std::move(image));
    }
}

WatchedImages::~WatchedImages() {
    for (const Image& image : m_images) {
        std::int64_t size = 0;
        std::int64_t changedNs = 0;
        // A file passes if its size and change time are unchanged. Failing that, it passes if its
        // size matches and a stored hash still matches; otherwise the current test fails.
        const bool same = StatOf(image.path, size, changedNs) && size == image.size &&
                          changedNs == image.changedNs;
        if (same ||
            (!image.sha.isEmpty() && size == image.size && Sha256Of(image.path) == image.sha)) {
            continue;
        }
        const std::string message = "the source image " + image.path + " was changed";
        QTest::qFail(message.c_str(), __FILE__, __LINE__);
    }
}

RunningApp::RunningApp(std::vector<std::string> images, std::string logPath)
    : watched(images), program(std::make_unique<app::Application>(prompter)) {
    app::LaunchOptions options;
    options.imagesOnly = true;
    options.imagePaths = std::move(images);
    options.logPath = std::move(logPath);
    program->start(options, definitions.path());
}

// A pre-order walk: each line is the item's text after one tab per ancestor, so a child of a
// top-level item gets one tab.
QStringList TreeTexts(QTreeWidget* tree) {
    QStringList texts;
    for (QTreeWidgetItemIterator it(tree); *it != nullptr; ++it) {
        int depth = 0;
        for (QTreeWidgetItem* p = (*it)->parent(); p != nullptr; p = p->parent()) {
            ++depth;
        }
        texts << QString(depth, '\t') + (*it)->text(0);
    }
    return texts;
}

// Columns 3 and 4 of the miscellaneous row are replaced by a fixed marker so that listings from
// different runs compare equal. Column 7 is left out, and the cells are joined with "|".
QStringList ListTexts(const app::FileListModel* model) {
    constexpr int kDateColumn = 3;
    constexpr int kTimeColumn = 4;
    constexpr int kTreeItemColumn = 7;
    QStringList rows;
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList cells;
        const bool miscellaneous =
            model->data(model->index(r, 0), Qt::DisplayRole).toString() == "QVK_Miscellaneous";
        for (int c = 0; c < model->columnCount(); ++c) {
            if (miscellaneous && (c == kDateColumn || c == kTimeColumn)) {
                cells << "(scan time)";
            } else if (c != kTreeItemColumn) {
                cells << model->data(model->index(r, c), Qt::DisplayRole).toString();
            }
        }
        rows << cells.join('|');
    }
    return rows;
}

}  // namespace gui_test
