#include "app/launcher_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "app/application.h"
#include "app/basic_search_window.h"
#include "app/carving_window.h"
#include "app/deep_search_window.h"
#include "app/info_dialogs.h"
#include "app/wait_window.h"
#include "widgets/mode_panel.h"

namespace app {
namespace {

constexpr int kWaitTickMs = 80;

struct ModeEntry {
    Mode mode;
    const char* title;
    const char* description;
    const char* toolTip;
    bool shown;  // Photo and Video Search are part of the layout but not offered here
};

const ModeEntry kModes[] = {
    {Mode::BasicSearch, "Basic Search",
     "Basic Search is quick and recovers data in most common data loss cases on the basis of "
     "fundamental partition parameters.",
     "Start with 'Basic Search' mode", true},
    {Mode::DeepSearch, "Deep Search",
     "Deep Search thoroughly scans the storage media to recover data even in complicated data "
     "loss cases. Deep Search may be slower than Basic Search.",
     "Start with 'Deep Search' mode", true},
    {Mode::PhotoSearch, "Photo Search",
     "This mode uses signature search algorithm to find individual photo file regardless of "
     "file system structure of storage media.",
     "Start with 'Photo Search' mode", false},
    {Mode::VideoSearch, "Video Search",
     "Video Search mode searched for lost videos using signature search algorithm regardless "
     "of file system structure of storage media.",
     "Start with 'Video Search' mode", false},
    {Mode::SignatureSearch, "Signature Search",
     "This mode uses signature search algorithm to find different file types regardless of "
     "file system structure of storage media.",
     "Start with 'Signature Search' mode", true},
};

QLabel* Heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    label->setStyleSheet("color: #51606f;");
    return label;
}

void CentreOnScreen(QWidget* window) {
    const QRect screen = window->screen()->availableGeometry();
    window->move(screen.center() - window->rect().center());
}

}  // namespace

LauncherWindow::LauncherWindow(Application& app, QWidget* parent)
    : QDialog(parent), m_app(app), m_waitTimer(new QTimer(this)) {
    setWindowTitle("Velantrix NTFS Recovery");
    setObjectName("launcher");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    setStyleSheet("#launcher { background: #eef2f6; }");

    auto* banner = new QWidget(this);
    banner->setObjectName("banner");
    banner->setStyleSheet(
        "#banner { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, "
        "stop:0 #1d4f8c, stop:1 #2f7bc4); }");
    auto* title = new QLabel("Velantrix NTFS Recovery", banner);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.9);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setStyleSheet("color: white;");
    auto* subtitle =
        new QLabel("Get back lost and deleted files from NTFS, FAT16 and FAT32 drives", banner);
    subtitle->setStyleSheet("color: #d6e6f7;");
    auto* bannerLayout = new QVBoxLayout(banner);
    bannerLayout->setContentsMargins(24, 18, 24, 18);
    bannerLayout->setSpacing(2);
    bannerLayout->addWidget(title);
    bannerLayout->addWidget(subtitle);

    auto* panels = new QVBoxLayout;
    panels->setContentsMargins(20, 16, 20, 8);
    panels->setSpacing(10);
    // Their layout keeps these headings, but with only three panels shown they stay hidden.
    QLabel* standard = Heading("Standard Recovery Searches", this);
    QLabel* fileSpecific = Heading("File Specific Searches", this);
    standard->hide();
    fileSpecific->hide();
    panels->addWidget(standard);
    for (const ModeEntry& entry : kModes) {
        if (entry.mode == Mode::PhotoSearch) {
            panels->addWidget(fileSpecific);
        }
        auto* panel = new widgets::ModePanel(entry.title, entry.description, this);
        QPushButton* go = panel->goButton();
        go->setToolTip(entry.toolTip);
        go->setObjectName(QString("go %1").arg(entry.title));
        m_goButtons[entry.mode] = go;
        const Mode mode = entry.mode;
        connect(panel, &widgets::ModePanel::goClicked, this, [this, mode] { startMode(mode); });
        panel->setVisible(entry.shown);
        panels->addWidget(panel);
    }

    auto* about = new QPushButton("About Us", this);
    auto* help = new QPushButton("Need Help", this);
    auto* exit = new QPushButton("Exit", this);
    about->setToolTip("About Velantrix NTFS Recovery");
    help->setToolTip("How to recover your data");
    exit->setToolTip("Exit from Velantrix NTFS Recovery");
    exit->setObjectName("exit");
    for (QPushButton* b : {about, help, exit}) {
        b->setAutoDefault(false);
        b->setMinimumSize(110, 32);
    }
    connect(about, &QPushButton::clicked, this, [this] { ShowAboutBox(this); });
    connect(help, &QPushButton::clicked, this, [this] { ShowHelpWindow(this); });
    connect(exit, &QPushButton::clicked, this, &LauncherWindow::requestExit);
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(20, 4, 20, 16);
    bottom->setSpacing(10);
    bottom->addWidget(about);
    bottom->addWidget(help);
    bottom->addStretch(1);
    bottom->addWidget(exit);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(banner);
    layout->addLayout(panels);
    layout->addStretch(1);
    layout->addLayout(bottom);
    resize(760, 470);

    for (auto& [mode, go] : m_goButtons) {
        go->setAutoDefault(false);
    }
    connect(m_waitTimer, &QTimer::timeout, this, [this] {
        if (m_waitWindow) {
            m_waitWindow->step();
        }
    });
}

