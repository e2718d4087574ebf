#include "app/korvath_app.h"

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QWidget>

#include "app/korvath_dlg.h"
#include "app/wait_window.h"
#include "carving/signature_definitions.h"

namespace app {
namespace {

void CentreOn(QWidget* window, const QWidget* over) {
    const QPoint centre = over != nullptr && over->isVisible() ? over->geometry().center()
                                                               : window->screen()->availableGeometry().center();
    window->move(centre - window->rect().center());
}

}  // namespace

CKorvathApp::CKorvathApp(engine::Prompter& prompter, QObject* parent)
    : QObject(parent), m_prompter(prompter) {}

CKorvathApp::~CKorvathApp() {
    m_workers.stopAll();
    delete m_launcher;
    delete m_busyWindow;
    m_tempFolder.reset();  // the copies go, and the folder when nothing else is left in it
}

std::optional<int> CKorvathApp::start(const LaunchOptions& options,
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
    m_state.diskSources.imagePaths = options.imagePaths;
    m_state.diskSources.imagesOnly = options.imagesOnly;
    m_state.launchLogPath = options.logPath;
    if (!m_state.launchLogPath.empty()) {
        QFile log(QString::fromStdString(m_state.launchLogPath));
        if (!log.open(QIODevice::ReadOnly)) {
            m_prompter.inform("Couldn't open the recovery log " + m_state.launchLogPath + ": " +
                              log.errorString().toStdString());
            return 1;
        }
        // Reading its header and opening the mode window that wrote it come with the
        // recovery-log loading; until then the path is kept and the launcher shown.
    }
    m_tempFolder = engine::platform::PrivateTempFolder::create(m_tempFolderError);
    m_launcher = new CKorvathDlg(*this);
    m_launcher->show();
    return std::nullopt;
}

void CKorvathApp::showBusyWindow(QWidget* window, bool centre) {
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

void CKorvathApp::hideBusyWindow(QWidget* window) {
    if (m_busyWindow) {
        m_busyWindow->hide();
    }
    QWidget* target = window != nullptr ? window : m_launcher.data();
    if (target != nullptr) {
        target->setEnabled(true);
    }
}

bool CKorvathApp::askExit() {
    static const std::string kButtons[] = {"Yes", "No"};
    return m_prompter.ask("Do you want to exit from Velantrix NTFS Recovery?", kButtons) == 0;
}

void CKorvathApp::quit(int exitCode) {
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
