/*
 * Shows a running scan on the scan page and carries the engine's reports to it. ScanPageObserver
 * receives stage texts and progress on the worker thread and queues each one to ScanPage. There,
 * showStage sorts each text into the total, the current sector or the stage label, and
 * showProgress drives the bar through SectorProgress. begin() must precede a scan, as it resets
 * the stage total, the sector base and the tree-load mode. beginTreeLoad() switches the bar to
 * percent until the next begin().
 */
#include "app/scan_page.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

#include "fat/fat_volume.h"

namespace app {
namespace {

constexpr std::string_view kTotalPrefix = "sectors scanned of total ";

}  // namespace

ScanPage::ScanPage(QWidget* parent)
    : QWidget(parent),
      m_searching(new QLabel("Searching from sectors", this)),
      m_range(new QLabel(this)),
      m_current(new QLabel(this)),
      m_total(new QLabel(this)),
      m_stage(new QLabel(this)),
      m_bar(new QProgressBar(this)),
      m_stop(new QPushButton("Stop", this)),
      m_progress(m_bar) {
    QFont bold = m_searching->font();
    bold.setBold(true);
    m_searching->setFont(bold);
    m_range->setObjectName("scanRange");
    m_current->setObjectName("currentSector");
    m_total->setObjectName("totalSectors");
    m_stage->setStyleSheet("color: #1f5fa8;");
    m_bar->setTextVisible(true);
    m_bar->setMinimumHeight(22);
    m_stop->setAutoDefault(false);
    m_stop->setMinimumSize(104, 30);

    auto* texts = new QHBoxLayout;
    texts->addWidget(m_searching);
    texts->addWidget(m_range);
    texts->addSpacing(24);
    texts->addWidget(m_current);
    texts->addWidget(m_total);
    texts->addStretch(1);
    auto* barRow = new QHBoxLayout;
    barRow->addWidget(m_bar, 1);
    barRow->addWidget(m_stop);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->addLayout(texts);
    layout->addLayout(barRow);
    layout->addWidget(m_stage);
}

void ScanPage::begin(std::uint64_t start, std::uint64_t end) {
    m_range->setText(QString("%1 to %2").arg(start).arg(end));
    m_current->clear();
    m_total->clear();
    m_stage->clear();
    // Zero here means the first showProgress with a nonzero total restarts the bar over 0..total
    // instead of start..end.
    m_progressTotal = 0;
    m_currentBase = 0;
    m_treeLoad = false;
    m_progress.begin(start, end, 512);
    for (QWidget* w : std::initializer_list<QWidget*>{m_searching, m_range, m_current, m_total,
                                                      m_stage, m_bar, m_stop}) {
        w->show();
    }
    m_stop->setEnabled(true);
}

void ScanPage::showStage(const QString& text) {
    // Texts opening with the total prefix fill the total label and empty the stage label.
    if (text.startsWith(
            QString::fromUtf8(kTotalPrefix.data(), static_cast<qsizetype>(kTotalPrefix.size())))) {
        m_total->setText(text);
        m_stage->clear();
        return;
    }
    const QString calculating = QString::fromUtf8(engine::fat::kCalculatingParamsText.data());
    if (text.startsWith(calculating)) {
        // "Calculating Partition Params: " with where the search is and how far it goes.
        const qsizetype slash = text.lastIndexOf(" / ");
        // Splits at the last " / ". For a text such as "Calculating Partition Params: 2048 /
        // 8000", the current label gets everything before the split and the total label gets "/
        // 8000". Without a slash, the current label gets the whole text and the total label gets
        // "/ 0".
        m_current->setText(slash < 0 ? text : text.left(slash));
        m_total->setText(slash < 0 ? "/ 0" : text.mid(slash + 1));
        return;
    }
    m_stage->setText(text);
}

void ScanPage::showProgress(std::uint64_t done, std::uint64_t total) {
    // For example, 37 of 250 records gives 14 percent; done is clamped to total, and a zero total
    // shows 0.
    if (m_treeLoad) {
        // Records, not sectors: a few hundred of them would never fill a step of 512.
        m_bar->setValue(total == 0 ? 0 : static_cast<int>(std::min(done, total) * 100 / total));
        return;
    }
    if (total != m_progressTotal) {
        // A new stage over a range of its own (the $MFT, the data area): start the bar again.
        m_progressTotal = total;
        m_progress.begin(0, total, 512);
    }
    m_progress.advanceTo(done);
    // Adds the base from setCurrentSectorBase, so a range scan based at 2048 that reports 100 done
    // shows 2148.
    m_current->setText(QString::number(m_currentBase + done));
}

void ScanPage::showCurrentText(const QString& text) {
    m_current->setText(text);
}

void ScanPage::hideProgress() {
    for (QWidget* w : std::initializer_list<QWidget*>{m_searching, m_range, m_current, m_total,
                                                      m_stage, m_bar, m_stop}) {
        w->hide();
    }
    // Stop is disabled as well as hidden; begin() enables it again.
    m_stop->setEnabled(false);
}

void ScanPage::beginTreeLoad(const QString& text) {
    // Hides everything, then shows only the stage label and the bar. The 0..100 range replaces the
    // bar's earlier range, and m_treeLoad keeps showProgress on percent until begin() clears it.
    hideProgress();
    m_treeLoad = true;
    m_stage->setText(text);
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_stage->show();
    m_bar->show();
}

QString ScanPage::rangeText() const {
    return m_range->text();
}
QString ScanPage::totalText() const {
    return m_total->text();
}
QString ScanPage::stageText() const {
    return m_stage->text();
}
QString ScanPage::currentText() const {
    return m_current->text();
}

void ScanPageObserver::stage(std::string_view text) {
    // Copied here because the string_view owns nothing and need not live until the queued call
    // runs.
    const QString copy = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // Queued, so showStage runs from the event loop of the page's thread, not on the worker.
    QMetaObject::invokeMethod(
        m_page, [page = m_page, copy] { page->showStage(copy); }, Qt::QueuedConnection);
}

void ScanPageObserver::progress(std::uint64_t done, std::uint64_t total) {
    QMetaObject::invokeMethod(
        m_page, [page = m_page, done, total] { page->showProgress(done, total); },
        Qt::QueuedConnection);
}

}  // namespace app