LauncherWindow::~LauncherWindow() {
    delete m_modeWindow;
    // A window closed just before the program ends may still wait for its deferred deletion;
    // it must go while the application it refers to is still there.
    delete m_closedWindow;
    delete m_waitWindow;
}

QPushButton* LauncherWindow::goButton(Mode mode) const {
    const auto it = m_goButtons.find(mode);
    return it != m_goButtons.end() ? it->second : nullptr;
}

void LauncherWindow::startMode(Mode mode) {
    // A second Go while a window opens or is open is ignored, and leaves ModeIndex alone:
    // the window being opened reads it.
    if (m_launching || m_modeWindow) {
        return;
    }
    m_app.state().modeIndex = mode;
    m_app.state().launchLogPath.clear();
    m_launching = true;

    m_waitWindow = new WaitWindow(this);
    m_waitWindow->adjustSize();
    m_waitWindow->move(geometry().center() - m_waitWindow->rect().center());
    m_waitWindow->show();
    m_waitWindow->raise();
    m_waitTimer->start(kWaitTickMs);
    // The window is built on a later turn of the event loop, so that the wait window paints
    // and the click returns at once.
    QTimer::singleShot(0, this, [this, mode] { openModeWindow(mode); });
}

void LauncherWindow::openLogWindow(Mode mode) {
    m_app.state().modeIndex = mode;
    m_launching = true;
    openModeWindow(mode);
}

void LauncherWindow::openModeWindow(Mode mode) {
    setEnabled(false);
    ModeWindow* window = nullptr;
    if (mode == Mode::BasicSearch) {
        window = new BasicSearchWindow(m_app);
    } else if (mode == Mode::DeepSearch) {
        window = new DeepSearchWindow(m_app);
    } else if (mode == Mode::SignatureSearch || mode == Mode::VideoSearch ||
               mode == Mode::PhotoSearch) {
        window = new CarvingWindow(m_app, mode);
    }
    if (window == nullptr) {
        stopWaiting();
        m_launching = false;
        setEnabled(true);
        // A log of that mode given on the command line is dropped with it.
        m_app.state().launchLogPath.clear();
        m_app.closeSplash();
        m_app.prompter().inform(ModeName(mode) +
                                " is not available in this version of Velantrix NTFS Recovery.");
        show();
        return;
    }
    m_modeWindow = window;
    connect(window, &ModeWindow::opened, this, &LauncherWindow::modeWindowOpened);
    connect(window, &ModeWindow::closedToLauncher, this, &LauncherWindow::returnToLauncher);
    connect(window, &ModeWindow::logTakenOver, &m_app, &Application::closeSplash);
    connect(window, &ModeWindow::switchRequested, this, &LauncherWindow::switchModeWindow);
    window->openWindow();
}

void LauncherWindow::switchModeWindow(Mode mode) {
    if (m_modeWindow == nullptr) {
        return;
    }
    // The closed window goes before the other one opens: its end stops the workers of its
    // slots, which the other window is about to use. It goes on a later turn of the event
    // loop, once the call that asked for the switch has returned.
    m_closedWindow = m_modeWindow;
    m_modeWindow = nullptr;
    m_launching = true;
    QTimer::singleShot(0, this, [this, mode] {
        delete m_closedWindow.data();
        openLogWindow(mode);
    });
}

void LauncherWindow::modeWindowOpened() {
    hide();
    stopWaiting();
    m_launching = false;
}

void LauncherWindow::stopWaiting() {
    m_waitTimer->stop();
    if (m_waitWindow) {
        m_waitWindow->close();
        m_waitWindow->deleteLater();
    }
}

void LauncherWindow::returnToLauncher() {
    if (m_modeWindow) {
        m_modeWindow->deleteLater();
        m_closedWindow = m_modeWindow;
        m_modeWindow = nullptr;
    }
    showNormal();
    setEnabled(true);
    CentreOnScreen(this);
    raise();
    activateWindow();
}

void LauncherWindow::requestExit() {
    showNormal();
    if (m_app.askExit()) {
        m_app.quit(0);
    }
}

void LauncherWindow::keyPressEvent(QKeyEvent* event) {
    // Escape must not close the launcher: only Exit and the close command end the program.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Cancel) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void LauncherWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    requestExit();
}

void LauncherWindow::reject() {
    // Reached through Escape on platforms that map it before keyPressEvent; ignored as well.
}

}  // namespace app
