#include "app/save_dialogs.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/gui_questions.h"
#include "app/listing_wait_dialog.h"
#include "disk/format_size.h"
#include "platform/output_files.h"

namespace app {
namespace {

using engine::results::CollisionAnswer;

QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Names and paths come from the disk: shown as they are, never read as markup.
QLabel* PlainLabel(QWidget* parent, const QString& text = {}) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A bar over 0..1000, so that 64-bit counts fit.
void SetBar(QProgressBar* bar, std::uint64_t done, std::uint64_t total) {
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

DestinationNoticeDialog::DestinationNoticeDialog(QWidget* parent)
    : QDialog(parent), m_text(new QLabel(this)), m_continue(new QPushButton("Continue...", this)) {
    setWindowTitle("Velantrix NTFS Recovery");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setObjectName("saveNotice");
    auto* heading = PlainLabel(this,
                               "Please read this information carefully before selecting the "
                               "Destination path to save the recovered data.");
    QFont bold = heading->font();
    bold.setWeight(QFont::DemiBold);
    heading->setFont(bold);
    heading->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setText(
        "1. Please select only different drive to save the recovered data. Saving data in same "
        "drive/volume (from which you are trying to recover data) may cause overwriting and "
        "your data may be lost forever. \n\n"
        "2. You should have sufficient admin user access privileges of your Computer to run "
        "Software on it. (Only applicable, in case of such users who have multiple Windows "
        "user accounts in same Computer).\n\n"
        "3. You should have sufficient free disk space in Destination Drive that you select to "
        "save the recovered data. ");
    m_continue->setDefault(true);
    connect(m_continue, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 14);
    layout->setSpacing(12);
    layout->addWidget(heading);
    layout->addWidget(m_text);
    layout->addWidget(m_continue, 0, Qt::AlignRight);
    setMinimumWidth(520);
}

QString DestinationNoticeDialog::text() const {
    return m_text->text();
}

ReplaceFileDialog::ReplaceFileDialog(const QString& existingPath, const QString& proposedPath,
                                     QWidget* parent)
    : QDialog(parent),
      m_existing(new QLineEdit(existingPath, this)),
      m_newName(new QLineEdit(proposedPath, this)),
      m_applyToAll(new QCheckBox("Apply the answer to all the files", this)) {
    setWindowTitle("Information");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setObjectName("replaceDialog");
    m_existing->setReadOnly(true);
    auto* fields = new QGridLayout;
    fields->addWidget(PlainLabel(this, "File Name            :"), 0, 0);
    fields->addWidget(m_existing, 0, 1);
    fields->addWidget(PlainLabel(this, "New File Name    :"), 1, 0);
    fields->addWidget(m_newName, 1, 1);
    fields->setColumnStretch(1, 1);

    struct Choice {
        const char* text;
        CollisionAnswer one, all;
        bool cancel;
    };
    const Choice choices[] = {
        {"Overwrite", CollisionAnswer::Overwrite, CollisionAnswer::OverwriteAll, false},
        {"Rename", CollisionAnswer::Rename, CollisionAnswer::RenameAll, false},
        {"Skip", CollisionAnswer::Skip, CollisionAnswer::SkipAll, false},
        // "Cancel" skips this file and ends the whole operation.
        {"Cancel", CollisionAnswer::SkipAll, CollisionAnswer::SkipAll, true},
    };
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (const Choice& c : choices) {
        auto* b = new QPushButton(c.text, this);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, c] { answer(c.one, c.all, c.cancel); });
        buttons->addWidget(b);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 12);
    layout->addLayout(fields);
    layout->addWidget(m_applyToAll);
    layout->addLayout(buttons);
    setMinimumWidth(560);
    m_reply.answer = CollisionAnswer::Skip;
}

QPushButton* ReplaceFileDialog::button(const QString& text) const {
    for (QPushButton* b : findChildren<QPushButton*>()) {
        if (b->text() == text) {
            return b;
        }
    }
    return nullptr;
}

void ReplaceFileDialog::answer(CollisionAnswer one, CollisionAnswer all, bool cancel) {
    m_reply.answer = m_applyToAll->isChecked() ? all : one;
    m_reply.cancel = cancel;
    m_reply.renamedPath.clear();
    if (m_reply.answer == CollisionAnswer::Rename) {
        // Only a name the user typed himself; an automatic rename picks the next free one.
        m_reply.renamedPath = m_newName->text().toStdString();
    }
    accept();
}

void ReplaceFileDialog::reject() {
    // Closing the window passes over this file and goes on with the others.
    m_reply = {};
    m_reply.answer = CollisionAnswer::Skip;
    QDialog::reject();
}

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
      m_gathering(PlainLabel(this, Text(engine::results::kGatheringText))),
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
    m_timer->setInterval(50);
    connect(m_timer, &QTimer::timeout, this, &SavingWindow::update);
}

