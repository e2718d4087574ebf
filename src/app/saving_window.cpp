/*
 * Shows a save's live progress in a modeless window. The saving thread writes into SaveProgress
 * through the SaveObserver calls, each under one mutex. The window copies a whole Snapshot every
 * 50 ms from a QTimer, so the labels and bars show the newest values without a queued update for
 * each file. follow() must come before any values appear, and stopFollowing() ends the polling.
 * Stop, Skip, Escape and the close button only emit signals, leaving the window to whoever runs
 * the save.
 */
#include "app/saving_window.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/listing_wait_dialog.h"
#include "app/plain_label.h"

namespace app {
namespace {

QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A bar over 0..1000, so that 64-bit counts fit.
void SetBar(QProgressBar* bar, std::uint64_t done, std::uint64_t total) {
    // Done is clamped to total and a zero total shows an empty bar, so the value stays in 0..1000
    // and nothing is divided by zero. For example, 3 done of 8 gives 375.
    const std::uint64_t shown = total == 0 ? 0 : std::min<std::uint64_t>(done, total);
    bar->setValue(total == 0 ? 0
                             : static_cast<int>(static_cast<double>(shown) * 1000.0 /
                                                static_cast<double>(total)));
}

QProgressBar* Bar(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 1000);
    bar->setTextVisible(false);
    return bar;
}

QString Count(std::uint64_t done, std::uint64_t total) {
    return QString("%1 / %2").arg(done).arg(total);
}

}  // namespace

// A new file resets done to 0, so its byte bar starts empty until the first fileProgress call.
void SaveProgress::fileStarted(std::string_view name, std::string_view path, std::uint64_t size) {
    std::lock_guard lock(m_mutex);
    m_now.name = name;
    m_now.path = path;
    m_now.size = size;
    m_now.done = 0;
}

void SaveProgress::fileProgress(std::uint64_t done, std::uint64_t total) {
    std::lock_guard lock(m_mutex);
    m_now.done = done;
    // The total reported here replaces the size given at fileStarted.
    m_now.size = total;
}

void SaveProgress::gathering(bool on) {
    std::lock_guard lock(m_mutex);
    m_now.gathering = on;
}

void SaveProgress::counts(std::uint64_t filesDone, std::uint64_t filesTotal,
                          std::uint64_t foldersDone, std::uint64_t foldersTotal) {
    std::lock_guard lock(m_mutex);
    m_now.filesDone = filesDone;
    m_now.filesTotal = filesTotal;
    m_now.foldersDone = foldersDone;
    m_now.foldersTotal = foldersTotal;
}

SaveProgress::Snapshot SaveProgress::snapshot() const {
    std::lock_guard lock(m_mutex);
    // Copies under the lock, so the GUI never pairs one file's name with another file's byte
    // counts.
    return m_now;
}

SavingWindow::SavingWindow(QWidget* parent)
    : QDialog(parent),
      m_timer(new QTimer(this)),
      m_fileName(PlainLabel(this)),
      m_filePath(PlainLabel(this)),
      m_fileBytes(PlainLabel(this, "0 / 0 Bytes")),
      m_fileBar(Bar(this)),
      m_files(PlainLabel(this, "0 / 0")),
      m_filesBar(Bar(this)),
      m_folders(PlainLabel(this, "0 / 0")),
      m_foldersBar(Bar(this)),
      m_gathering(PlainLabel(this, Text(engine::session::kGatheringText))),
      m_stop(new QPushButton("Stop", this)),
      m_skip(new QPushButton("Skip", this)) {
    setWindowTitle("Saving Files...");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setObjectName("savingWindow");
    setModal(false);
    m_filePath->setWordWrap(true);
    m_filePath->setMinimumWidth(420);
    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    grid->addWidget(PlainLabel(this, "File Name :"), 0, 0);
    grid->addWidget(m_fileName, 0, 1);
    grid->addWidget(PlainLabel(this, "File Path  :"), 1, 0, Qt::AlignTop);
    grid->addWidget(m_filePath, 1, 1);
    grid->addWidget(PlainLabel(this, " Recovered Current File :"), 2, 0);
    grid->addWidget(m_fileBytes, 2, 1);
    grid->addWidget(m_fileBar, 3, 0, 1, 2);
    grid->addWidget(PlainLabel(this, "Total Files Recovered :"), 4, 0);
    grid->addWidget(m_files, 4, 1);
    grid->addWidget(m_filesBar, 5, 0, 1, 2);
    grid->addWidget(PlainLabel(this, "Total Folders Recovered :"), 6, 0);
    grid->addWidget(m_folders, 6, 1);
    grid->addWidget(m_foldersBar, 7, 0, 1, 2);
    m_gathering->setWordWrap(true);
    m_gathering->setStyleSheet("color: #1f5fa8;");
    // Neither button is an auto-default, so pressing Enter in the window neither stops the save
    // nor skips a file.
    for (QPushButton* b : {m_stop, m_skip}) {
        b->setAutoDefault(false);
        b->setMinimumWidth(96);
    }
    connect(m_stop, &QPushButton::clicked, this, &SavingWindow::stopRequested);
    connect(m_skip, &QPushButton::clicked, this, &SavingWindow::skipRequested);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_stop);
    buttons->addWidget(m_skip);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 12);
    layout->addLayout(grid);
    layout->addWidget(m_gathering);
    layout->addLayout(buttons);
    setMinimumWidth(560);
    // Polling at 50 ms gives at most 20 refreshes a second, however fast the save reports.
    m_timer->setInterval(50);
    connect(m_timer, &QTimer::timeout, this, &SavingWindow::update);
}

void SavingWindow::follow(std::shared_ptr<const SaveProgress> progress, const QString& waitText) {
    m_progress = std::move(progress);
    m_waitText = waitText;
    // Shows the current values at once instead of after the first 50 ms tick.
    update();
    m_timer->start();
    showOverParent();
}

void SavingWindow::stopFollowing() {
    // Stop the timer, draw the final values, then drop the progress. After the reset, update()
    // returns at once, so this order keeps the last numbers on screen.
    m_timer->stop();
    update();
    m_progress.reset();
}

void SavingWindow::showOverParent() {
    ShowOverParent(this);
}

void SavingWindow::update() {
    if (!m_progress) {
        return;
    }
    const SaveProgress::Snapshot now = m_progress->snapshot();
    m_fileName->setText(QString::fromStdString(now.name));
    m_filePath->setText(QString::fromStdString(now.path));
    m_fileBytes->setText(Count(now.done, now.size) + " Bytes");
    SetBar(m_fileBar, now.done, now.size);
    m_files->setText(Count(now.filesDone, now.filesTotal));
    SetBar(m_filesBar, now.filesDone, now.filesTotal);
    m_folders->setText(Count(now.foldersDone, now.foldersTotal));
    SetBar(m_foldersBar, now.foldersDone, now.foldersTotal);
    // A wait text given to follow() stays visible for the whole operation. Otherwise the gathering
    // text appears only while the save reports gathering.
    if (!m_waitText.isEmpty()) {
        m_gathering->setText(m_waitText);
        m_gathering->setVisible(true);
    } else {
        m_gathering->setText(Text(engine::session::kGatheringText));
        m_gathering->setVisible(now.gathering);
    }
}

QString SavingWindow::fileNameText() const {
    return m_fileName->text();
}

QString SavingWindow::filesText() const {
    return m_files->text();
}

// QDialog::reject is not called here, so the dialog is not hidden by this override.
void SavingWindow::reject() {
    // Escape or the close button: the same as "Stop"; the window goes when the save has ended.
    emit stopRequested();
}

}  // namespace app
