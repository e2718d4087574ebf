// Takes the pictures of the desktop program that scripts/screenshots collects, under a virtual
// X server: screenshot_tour DIR [the program's options]...
// Saves "launcher.png", then opens Basic Search, selects the first partition of the last disk
// (the image given last) and saves "basic-search-drive-page.png" into DIR, then the scan page
// mid-scan, the results page, the filter bar in use, the "Saving Files..." window, the
// replace-file dialog and the results page after saving a recovery log and loading it again as
// "basic-search-*.png"; then
// opens Deep Search and saves its drive page and its results page over the same partition's
// range as "deep-search-*.png"; then opens the carving windows over the whole disk: Signature
// Search's destination page and its lists after a scan ("signature-search-*.png"), Video Search's
// destination page ("video-search-destination-page.png") and Photo Search's destination page and
// its thumbnails after a scan ("photo-search-*.png"), carving into a folder of its own that is
// removed at the end; then ends with exit code 0, or 1 when a picture could not be taken or
// written.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/application.h"
#include "app/carving_window.h"
#include "app/destination_page.h"
#include "app/drive_page.h"
#include "app/file_list_model.h"
#include "app/filter_bar.h"
#include "app/launch_options.h"
#include "app/launcher_window.h"
#include "app/mode_window.h"
#include "app/qt_prompter.h"
#include "app/replace_file_dialog.h"
#include "app/results_page.h"
#include "app/saving_window.h"
#include "widgets/check_tree.h"
#include "widgets/thumbnail_view.h"

namespace {

using app::Application;
using app::CarvingWindow;
using app::DrivePage;
using app::FilterBar;
using app::LauncherWindow;
using app::Mode;
using app::ModeWindow;
using app::ReplaceFileDialog;
using app::SaveProgress;
using app::SavingWindow;

// Long enough for the window system to map and paint a window.
constexpr int kSettleMs = 700;

bool Save(QWidget* window, const QString& path) {
    if (window->grab().save(path, "PNG")) {
        return true;
    }
    std::fprintf(stderr, "screenshot_tour: cannot write %s\n", qPrintable(path));
    return false;
}

// The scan of the sample disk is over in a blink: its picture is taken while the scan's reads
// are held at the first bulk read past 60 % of the disk (the middle of its last partition).
struct Hold {
    std::mutex mutex;
    std::condition_variable released;
    bool reached = false;
    bool open = false;

