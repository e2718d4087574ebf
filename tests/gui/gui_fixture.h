#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/file_list_model.h"
#include "app/mode_window.h"
#include "base/scan_observer.h"

class QTreeWidgetItem;

class QTreeWidget;

namespace gui_test {

// The answer of a user who presses Escape (or closes the box).
inline constexpr const char* kEscape = "<Escape>";

// Answers questions by button text from a queue and keeps every text it was shown. A question
// it has no answer for counts as unexpected and gets the last button (the one that changes
// nothing), so a test never blocks on a human. kEscape gives the question's Escape answer.
class ScriptedPrompter final : public engine::Prompter {
public:
    void inform(std::string_view text) override { texts.emplace_back(text); }
    std::size_t ask(std::string_view text, std::span<const std::string> buttons) override;
    std::size_t askWithEscape(std::string_view text, std::span<const std::string> buttons,
                              std::size_t escapeAnswer) override;
    // Shown like a message; chosen only when the next answer queued is `action`.
    bool offer(std::string_view text, std::string_view action) override {
        texts.emplace_back(text);
        if (!answers.empty() && answers.front() == action) {
            answers.pop_front();
            return true;
        }
        return false;
    }

    std::vector<std::string> texts;
    std::deque<std::string> answers;
    int unexpected = 0;
    // Runs when a question is asked, before it is answered (what a user does meanwhile).
    std::function<void()> onAsk;
    std::string lastText() const { return texts.empty() ? std::string() : texts.back(); }
};

// A folder with the two definition files that start-up insists on.
class DefinitionFolder {
public:
    explicit DefinitionFolder(bool general = true, bool thorough = true);
    std::string path() const { return m_dir.path().toStdString(); }

private:
    QTemporaryDir m_dir;
};

// A 64 MiB sparse disk image with an MBR: NTFS from 2048 (40960 sectors) and FAT32 from
// 47104 (73728 sectors), the layout of the sample disk.
inline constexpr std::uint64_t kImageSectors = 131072;
QString MakeTwoPartitionImage(const QTemporaryDir& dir);

// The sample disk (NTFS, then FAT32) unpacked into `dir`; empty when zstd could not unpack it.
QString UnpackSampleDisk(const QTemporaryDir& dir);

// The images a test hands the program, hashed (SHA-256) when it starts and checked when it
// ends: the program only ever reads them, so a change fails the test that made it. After the
// first hash an image is read again only when its size or change time moved; images past
// 1 GiB (sparse disks) are watched by those alone, as every write moves the change time.
class WatchedImages {
public:
    explicit WatchedImages(const std::vector<std::string>& paths);
    ~WatchedImages();
    WatchedImages(const WatchedImages&) = delete;
    WatchedImages& operator=(const WatchedImages&) = delete;

private:
    struct Image {
        std::string path;
        QByteArray sha;
        std::int64_t size = 0;
        std::int64_t changedNs = 0;
    };
    std::vector<Image> m_images;
};

// The program started on images only, its launcher up.
struct RunningApp {
    // `logPath`: a recovery log given on the command line.
    explicit RunningApp(std::vector<std::string> images, std::string logPath = {});
    WatchedImages watched;  // declared first: checked after the program has ended
    ScriptedPrompter prompter;
    DefinitionFolder definitions;
    std::unique_ptr<app::Application> program;
};

// Counts the reads of the readers GatedReaderFactory makes; with `holdAt` set, holds the read
// of that number until release(), so that a test acts while a worker is mid-read.
struct ReadGate {
    std::atomic<int> reads{0};
    std::atomic<int> holdAt{-1};
    // Every read takes this long, so that a scan reports its progress before a hold.
    std::atomic<int> pauseMs{0};
    std::atomic<bool> held{false};
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;

    void pass();
    void release();
    // Closes the gate again at the next read.
    void holdNextRead();
};

// Readers of the real devices that pass every read through `gate`.
app::ModeWindow::ReaderFactory GatedReaderFactory(ReadGate& gate);

// The child of `item` labelled `text`, or null.
QTreeWidgetItem* Child(QTreeWidgetItem* item, const QString& text);

// Selects partition `partition` of the first disk and presses Next: the scan starts.
void StartScan(app::ModeWindow* window, int partition);
// The same, then waits for the results page and the listing of "Root" selected at its end.
void Scan(app::ModeWindow* window, int partition);

// Every item of the tree in pre-order, indented by its depth.
QStringList TreeTexts(QTreeWidget* tree);

// Every cell of the file list but the folder's tree item number, a row per line. The date and
// time of "QVK_Miscellaneous" are those of its scan, so two scans are compared without them.
QStringList ListTexts(const app::FileListModel* model);

}  // namespace gui_test
