#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "results/file_saver.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace app {

// The notice read before a destination is chosen: why the destination must be another drive,
// and "Continue...".
class DestinationNoticeDialog : public QDialog {
    Q_OBJECT
public:
    explicit DestinationNoticeDialog(QWidget* parent);
    QPushButton* continueButton() const { return m_continue; }
    QString text() const;

private:
    QLabel* m_text;
    QPushButton* m_continue;
};

// The question asked when a file of the name being saved is already in the destination. The
// first field shows the existing file, the second a free name the user may change.
class ReplaceFileDialog : public QDialog {
    Q_OBJECT
public:
    ReplaceFileDialog(const QString& existingPath, const QString& proposedPath, QWidget* parent);

    // The answer given; closing the window skips this one file.
    engine::results::CollisionReply reply() const { return m_reply; }

    QLineEdit* newNameField() const { return m_newName; }
    QCheckBox* applyToAllBox() const { return m_applyToAll; }
    QPushButton* button(const QString& text) const;
    void reject() override;

private:
    void answer(engine::results::CollisionAnswer one, engine::results::CollisionAnswer all,
                bool cancel);

    QLineEdit* m_existing;
    QLineEdit* m_newName;
    QCheckBox* m_applyToAll;
    engine::results::CollisionReply m_reply;
};

// What a save reports while it runs, written by the saving thread and read by the window's
// timer: the newest values only, so a fast save never floods the window with updates.
class SaveProgress final : public engine::results::SaveObserver {
public:
    struct Snapshot {
        std::string name;
        std::string path;
        std::uint64_t size = 0;
        std::uint64_t done = 0;
        bool gathering = false;
        std::uint64_t filesDone = 0, filesTotal = 0, foldersDone = 0, foldersTotal = 0;
    };

    void fileStarted(std::string_view name, std::string_view path, std::uint64_t size) override;
    void fileProgress(std::uint64_t done, std::uint64_t total) override;
    void gathering(bool on) override;
    void counts(std::uint64_t filesDone, std::uint64_t filesTotal, std::uint64_t foldersDone,
                std::uint64_t foldersTotal) override;
    Snapshot snapshot() const;

private:
    mutable std::mutex m_mutex;
    Snapshot m_now;
};

// "Saving Files...": the current file, its bytes and the file and folder counts of the save
// operation, with "Stop" (ends the operation) and "Skip" (abandons the current file).
// Modeless: the mode window stays live and refuses what must wait.
class SavingWindow : public QDialog {
    Q_OBJECT
public:
    explicit SavingWindow(QWidget* parent);

    // Shows it over its parent and follows `progress` until stopFollowing(). `waitText`, when
    // not empty, replaces the gathering text for the whole operation ("Open").
    void follow(std::shared_ptr<const SaveProgress> progress, const QString& waitText = {});
    // Shows the last values and stops the updates.
    void stopFollowing();
    void showOverParent();

    QPushButton* stopButton() const { return m_stop; }
    QPushButton* skipButton() const { return m_skip; }
    QString fileNameText() const;
    QString filesText() const;
    void reject() override;

signals:
    void stopRequested();
    void skipRequested();

private:
    void update();

    std::shared_ptr<const SaveProgress> m_progress;
    QString m_waitText;
    QTimer* m_timer;
    QLabel* m_fileName;
    QLabel* m_filePath;
    QLabel* m_fileBytes;
    QProgressBar* m_fileBar;
    QLabel* m_files;
    QProgressBar* m_filesBar;
    QLabel* m_folders;
    QProgressBar* m_foldersBar;
    QLabel* m_gathering;
    QPushButton* m_stop;
    QPushButton* m_skip;
};

// What the save command asks the user, and the hand-over of a copy to the desktop. Each runs on
// the GUI thread. The program shows the real windows; tests answer through a subclass.
class SaveDialogs {
public:
    virtual ~SaveDialogs() = default;
    // DestinationNoticeDialog; false when it was closed without "Continue...".
    virtual bool readNotice(QWidget* parent);
    // The destination folder, empty when the user cancelled.
    virtual QString chooseDestination(QWidget* parent);
    // The Replace dialog.
    virtual engine::results::CollisionReply askReplace(QWidget* parent,
                                                       const std::string& existingPath,
                                                       const std::string& proposedPath);
    // True when writing below `destination` would write to the device `source` (its reason in
    // `why`).
    virtual bool onSourceDevice(const std::string& destination, const std::string& source,
                                std::string& why);
    // Opens `path` with the desktop's program for its kind; false when none would.
    virtual bool openWithDesktop(const QString& path);
};

// The Replace dialog for a save running on a worker: asked on the GUI thread through AskGui,
// so a stop (closing the window) ends the wait with "Cancel".
class WorkerCollisionDialog final : public engine::results::CollisionDialog {
public:
    WorkerCollisionDialog(SaveDialogs& dialogs, QPointer<QWidget> parent, QObject* context,
                          std::stop_token stop)
        : m_dialogs(dialogs),
          m_parent(std::move(parent)),
          m_context(context),
          m_stop(std::move(stop)) {}
    engine::results::CollisionReply ask(const std::string& existingPath,
                                        const std::string& proposedPath) override;

private:
    SaveDialogs& m_dialogs;
    QPointer<QWidget> m_parent;
    QObject* m_context;
    std::stop_token m_stop;
};

// What the user reads when a save has ended: where it went and how much, then every file not
// written or written incomplete, and why (the first few of them when there are many).
std::string SaveSummaryText(const engine::results::SaveSummary& summary,
                            const std::string& destination);

// The title of the destination folder browser.
inline constexpr const char* kBrowseDestinationTitle =
    "Browse the Destination path where the recovered data will be saved :";

}  // namespace app