    void pass(std::uint64_t lba, std::size_t bytes, std::uint64_t sectors) {
        if (bytes >= 64 * 512) {
            // Slow enough for the scan to report its progress a few times before the hold.
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        std::unique_lock lock(mutex);
        if (!reached && bytes >= 64 * 512 && lba >= sectors / 10 * 6) {
            reached = true;
            released.wait(lock, [this] { return open; });
        }
    }
    bool isReached() {
        std::lock_guard lock(mutex);
        return reached;
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        released.notify_all();
    }
};

class HeldReader final : public engine::disk::SectorReader {
public:
    HeldReader(std::unique_ptr<engine::disk::SectorReader> inner, std::shared_ptr<Hold> hold)
        : m_inner(std::move(inner)), m_hold(std::move(hold)) {}
    bool read(std::uint64_t lba, std::span<std::byte> buffer,
              engine::disk::ReadError* error) override {
        m_hold->pass(lba, buffer.size(), m_inner->sectorCount());
        return m_inner->read(lba, buffer, error);
    }
    std::uint64_t sectorCount() const override { return m_inner->sectorCount(); }
    const std::string& path() const override { return m_inner->path(); }

private:
    std::unique_ptr<engine::disk::SectorReader> m_inner;
    std::shared_ptr<Hold> m_hold;
};

void Fail(Application& app, const char* what) {
    std::fprintf(stderr, "screenshot_tour: %s\n", what);
    app.quit(1);
}

// Where the carving windows write what they find: never the pictures' folder, and gone at the end.
QTemporaryDir& CarveDestination() {
    static QTemporaryDir folder(QDir::tempPath() + "/Recovered-XXXXXX");
    return folder;
}

// Steps back through the pages of a carving window to the launcher, which closes the window.
void BackToLauncher(ModeWindow* window) {
    QPointer<ModeWindow> open(window);
    for (int step = 0; step < 4 && open && open->isVisible(); ++step) {
        open->back();
    }
}

// The pictures of Photo Search are decoded after the scan has written them: waits (up to ten
// seconds) until the view holds a thumbnail for each of the `pictures` written, then calls `done`.
void AwaitThumbnails(Application& app, CarvingWindow* window, std::shared_ptr<int> pictures,
                     std::function<void()> done) {
    auto* poll = new QTimer(&app);
    auto waited = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, &app, [window, pictures, poll, waited, done] {
        if (window->thumbnailView()->count() < *pictures && ++*waited < 200) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        done();
    });
    poll->start(50);
}

// One carving window from the launcher: the whole of the last disk selected, its destination page
// (files go to CarveDestination()) saved as "<stem>-destination-page.png"; with `scan`, the scan
// and its results after it as "<stem>-<resultsName>.png". Then back to the launcher and `next`.
void ShootCarvingWindow(Application& app, const QString& folder, Mode mode, const QString& stem,
                        bool scan, const QString& resultsName, std::function<void()> next) {
    app.launcher()->goButton(mode)->click();
    QTimer::singleShot(kSettleMs, &app, [&app, folder, stem, scan, resultsName, next] {
        auto* window = qobject_cast<CarvingWindow*>(app.launcher()->modeWindow());
        if (window == nullptr) {
            Fail(app, "a carving window did not open");
            return;
        }
        DrivePage* page = window->drivePage();
        const auto& disks = page->driveTree().physicalDrives().children;
        if (disks.empty() || !page->selectNode(disks.back().get())) {
            Fail(app, "the disk cannot be selected for carving");
            return;
        }
        window->nextButton()->click();
        if (window->page() != ModeWindow::Page::Destination) {
            Fail(app, "the destination page did not open");
            return;
        }
        window->destinationPage()->destinationEdit()->setText(CarveDestination().path());
        QTimer::singleShot(kSettleMs, &app, [&app, window, folder, stem, scan, resultsName, next] {
            if (!Save(window, folder + "/" + stem + "-destination-page.png")) {
                app.quit(1);
                return;
            }
            if (!scan) {
                BackToLauncher(window);
                next();
                return;
            }
            // Photo Search counts each pass afresh, so that after a Thorough pass over these
            // pictures its list would say 0 beside them: its picture is of the General pass alone.
            auto pictures = std::make_shared<int>(0);
            if (window->thumbnailView() != nullptr) {
                window->destinationPage()->thoroughBox()->setChecked(false);
                window->setPictureHook([pictures](const QString& savedPath, const QByteArray&) {
                    *pictures += savedPath.isEmpty() ? 0 : 1;
                });
            }
            const auto shootResults = [&app, window, folder, stem, resultsName, next] {
                QTimer::singleShot(
                    kSettleMs, &app, [&app, window, folder, stem, resultsName, next] {
                        if (!Save(window, folder + "/" + stem + "-" + resultsName + ".png")) {
                            app.quit(1);
                            return;
                        }
                        BackToLauncher(window);
                        next();
                    });
            };
            QObject::connect(
                window, &ModeWindow::scanCompleted, &app,
                [&app, window, pictures, shootResults] {
                    if (window->thumbnailView() != nullptr) {
                        AwaitThumbnails(app, window, pictures, shootResults);
                    } else {
                        shootResults();
                    }
                },
                Qt::SingleShotConnection);
            window->nextButton()->click();
            if (window->page() != ModeWindow::Page::Scan) {
                Fail(app, "the carving scan did not start");
            }
        });
    });
}

// Signature Search (destination page, then its lists after a scan), Video Search (destination
// page), Photo Search (destination page, then its thumbnails after a scan), and the end.
void ShootCarvingWindows(Application& app, const QString& folder) {
    if (!CarveDestination().isValid()) {
        Fail(app, "no folder to carve into");
        return;
    }
    ShootCarvingWindow(
        app, folder, Mode::SignatureSearch, "signature-search", true, "results", [&app, folder] {
            ShootCarvingWindow(
                app, folder, Mode::VideoSearch, "video-search", false, {}, [&app, folder] {
                    ShootCarvingWindow(app, folder, Mode::PhotoSearch, "photo-search", true,
                                       "thumbnails", [&app] { app.quit(0); });
                });
        });
}

// Takes the results page of Deep Search with a folder under "Root" listed, then the carving
// windows.
void ShootDeepResults(Application& app, ModeWindow* window, const QString& folder) {
    QTreeWidgetItem* root = window->resultsPage()->tree()->topLevelItem(0);
    if (root == nullptr || root->childCount() == 0) {
        Fail(app, "Deep Search found no folder");
        return;
    }
    QObject::connect(
        window, &ModeWindow::listingShown, &app,
        [&app, window, folder] {
            QTimer::singleShot(kSettleMs, &app, [&app, window, folder] {
                if (!Save(window, folder + "/deep-search-results-page.png")) {
                    app.quit(1);
                    return;
                }
                // Back to the drive page, and back again to the launcher, for the carving windows.
                window->back();
                window->back();
                ShootCarvingWindows(app, folder);
            });
        },
        Qt::SingleShotConnection);
    // The first folder that holds folders, rather than an empty "QVK_Miscellaneous".
    QTreeWidgetItem* shown = root->child(0);
    for (int i = 0; i < root->childCount(); ++i) {
        if (root->child(i)->childCount() > 0) {
            shown = root->child(i);
            break;
        }
    }
    window->resultsPage()->tree()->setCurrentItem(shown);
}

// Opens Deep Search from the launcher, takes its drive page with the first partition of the last
// disk selected (its file system and sector range filled in), then searches that range.
void ShootDeepSearch(Application& app, const QString& folder) {
    app.launcher()->goButton(Mode::DeepSearch)->click();
    QTimer::singleShot(kSettleMs, &app, [&app, folder] {
        ModeWindow* window = app.launcher()->modeWindow();
        if (window == nullptr) {
            Fail(app, "the Deep Search window did not open");
            return;
        }
        DrivePage* page = window->drivePage();
        const auto& disks = page->driveTree().physicalDrives().children;
        if (disks.empty() || disks.back()->children.empty()) {
            Fail(app, "the disk has no partition to search");
            return;
        }
        page->selectNode(disks.back()->children.front().get());
        QTimer::singleShot(kSettleMs, &app, [&app, window, folder] {
            if (!Save(window, folder + "/deep-search-drive-page.png")) {
                app.quit(1);
                return;
            }
            QObject::connect(
                window, &ModeWindow::scanCompleted, &app,
                [&app, window, folder] {
                    QTimer::singleShot(
                        0, &app, [&app, window, folder] { ShootDeepResults(app, window, folder); });
                },
                Qt::SingleShotConnection);
            window->nextButton()->click();
        });
    });
}

// Saves the results to a log, goes back and loads it, and takes the results page it shows
// (the first folder listed again). The messages that saving and loading show are closed as
// they come; the log is removed at the end.
void ShootLoadedLog(Application& app, ModeWindow* window, const QString& folder) {
    const QString log = folder + "/tour.ZOR";
    window->setLogFileChooser([log](QWidget*, bool) { return log; });
    auto* dismiss = new QTimer(&app);
    QObject::connect(dismiss, &QTimer::timeout, &app, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box->accept();
        }
    });
    dismiss->start(50);
    const auto finish = [&app, window, folder, dismiss, log](bool saved) {
        dismiss->stop();
        QFile::remove(log);
        if (!saved) {
            app.quit(1);
            return;
        }
        // Back to the drive page, and back again to the launcher, for Deep Search.
        window->back();
        window->back();
        ShootDeepSearch(app, folder);
    };
    QObject::connect(
        window, &ModeWindow::logSaveEnded, &app,
        [&app, window, folder, finish](bool saved) {
            if (!saved) {
                Fail(app, "the tour's log was not saved");
                finish(false);
                return;
            }
            QObject::connect(
                window, &ModeWindow::logLoadEnded, &app,
                [&app, window, folder, finish] {
                    QTreeWidgetItem* root = window->resultsPage()->tree()->topLevelItem(0);
                    if (window->page() != ModeWindow::Page::Results || root == nullptr ||
                        root->childCount() == 0) {
                        Fail(app, "the tour's log did not load");
                        finish(false);
                        return;
                    }
                    // "Root" is listed first; then the first folder, as on the results page before.
                    QObject::connect(
                        window, &ModeWindow::listingShown, &app,
                        [&app, window, folder, finish, root] {
                            QObject::connect(
                                window, &ModeWindow::listingShown, &app,
                                [&app, window, folder, finish] {
                                    QTimer::singleShot(kSettleMs, &app, [window, folder, finish] {
                                        finish(
                                            Save(window, folder + "/basic-search-log-loaded.png"));
                                    });
                                },
                                Qt::SingleShotConnection);
                            window->resultsPage()->tree()->setCurrentItem(root->child(0));
                        },
                        Qt::SingleShotConnection);
                },
                Qt::SingleShotConnection);
            window->back();
            window->loadLog();
        },
        Qt::SingleShotConnection);
    window->saveLog();
}