void SavingWindow::follow(std::shared_ptr<const SaveProgress> progress, const QString& waitText) {
    m_progress = std::move(progress);
    m_waitText = waitText;
    update();
    m_timer->start();
    showOverParent();
}

void SavingWindow::stopFollowing() {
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
    if (!m_waitText.isEmpty()) {
        m_gathering->setText(m_waitText);
        m_gathering->setVisible(true);
    } else {
        m_gathering->setText(Text(engine::results::kGatheringText));
        m_gathering->setVisible(now.gathering);
    }
}

QString SavingWindow::fileNameText() const {
    return m_fileName->text();
}

QString SavingWindow::filesText() const {
    return m_files->text();
}

void SavingWindow::reject() {
    // Escape or the close button: the same as "Stop"; the window goes when the save has ended.
    emit stopRequested();
}

engine::results::CollisionReply WorkerCollisionDialog::ask(const std::string& existingPath,
                                                           const std::string& proposedPath) {
    const auto reply = AskGui<engine::results::CollisionReply>(
        m_context, m_stop, [dialogs = &m_dialogs, parent = m_parent, existingPath, proposedPath] {
            return dialogs->askReplace(parent.data(), existingPath, proposedPath);
        });
    if (reply) {
        return *reply;
    }
    engine::results::CollisionReply cancelled;
    cancelled.answer = CollisionAnswer::SkipAll;
    cancelled.cancel = true;
    return cancelled;
}

std::string SaveSummaryText(const engine::results::SaveSummary& summary,
                            const std::string& destination) {
    // A message box holds a screenful; the rest are counted.
    constexpr std::size_t kListed = 15;
    std::string text;
    if (summary.stopped) {
        text = summary.destinationFull ? "Saving was stopped: the destination is full.\n\n"
                                       : "Saving was stopped.\n\n";
    } else if (summary.problems.empty()) {
        text = "The recovered data has been saved successfully.\n\n";
    }
    text += "Saved " + std::to_string(summary.filesWritten) + " files (" +
            engine::disk::FormatSize(summary.bytesWritten) + ") and created " +
            std::to_string(summary.foldersCreated) + " folders in " + destination + ".";
    for (const bool incomplete : {false, true}) {
        std::vector<const engine::results::SaveProblem*> chosen;
        for (const auto& problem : summary.problems) {
            if (problem.incomplete == incomplete) {
                chosen.push_back(&problem);
            }
        }
        if (chosen.empty()) {
            continue;
        }
        text += std::string(incomplete ? "\n\nWritten incomplete (" : "\n\nNot written (") +
                std::to_string(chosen.size()) + "):";
        for (std::size_t i = 0; i < chosen.size() && i < kListed; ++i) {
            text += "\n" + chosen[i]->path + ": " + chosen[i]->reason;
        }
        if (chosen.size() > kListed) {
            text += "\n... and " + std::to_string(chosen.size() - kListed) + " more.";
        }
    }
    return text;
}

bool SaveDialogs::readNotice(QWidget* parent) {
    DestinationNoticeDialog notice(parent);
    return notice.exec() == QDialog::Accepted;
}

QString SaveDialogs::chooseDestination(QWidget* parent) {
    return QFileDialog::getExistingDirectory(parent, kBrowseDestinationTitle);
}

engine::results::CollisionReply SaveDialogs::askReplace(QWidget* parent,
                                                        const std::string& existingPath,
                                                        const std::string& proposedPath) {
    ReplaceFileDialog dialog(QString::fromStdString(existingPath),
                             QString::fromStdString(proposedPath), parent);
    dialog.exec();
    return dialog.reply();
}

bool SaveDialogs::onSourceDevice(const std::string& destination, const std::string& source,
                                 std::string& why) {
    return engine::platform::DestinationOnSourceDevice(destination, source, why);
}

bool SaveDialogs::openWithDesktop(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

}  // namespace app
