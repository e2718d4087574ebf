#pragma once

#include <QDialog>

class QProgressBar;

namespace app {

// "Loading required information. Please wait..." over a bar that the launcher's timer moves
// one step at a time while a mode window opens.
class WaitWindow : public QDialog {
    Q_OBJECT
public:
    explicit WaitWindow(QWidget* parent = nullptr);

    // Advances the bar by its step of 2, starting again at the end of its range of 0 to 100.
    void step();
    int value() const;

private:
    QProgressBar* m_bar;
};

// "It may take a while, Please wait..." shown in front of a window that is busy with a long
// step on the GUI thread.
class BusyWindow : public QDialog {
    Q_OBJECT
public:
    explicit BusyWindow(QWidget* parent = nullptr);
};

// The splash window shown from start-up until the mode window that a recovery log given on the
// command line belongs to has taken the log over.
class SplashWindow : public QDialog {
    Q_OBJECT
public:
    explicit SplashWindow(QWidget* parent = nullptr);
};

inline constexpr const char* kSplashText = "Loading required information.\nPlease wait...";

}  // namespace app