// The "Saving Files..." window and the Replace dialog, staged over the results page with a file
// of the listed folder (a real save would need a destination to write to).
void ShootSaveWindows(Application& app, ModeWindow* window, const QString& folder) {
    std::string name = "file.txt";
    std::uint64_t size = 48'213;
    for (const auto& row : window->resultsPage()->listModel()->rows()) {
        if (!row.isFolder) {
            name = row.name;
            size = std::max<std::uint64_t>(row.size, 1);
            break;
        }
    }
    const std::string destination = "/media/backup/Recovered/" + name;
    auto progress = std::make_shared<SaveProgress>();
    progress->counts(3, 12, 1, 4);
    progress->fileStarted(name, destination, size);
    progress->fileProgress(size / 2, size);
    auto* saving = new SavingWindow(window);
    saving->follow(progress);
    QTimer::singleShot(kSettleMs, &app, [&app, window, folder, saving, destination] {
        const bool savedProgress = Save(saving, folder + "/basic-search-saving.png");
        saving->stopFollowing();
        saving->deleteLater();
        const QString existing = QString::fromStdString(destination);
        const int dot = static_cast<int>(existing.lastIndexOf('.'));
        const QString proposed = dot > existing.lastIndexOf('/')
                                     ? existing.left(dot) + "_dd_0" + existing.mid(dot)
                                     : existing + "_dd_0";
        auto* replace = new ReplaceFileDialog(existing, proposed, window);
        replace->show();
        QTimer::singleShot(kSettleMs, &app, [&app, window, folder, replace, savedProgress] {
            const bool savedReplace = Save(replace, folder + "/basic-search-replace.png");
            replace->deleteLater();
            if (!savedProgress || !savedReplace) {
                app.quit(1);
                return;
            }
            ShootLoadedLog(app, window, folder);
        });
    });
}

