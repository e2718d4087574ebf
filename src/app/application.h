#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "app/launch_options.h"
#include "app/launcher_window.h"
#include "app/wait_window.h"
#include "app/worker_slots.h"
#include "base/prompter.h"
#include "platform/private_temp_folder.h"

class QWidget;

namespace app {

// The application object: start-up, the application-wide state, the prompter every window
// asks through, the worker slots, and leaving the program.
class Application : public QObject {
    Q_OBJECT
public:
    explicit Application(engine::Prompter& prompter, QObject* parent = nullptr);
    ~Application() override;

    // Start-up: checks the definition files and the log given on the command line, then
    // shows the launcher. Returns the exit code when the program must end at once.
    std::optional<int> start(const LaunchOptions& options, const std::string& executableFolder);

    // Lets `loop` end with the program's exit code, and stops every worker when the loop is
    // about to quit (the session ending, the window system going away): no worker is cut off.
    void runIn(QCoreApplication& loop);

    AppState& state() { return m_state; }
    engine::Prompter& prompter() { return m_prompter; }
    WorkerSlots& workers() { return m_workers; }
    LauncherWindow* launcher() const { return m_launcher; }
    // The program's private folder for copies opened for viewing; null when it could not be
    // made (the reason is in tempFolderError()).
    engine::platform::PrivateTempFolder* tempFolder() const { return m_tempFolder.get(); }
    int tempFolderError() const { return m_tempFolderError; }
    // Numbers the copies opened for viewing, across the windows of one run.
    int& viewCopyCounter() { return m_viewCopyCounter; }

    // Disables `window` (the launcher when null) and shows the busy window in front of it,
    // centred on it when `centre` is set; hideBusyWindow() takes it down and re-enables.
    void showBusyWindow(QWidget* window, bool centre);
    void hideBusyWindow(QWidget* window);
    // The splash window shown while a log given on the command line is opened; null once
    // closed. closeSplash() closes it (the log was rejected, or a window took it over).
    SplashWindow* splashWindow() const { return m_splash; }
    void closeSplash();

    // "Do you want to exit from Velantrix NTFS Recovery?"; true on Yes.
    bool askExit();
    // Leaves the program: every worker is asked to stop and waited for, the temporary files
    // go, then finished() carries the exit code to whoever runs the event loop.
    void quit(int exitCode);
    // quit() has begun: windows start no new work.
    bool quitting() const { return m_quitting; }

signals:
    void finished(int exitCode);

private:
    engine::Prompter& m_prompter;
    AppState m_state;
    WorkerSlots m_workers;
    std::unique_ptr<engine::platform::PrivateTempFolder> m_tempFolder;
    int m_tempFolderError = 0;
    int m_viewCopyCounter = 0;
    QPointer<LauncherWindow> m_launcher;
    QPointer<BusyWindow> m_busyWindow;
    QPointer<SplashWindow> m_splash;
    bool m_quitting = false;
};

}  // namespace app
