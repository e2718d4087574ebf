/*
 * Drives a timed tour of the windows, saving each as a PNG and then quitting with an exit code.
 * Each step waits kSettleMs on a single-shot timer before grabbing, then starts the next step. The
 * steps are the launcher picture, a click on Basic Search, and then the drive page picture after a
 * partition is picked. Any failed write quits with 1.
 */
#include "app/screenshot_tour.h"

#include <cstdio>

#include <QDir>
#include <QPushButton>
#include <QTimer>

#include "app/drive_page.h"
#include "app/korvath_app.h"
#include "app/korvath_dlg.h"
#include "app/mode_wizard.h"

namespace app {
namespace {

// Long enough for the window system to map and paint a window.
constexpr int kSettleMs = 700;

bool Save(QWidget* window, const QString& path) {
    if (window->grab().save(path, "PNG")) {
        return true;
    }
    std::fprintf(stderr, "velantrix-recovery: cannot write %s\n", qPrintable(path));
    return false;
}

void ShootDrivePage(CKorvathApp& app, const QString& folder) {
    ModeWizard* window = app.launcher()->modeWindow();
    if (window == nullptr) {
        std::fprintf(stderr, "velantrix-recovery: the Basic Search window did not open\n");
        app.quit(1);
        return;
    }
    DrivePage* page = window->drivePage();
    const auto& disks = page->driveTree().physicalDrives().children;
    // Picks the first child of the last physical drive only when both exist; otherwise the page is
    // shot as it stands.
    if (!disks.empty() && !disks.back()->children.empty()) {
        page->selectNode(disks.back()->children.front().get());
    }
    QTimer::singleShot(kSettleMs, &app, [&app, window, folder] {
        app.quit(Save(window, folder + "/basic-search-drive-page.png") ? 0 : 1);
    });
}

}  // namespace

void RunScreenshotTour(CKorvathApp& app, const QString& folder) {
    QDir().mkpath(folder);
    QTimer::singleShot(kSettleMs, &app, [&app, folder] {
        CKorvathDlg* launcher = app.launcher();
        if (!Save(launcher, folder + "/launcher.png")) {
            app.quit(1);
            return;
        }
        launcher->goButton(Mode::BasicSearch)->click();
        QTimer::singleShot(kSettleMs, &app, [&app, folder] { ShootDrivePage(app, folder); });
    });
}

}  // namespace app