// The filter bar in use: names and a type group applied, the tree narrowed to the folders that
// lead to matches, the first of them listed and the matches checked ("basic-search-filter.png");
// then Clear, and the save windows.
void ShootFilter(Application& app, ModeWindow* window, const QString& folder) {
    FilterBar* bar = window->resultsPage()->filterBar();
    bar->nameField()->setText("*.jpg; *.png; *.gif");
    bar->typeBox()->setCurrentIndex(1);  // Pictures
    const auto shoot = [&app, window, folder, bar] {
        bar->checkAllButton()->click();
        QTimer::singleShot(kSettleMs, &app, [&app, window, folder, bar] {
            if (!Save(window, folder + "/basic-search-filter.png")) {
                app.quit(1);
                return;
            }
            QObject::connect(
                window, &ModeWindow::listingShown, &app,
                [&app, window, folder] { ShootSaveWindows(app, window, folder); },
                Qt::SingleShotConnection);
            bar->clearButton()->click();
        });
    };
    // Once "Root" is listed through the filter, its first folder with matches is listed too.
    const auto listFirstMatch = [window, shoot] {
        QTreeWidgetItem* root = window->resultsPage()->tree()->topLevelItem(0);
        QTreeWidgetItem* first = nullptr;
        for (int i = 0; root != nullptr && i < root->childCount() && first == nullptr; ++i) {
            QTreeWidgetItem* child = root->child(i);
            if (!child->isHidden() && !child->text(0).endsWith("(0)")) {
                first = child;
            }
        }
        if (first != nullptr) {
            first->setExpanded(true);
        }
        if (first == nullptr || first == window->resultsPage()->tree()->currentItem()) {
            shoot();  // listed already
            return;
        }
        QObject::connect(window, &ModeWindow::listingShown, window, shoot,
                         Qt::SingleShotConnection);
        window->resultsPage()->tree()->setCurrentItem(first);
    };
    QObject::connect(
        window, &ModeWindow::filterShown, &app,
        [window, listFirstMatch] {
            QObject::connect(window, &ModeWindow::listingShown, window, listFirstMatch,
                             Qt::SingleShotConnection);
        },
        Qt::SingleShotConnection);
    bar->applyButton()->click();
}

// Lists the first folder under "Root" and takes the results page.
void ShootResultsPage(Application& app, ModeWindow* window, const QString& folder) {
    QTreeWidget* tree = window->resultsPage()->tree();
    QTreeWidgetItem* root = tree->topLevelItem(0);
    if (root == nullptr || root->childCount() == 0) {
        Fail(app, "the scan found no folder");
        return;
    }
    QObject::connect(
        window, &ModeWindow::listingShown, &app,
        [&app, window, folder] {
            QTimer::singleShot(kSettleMs, &app, [&app, window, folder] {
                if (!Save(window, folder + "/basic-search-results-page.png")) {
                    app.quit(1);
                    return;
                }
                ShootFilter(app, window, folder);
            });
        },
        Qt::SingleShotConnection);
    tree->setCurrentItem(root->child(0));
}

