/*
 * Implements the save command's questions and messages on the GUI thread. SaveDialogs opens the
 * real Qt windows and remembers the notice's keep-times choice between saves.
 * WorkerCollisionDialog lets a saving worker ask the replace question through AskGui, and turns an
 * unanswered wait into a cancel. SaveSummaryText builds the closing message from a SaveSummary.
 * SaveReportAs chains chooseReportFile, WriteReports and the prompter, so a report lands where the
 * user picks and the user is told the outcome.
 */
#include "app/save_dialogs.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

#include "app/destination_notice_dialog.h"
#include "app/gui_questions.h"
#include "app/replace_file_dialog.h"
#include "base/format_size.h"
#include "platform/output_files.h"

namespace app {

using engine::session::CollisionAnswer;

engine::session::CollisionReply WorkerCollisionDialog::ask(const std::string& existingPath,
                                                           const std::string& proposedPath) {
    // The lambda runs on the GUI thread, so it holds its own copies of both paths. The QPointer's
    // data() is null once the parent window has gone, and the dialog is then given no parent.
    const auto reply = AskGui<engine::session::CollisionReply>(
        m_context, m_stop, [dialogs = &m_dialogs, parent = m_parent, existingPath, proposedPath] {
            return dialogs->askReplace(parent.data(), existingPath, proposedPath);
        });
    if (reply) {
        return *reply;
    }
    // No reply means the wait ended without an answer, as on a stop, and the worker is then told
    // to skip everything and cancel.
    engine::session::CollisionReply cancelled;
    cancelled.answer = CollisionAnswer::SkipAll;
    cancelled.cancel = true;
    return cancelled;
}

std::string SaveSummaryText(const engine::session::SaveSummary& summary,
                            const std::string& destination) {
    // A message box holds a screenful; the rest are counted.
    constexpr std::size_t kListed = 15;
    std::string text;
    // A headline appears only for a stopped save or a save without problems. A save that finished
    // with problems opens straight on the counts.
    if (summary.stopped) {
        text = summary.destinationFull ? "Saving was stopped: the destination is full.\n\n"
                                       : "Saving was stopped.\n\n";
    } else if (summary.problems.empty()) {
        text = "The recovered data has been saved successfully.\n\n";
    }
    text += "Saved " + std::to_string(summary.filesWritten) + " files (" +
            engine::base::FormatSize(summary.bytesWritten) + ") and created " +
            std::to_string(summary.foldersCreated) + " folders in " + destination + ".";
    // Two passes: files not written come first, then files written incomplete, each under its own
    // heading with its count. With 20 files not written, 15 are listed and then "... and 5 more.".
    for (const bool incomplete : {false, true}) {
        std::vector<const engine::session::SaveProblem*> chosen;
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
    // The box is preloaded with the last accepted choice. A cancelled notice leaves
    // m_keepSaveTimes as it was.
    notice.keepSaveTimesBox()->setChecked(m_keepSaveTimes);
    const bool accepted = notice.exec() == QDialog::Accepted;
    if (accepted) {
        m_keepSaveTimes = notice.keepSaveTimesBox()->isChecked();
    }
    return accepted;
}

QString SaveDialogs::chooseDestination(QWidget* parent) {
    return QFileDialog::getExistingDirectory(parent, kBrowseDestinationTitle);
}

engine::session::CollisionReply SaveDialogs::askReplace(QWidget* parent,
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

QString SaveDialogs::chooseReportFile(QWidget* parent) {
    return QFileDialog::getSaveFileName(parent, "Save Report", QString(),
                                        "CSV report (*.csv);;DFXML report (*.xml)");
}

void SaveReportAs(SaveDialogs& dialogs, engine::Prompter& prompter, QWidget* parent,
                  const std::vector<engine::session::ReportRow>& rows, const std::string& source) {
    const QString chosen = dialogs.chooseReportFile(parent);
    if (chosen.isEmpty()) {
        return;
    }
    engine::session::ReportTargets targets;
    // The path is made absolute, so the message names the full place written. A name ending in
    // .xml, in any letter case, gets DFXML; any other name, with or without .csv, gets CSV. Only
    // one of the two targets is ever set.
    const std::string path = QFileInfo(chosen).absoluteFilePath().toStdString();
    if (chosen.endsWith(".xml", Qt::CaseInsensitive)) {
        targets.dfxmlPath = path;
    } else {
        targets.csvPath = path;
    }
    const auto problems = engine::session::WriteReports(targets, rows, source);
    if (problems.empty()) {
        prompter.inform("The report of " + std::to_string(rows.size()) +
                        " files has been saved to " + path + ".");
    } else {
        // Only the first problem is shown, and its leading letter is made upper case so the
        // message reads as a sentence.
        std::string text = problems.front();  // "the report ... could not be written: why"
        text[0] = 'T';
        prompter.inform(text);
    }
}

}  // namespace app
