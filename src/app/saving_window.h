#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "session/file_saver.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace app {

// What a save reports while it runs, written by the saving thread and read by the window's
// timer: the newest values only, so a fast save never floods the window with updates.
class SaveProgress final : public engine::session::SaveObserver {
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

}  // namespace app
