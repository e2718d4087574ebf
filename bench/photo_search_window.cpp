// Benchmark, not a test: runs Photo Search through its window over the whole of a disk image,
// both passes, the carved pictures written below DEST, and ends once the scan is over and every
// picture written has reached the thumbnail view (across its clearings). Prints the pictures
// written, the thumbnails shown and the seconds it took.
//   photo_search_window IMAGE DEST   (bench/photo_search_bench.sh runs it offscreen)
#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "app/application.h"
#include "app/carving_window.h"
#include "app/destination_page.h"
#include "app/drive_page.h"
#include "base/prompter.h"
#include "widgets/thumbnail_view.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 3) {
        std::fputs("usage: photo_search_window IMAGE DEST\n", stderr);
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    // Every question gets its last answer, the one that changes nothing.
    engine::FixedAnswerPrompter prompter(99);
    app::Application program(prompter);
    program.state().diskSources.imagesOnly = true;
    program.state().diskSources.imagePaths = {argv[1]};
    program.state().modeIndex = app::Mode::PhotoSearch;

    app::CarvingWindow window(program, app::Mode::PhotoSearch);
    window.openWindow();
    long long written = 0;
    long long shown = 0;
    window.setPictureHook([&written](const QString& savedPath,
                                     const QByteArray&) { written += savedPath.isEmpty() ? 0 : 1; },
                          false);
    QObject::connect(
        window.thumbnailView()->model(), &QAbstractItemModel::rowsInserted, &window,
        [&shown](const QModelIndex&, int first, int last) { shown += last - first + 1; });

    app::DrivePage* page = window.drivePage();
    const auto& disks = page->driveTree().physicalDrives().children;
    if (disks.empty() || !page->selectNode(disks.front().get())) {
        std::fputs("the image cannot be selected\n", stderr);
        return 1;
    }
    window.next();
    if (window.page() != app::ModeWindow::Page::Destination) {
        std::fputs("the destination page did not open\n", stderr);
        return 1;
    }
    window.destinationPage()->destinationEdit()->setText(QString::fromLocal8Bit(argv[2]));

    bool completed = false;
    QEventLoop loop;
    QObject::connect(&window, &app::ModeWindow::scanCompleted, &loop, [&] { completed = true; });
    // Ends when the scan is over and the thumbnails have caught up with the pictures written.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (completed && shown >= written) {
            loop.quit();
        }
    });
    poll.start(5);
    window.next();
    if (window.page() != app::ModeWindow::Page::Scan) {
        std::fputs("the scan did not start\n", stderr);
        return 1;
    }
    loop.exec();
    std::printf("%lld pictures written, %lld thumbnails shown, %.2f s\n", written, shown,
                static_cast<double>(clock.elapsed()) / 1000.0);
    return 0;
}
