#pragma once

#include <QDialog>
#include <QPointer>
#include <map>

#include "app/app_state.h"
#include "app/mode_window.h"
#include "app/wait_window.h"

class QPushButton;
class QTimer;

namespace app {

class Application;

// The launcher: the recovery modes with their Go buttons, "About Us", "Need Help" and
// "Exit". It hides while a mode window is open and comes back when that window closes.
class LauncherWindow : public QDialog {
    Q_OBJECT
public:
    explicit LauncherWindow(Application& app, QWidget* parent = nullptr);
    ~LauncherWindow() override;

    QPushButton* goButton(Mode mode) const;
    // The open mode window, or null.
    ModeWindow* modeWindow() const { return m_modeWindow; }
    WaitWindow* waitWindow() const { return m_waitWindow; }
    bool isLaunching() const { return m_launching; }

    // Go: opens the mode's window unless one is opening or open.
    void startMode(Mode mode);
    // Start-up with a recovery log of `mode` on the command line: that mode's window opens
    // at once and loads the log.
    void openLogWindow(Mode mode);
    // The "Exit" button and the window's close command: the exit question, then leaving.
    void requestExit();
    // Called by a mode window when it closes back to the launcher.
    void returnToLauncher();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void openModeWindow(Mode mode);
    // A loaded log of the other mode: its window replaces the open one and loads it.
    void switchModeWindow(Mode mode);
    void modeWindowOpened();
    void stopWaiting();

    Application& m_app;
    std::map<Mode, QPushButton*> m_goButtons;
    QPointer<ModeWindow> m_modeWindow;
    QPointer<ModeWindow> m_closedWindow;  // closed, its deletion deferred
    QPointer<WaitWindow> m_waitWindow;
    QTimer* m_waitTimer;
    bool m_launching = false;
};

}  // namespace app
