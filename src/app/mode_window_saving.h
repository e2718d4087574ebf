#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "disk/sector_reader.h"
#include "results/folder_list.h"
#include "session/file_saver.h"

class QWidget;

namespace app {

class Application;
class ResultsPage;
class SaveDialogs;
class SavingWindow;
struct ScanResults;

// Saving from a mode window: "Save" over the checked folders and the selected files, and
// "Open", which copies one file into the private temporary folder for the desktop to open.
// Both run on the save worker behind the "Saving Files..." window, whose Stop and Skip they
// obey. The window owns it, decides when a save may start, and hands it the save worker's end.
class SaveRunner : public QObject {
    Q_OBJECT
public:
    // Opens the scanned source for a save (no read-ahead).
    using ReaderOpener = std::function<std::unique_ptr<engine::disk::SectorReader>(
        const std::string& path, engine::disk::ReadError* error)>;
    // Shows a refusal the way the window does.
    using Refusal = std::function<void(std::string_view text)>;

    SaveRunner(Application& app, ScanResults& results, ResultsPage& page,
               SavingWindow& savingWindow, QWidget& window, ReaderOpener openReader, Refusal refuse,
               QObject* parent);
    ~SaveRunner() override;

    // The save command over the checked folders and the selected file rows.
    void saveChosen();
    // "Open" on a file row: a copy in the private temporary folder, opened by the desktop.
    void open(const engine::results::ListRow& row);
    // The save worker has ended: the outcome is shown.
    void workerEnded();

    void setDialogs(std::unique_ptr<SaveDialogs> dialogs);
    SaveDialogs& dialogs() { return *m_dialogs; }
    const engine::session::SaveSummary& lastSummary() const { return m_lastSummary; }

signals:
    // A save, or the copy of "Open", has ended and its outcome has been shown.
    void finished();

private:
    struct Run;
    // Runs `save` on the save worker, reading the scanned source, behind the "Saving Files..."
    // window (showing `waitText`, when given, in place of the gathering text).
    using Work =
        std::function<void(Run&, ScanResults&, engine::disk::SectorReader&, std::stop_token)>;
    void start(std::shared_ptr<Run> run, const QString& waitText, Work save);
    void stop();
    // "Skip": the save abandons the file it is writing.
    void skipFile();

    Application& m_app;
    ScanResults& m_results;
    ResultsPage& m_page;
    SavingWindow& m_savingWindow;
    QWidget& m_window;
    ReaderOpener m_openReader;
    Refusal m_refuse;
    std::unique_ptr<SaveDialogs> m_dialogs;
    std::shared_ptr<Run> m_run;
    engine::session::SaveSummary m_lastSummary;
};

}  // namespace app