// Scans the last partition of the last disk, takes the scan page mid-scan, then the results.
void ShootScan(Application& app, ModeWindow* window, const QString& folder) {
    DrivePage* page = window->drivePage();
    const auto& disks = page->driveTree().physicalDrives().children;
    if (disks.empty() || disks.back()->children.empty()) {
        Fail(app, "the disk has no partition to scan");
        return;
    }
    page->selectNode(disks.back()->children.back().get());
    auto hold = std::make_shared<Hold>();
    window->setReaderFactory(
        [hold](const std::string& path, engine::disk::ReadError* error,
               bool sequential) -> std::unique_ptr<engine::disk::SectorReader> {
            auto inner = engine::disk::DeviceReader::open(path, error, sequential);
            if (!inner) {
                return nullptr;
            }
            return std::make_unique<HeldReader>(std::move(inner), hold);
        });
    QObject::connect(
        window, &ModeWindow::scanCompleted, &app,
        [&app, window, folder] {
            QTimer::singleShot(0, &app,
                               [&app, window, folder] { ShootResultsPage(app, window, folder); });
        },
        Qt::SingleShotConnection);
    window->nextButton()->click();
    auto* poll = new QTimer(&app);
    QObject::connect(poll, &QTimer::timeout, &app, [&app, window, folder, hold, poll] {
        if (!hold->isReached()) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        // The bar and texts are queued to this thread: give them time to arrive and paint.
        QTimer::singleShot(kSettleMs, &app, [&app, window, folder, hold] {
            const bool saved = Save(window, folder + "/basic-search-scan-page.png");
            hold->release();
            if (!saved) {
                app.quit(1);
            }
        });
    });
    poll->start(20);
}

void ShootDrivePage(Application& app, const QString& folder) {
    ModeWindow* window = app.launcher()->modeWindow();
    if (window == nullptr) {
        Fail(app, "the Basic Search window did not open");
        return;
    }
    DrivePage* page = window->drivePage();
    const auto& disks = page->driveTree().physicalDrives().children;
    if (!disks.empty() && !disks.back()->children.empty()) {
        page->selectNode(disks.back()->children.front().get());
    }
    QTimer::singleShot(kSettleMs, &app, [&app, window, folder] {
        if (!Save(window, folder + "/basic-search-drive-page.png")) {
            app.quit(1);
            return;
        }
        ShootScan(app, window, folder);
    });
}

void RunTour(Application& app, const QString& folder) {
    QDir().mkpath(folder);
    QTimer::singleShot(kSettleMs, &app, [&app, folder] {
        LauncherWindow* launcher = app.launcher();
        if (!Save(launcher, folder + "/launcher.png")) {
            app.quit(1);
            return;
        }
        launcher->goButton(Mode::BasicSearch)->click();
        QTimer::singleShot(kSettleMs, &app, [&app, folder] { ShootDrivePage(app, folder); });
    });
}

}  // namespace

int main(int argc, char** argv) {
    // The same application identity as the program, so that the windows look the same.
    QApplication application(argc, argv);
    QApplication::setApplicationName("velantrix-recovery");
    QApplication::setApplicationVersion(VELANTRIX_VERSION_TEXT);
    QGuiApplication::setDesktopFileName("velantrix-recovery");

    const QStringList arguments = QApplication::arguments().mid(1);
    const app::LaunchOptions options = app::ParseLaunchArguments(arguments.mid(1));
    if (arguments.isEmpty() || options.help || !options.error.empty()) {
        if (!options.error.empty()) {
            std::fprintf(stderr, "screenshot_tour: %s\n", options.error.c_str());
        }
        std::fputs("usage: screenshot_tour DIR [--image FILE]... [--images-only] [LOG.zor]\n",
                   stderr);
        return 2;
    }

    app::QtPrompter prompter;
    Application program(prompter);
    program.runIn(application);
    // Start-up finds the definition files beside this executable, as beside the program.
    if (const auto exitCode =
            program.start(options, QCoreApplication::applicationDirPath().toStdString())) {
        return *exitCode;
    }
    RunTour(program, arguments.front());
    return QApplication::exec();
}
