// Benchmark, not a test: lists a folder of many files in the Basic Search window and measures
// how long the window's event loop went without turning (the longest pause between two ticks
// of a 5 ms timer) while the folder was read and its rows were added.
//   listing_responsiveness IMAGE FOLDER   (bench/listing_responsiveness.sh makes the image)
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>

#include "app/application.h"
#include "app/basic_search_window.h"
#include "app/drive_page.h"
#include "app/file_list_model.h"
#include "app/results_page.h"
#include "base/scan_observer.h"
#include "widgets/check_tree.h"

namespace {

// Runs the event loop until `signal` of `sender` arrives (or a minute has gone by).
bool WaitFor(const app::ModeWindow* sender, void (app::ModeWindow::*signal)()) {
    QEventLoop loop;
    bool arrived = false;
    QObject::connect(sender, signal, &loop, [&] {
        arrived = true;
        loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    return arrived;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 3) {
        std::fputs("usage: listing_responsiveness IMAGE FOLDER\n", stderr);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[2]);
    // Every question gets its last answer, the one that changes nothing.
    engine::FixedAnswerPrompter prompter(99);
    app::Application program(prompter);
    program.state().diskSources.imagesOnly = true;
    program.state().diskSources.imagePaths = {argv[1]};
    program.state().modeIndex = app::Mode::BasicSearch;

    app::BasicSearchWindow window(program);
    window.openWindow();
    app::DrivePage* page = window.drivePage();
    const auto& disks = page->driveTree().physicalDrives().children;
    if (disks.empty() || disks.front()->children.empty()) {
        std::fputs("the image shows no partition\n", stderr);
        return 1;
    }
    page->selectNode(disks.front()->children.front().get());
    window.next();
    if (!WaitFor(&window, &app::ModeWindow::scanCompleted) ||
        !WaitFor(&window, &app::ModeWindow::listingShown)) {
        std::fputs("the scan did not end\n", stderr);
        return 1;
    }
    QTreeWidgetItem* root = window.resultsPage()->tree()->topLevelItem(0);
    QTreeWidgetItem* many = nullptr;
    for (int i = 0; root != nullptr && i < root->childCount(); ++i) {
        if (root->child(i)->text(0) == folder) {
            many = root->child(i);
        }
    }
    if (many == nullptr) {
        std::fprintf(stderr, "no folder %s under Root\n", qPrintable(folder));
        return 1;
    }

    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestPause = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestPause = std::max(longestPause, now - lastTick);
        lastTick = now;
    });
    clock.start();
    ticker.start();
    window.resultsPage()->tree()->setCurrentItem(many);
    if (!WaitFor(&window, &app::ModeWindow::listingShown)) {
        std::fputs("the listing did not end\n", stderr);
        return 1;
    }
    const qint64 took = clock.elapsed();
    std::printf(
        "rows listed: %d\nlisting took: %lld ms\n"
        "longest pause of the window while listing: %lld ms\n",
        window.resultsPage()->listModel()->rowCount(), static_cast<long long>(took),
        static_cast<long long>(std::max(longestPause, took - lastTick)));
    return 0;
}
