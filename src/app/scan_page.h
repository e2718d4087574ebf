#pragma once

#include <QWidget>
#include <cstdint>
#include <string_view>

#include "base/scan_observer.h"
#include "widgets/sector_progress.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace app {

// Shown over the bar alone while a Deep Search builds its folder tree from what it found.
inline constexpr const char* kLoadingTreeText = "Loading tree, Please wait...";

// The scan's part of the scan page: "Searching from sectors" with the range, the current
// sector, "sectors scanned of total %llu", the stage the scan is in, the progress bar and Stop.
class ScanPage : public QWidget {
    Q_OBJECT
public:
    explicit ScanPage(QWidget* parent = nullptr);

    // Shows the range and empties the texts; the bar starts over start..end in steps of 512.
    void begin(std::uint64_t start, std::uint64_t end);
    // What the engine reports (on this object's thread).
    void showStage(const QString& text);
    void showProgress(std::uint64_t done, std::uint64_t total);
    // The current-sector text shows `base` + done from now on (a range scan reports sectors
    // from its start); begin() sets it back to 0.
    void setCurrentSectorBase(std::uint64_t base) { m_currentBase = base; }
    // A text in place of the current sector until the scan reports progress.
    void showCurrentText(const QString& text);
    // Hides the bar, the texts and Stop, at the end of the scan or on Stop.
    void hideProgress();
    // Shows `text` over the bar alone, which then shows records loaded in percent, while a
    // recovery log builds the tree.
    void beginTreeLoad(const QString& text);

    QPushButton* stopButton() const { return m_stop; }
    QProgressBar* progressBar() const { return m_bar; }
    QString rangeText() const;
    QString totalText() const;
    QString stageText() const;
    QString currentText() const;

private:
    QLabel* m_searching;
    QLabel* m_range;
    QLabel* m_current;
    QLabel* m_total;
    QLabel* m_stage;
    QProgressBar* m_bar;
    QPushButton* m_stop;
    widgets::SectorProgress m_progress;
    std::uint64_t m_progressTotal = 0;
    std::uint64_t m_currentBase = 0;
    bool m_treeLoad = false;
};

// Turns an engine's reports on its worker thread into calls on the scan page's thread. The page
// must outlive the worker; the window waits for its workers before it goes.
class ScanPageObserver final : public engine::ScanObserver {
public:
    explicit ScanPageObserver(ScanPage* page) : m_page(page) {}
    void stage(std::string_view text) override;
    void progress(std::uint64_t done, std::uint64_t total) override;

private:
    ScanPage* m_page;
};

}  // namespace app
