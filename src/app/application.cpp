#include "app/application.h"

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QWidget>
#include <span>

#include "app/launcher_window.h"
#include "app/wait_window.h"
#include "carving/signature_definitions.h"
#include "session/recovery_log.h"

namespace app {
namespace {

// The log's header (node kind, magic text, disk model, mode) lies well within this; the
// launcher reads no more of a log that may be large.
constexpr qint64 kLogHeaderBytes = 64 * 1024;

void CentreOn(QWidget* window, const QWidget* over) {
    const QPoint centre = over != nullptr && over->isVisible()
                              ? over->geometry().center()
                              : window->screen()->availableGeometry().center();
    window->move(centre - window->rect().center());
}

}  // namespace

Application::Application(engine::Prompter& prompter, QObject* parent)
    : QObject(parent), m_prompter(prompter) {}

Application::~Application() {
    m_workers.stopAll();
    delete m_launcher;
    delete m_busyWindow;
    delete m_splash;
    m_tempFolder.reset();  // the copies go, and the folder when nothing else is left in it
}

void Application::runIn(QCoreApplication& loop) {
    connect(this, &Application::finished, &loop, [](int code) { QCoreApplication::exit(code); });
    connect(&loop, &QCoreApplication::aboutToQuit, this, [this] { m_workers.stopAll(); });
}

std::optional<int> Application::start(const LaunchOptions& options,
                                      const std::string& executableFolder) {
    // A start-up failure ends the program with a non-zero code: a caller (a file manager,
    // a script) must be able to tell that nothing was opened.
    // Only the two Signature Search files must be there; the video ones are checked where
    // they are read.
    const std::vector<std::string> errors = engine::carving::CheckSignatureDataFiles(
        executableFolder,
        {engine::carving::kSignatureGeneralFile, engine::carving::kSignatureThoroughFile});
    if (!errors.empty()) {
        m_prompter.inform(errors.front());
        return 1;
    }
    m_state.executableFolder = executableFolder;
    m_state.diskSources.imagePaths = options.imagePaths;
    m_state.diskSources.imagesOnly = options.imagesOnly;
    m_state.launchLogPath = options.logPath;
    std::optional<std::uint32_t> logMode;
    std::string logRejected;
    if (!m_state.launchLogPath.empty()) {
        QFile log(QString::fromStdString(m_state.launchLogPath));
        if (!log.open(QIODevice::ReadOnly)) {
            m_prompter.inform("Couldn't open the recovery log " + m_state.launchLogPath + ": " +
                              log.errorString().toStdString());
            return 1;
        }
        m_splash = new SplashWindow;
        m_splash->show();
        const QByteArray head = log.read(kLogHeaderBytes);
        logMode = engine::session::ReadRecoveryLogMode(
            std::as_bytes(std::span(head.constData(), static_cast<std::size_t>(head.size()))),
            logRejected);
        if (!logMode && logRejected.empty()) {
            logRejected = std::string(engine::session::kInvalidLogText);
        }
    }
    m_tempFolder = engine::platform::PrivateTempFolder::create(m_tempFolderError);
    m_launcher = new LauncherWindow(*this);
    if (m_state.launchLogPath.empty()) {
        if (options.startMode != Mode::None) {
            // --mode: that mode's window at once; the launcher shows when it closes back.
            m_launcher->openLogWindow(options.startMode);
        } else {
            m_launcher->show();
        }
        return std::nullopt;
    }
    if (!logMode) {
        closeSplash();
        m_state.launchLogPath.clear();
        m_prompter.inform(logRejected);
        m_launcher->show();
        return std::nullopt;
    }
    // The window of the log's mode opens at once and loads it; the launcher shows when that
    // window closes back to it.
    m_launcher->openLogWindow(static_cast<Mode>(*logMode));
    return std::nullopt;
}

void Application::closeSplash() {
    if (m_splash) {
        m_splash->close();
        m_splash->deleteLater();
        m_splash = nullptr;
    }
}

void Application::showBusyWindow(QWidget* window, bool centre) {
    QWidget* target = window != nullptr ? window : m_launcher.data();
    if (!m_busyWindow) {
        m_busyWindow = new BusyWindow;
    }
    if (target != nullptr) {
        target->setEnabled(false);
        if (centre) {
            CentreOn(m_busyWindow, target);
        }
    }
    m_busyWindow->show();
    m_busyWindow->raise();
    // The long step that follows runs on this thread: let the window paint once first.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void Application::hideBusyWindow(QWidget* window) {
    if (m_busyWindow) {
        m_busyWindow->hide();
    }
    QWidget* target = window != nullptr ? window : m_launcher.data();
    if (target != nullptr) {
        target->setEnabled(true);
    }
}

bool Application::askExit() {
    static const std::string kButtons[] = {"Yes", "No"};
    return m_prompter.ask("Do you want to exit from Velantrix NTFS Recovery?", kButtons) == 0;
}

void Application::quit(int exitCode) {
    if (m_quitting) {
        return;
    }
    m_quitting = true;
    m_workers.stopAll();
    if (m_tempFolder) {
        m_tempFolder->removeCopies();
    }
    emit finished(exitCode);
}

}  // namespace app
