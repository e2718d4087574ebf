#pragma once

#include <QPointer>
#include <QString>
#include <stop_token>
#include <string>
#include <vector>

#include "base/prompter.h"
#include "session/file_saver.h"
#include "session/save_report.h"

class QObject;
class QWidget;

namespace app {

// What the save command asks the user, and the hand-over of a copy to the desktop. Each runs on
// the GUI thread. The program shows the real windows; tests answer through a subclass.
class SaveDialogs {
public:
    virtual ~SaveDialogs() = default;
    // DestinationNoticeDialog; false when it was closed without "Continue...".
    virtual bool readNotice(QWidget* parent);
    // The notice's "Keep the save's own times" box, as it was when the notice was last read.
    virtual bool keepSaveTimes() const { return m_keepSaveTimes; }
    // The destination folder, empty when the user cancelled.
    virtual QString chooseDestination(QWidget* parent);
    // ReplaceFileDialog.
    virtual engine::session::CollisionReply askReplace(QWidget* parent,
                                                       const std::string& existingPath,
                                                       const std::string& proposedPath);
    // True when writing below `destination` would write to the device or image `source` (its
    // reason in `why`); false with `why` set when that cannot be told (a caution to show).
    virtual bool onSourceDevice(const std::string& destination, const std::string& source,
                                std::string& why);
    // Opens `path` with the desktop's program for its kind; false when none would.
    virtual bool openWithDesktop(const QString& path);
    // Where to write a report of the files attempted: a ".xml" name gets DFXML, any other CSV.
    // Empty when the user cancelled.
    virtual QString chooseReportFile(QWidget* parent);

private:
    bool m_keepSaveTimes = false;
};

// Writes the report of `rows` (the files a save or carving run attempted, read from `source`)
// where the user chooses, and says what became of it. The text of the button that offers it:
inline constexpr const char* kSaveReportButton = "Save Report...";
void SaveReportAs(SaveDialogs& dialogs, engine::Prompter& prompter, QWidget* parent,
                  const std::vector<engine::session::ReportRow>& rows, const std::string& source);

// ReplaceFileDialog for a save running on a worker: asked on the GUI thread through AskGui,
// so a stop (closing the window) ends the wait with "Cancel".
class WorkerCollisionDialog final : public engine::session::CollisionDialog {
public:
    WorkerCollisionDialog(SaveDialogs& dialogs, QPointer<QWidget> parent, QObject* context,
                          std::stop_token stop)
        : m_dialogs(dialogs),
          m_parent(std::move(parent)),
          m_context(context),
          m_stop(std::move(stop)) {}
    engine::session::CollisionReply ask(const std::string& existingPath,
                                        const std::string& proposedPath) override;

private:
    SaveDialogs& m_dialogs;
    QPointer<QWidget> m_parent;
    QObject* m_context;
    std::stop_token m_stop;
};

// What the user reads when a save has ended: where it went and how much, then every file not
// written or written incomplete, and why (the first few of them when there are many).
std::string SaveSummaryText(const engine::session::SaveSummary& summary,
                            const std::string& destination);

// The title of the destination folder browser.
inline constexpr const char* kBrowseDestinationTitle =
    "Browse the Destination path where the recovered data will be saved :";

}  // namespace app
