/*
 * Implements the 'log' subcommand. It reads a .ZOR file and enumerates disks: only the given
 * images when any are named, else the machine's own. It then reads the log's mode and finds
 * logical drives. LoadRecoveryLog runs with a prompter that never waits for input, and each
 * failing end is mapped to a message. After a load the destination is checked, the logged device
 * is opened and a session is rebuilt from the log. The results are printed or saved as the
 * searching command would do it.
 */
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/results_listing.h"
#include "cli/save_results.h"
#include "cli/terminal_text.h"
#include "cli/volume_choice.h"
#include "disk/physical_disks.h"
#include "disk/sector_reader.h"
#include "platform/whole_files.h"
#include "session/recovery_log.h"
#include "session/save_selection.h"

namespace cli {
namespace {

// Filled by CLI11; --image order gives the disk numbers, and `volumes` adds volume image files.
struct LogOptions {
    std::string logPath;
    std::vector<std::string> images;
    std::vector<std::string> volumes;
    bool acceptDiskChange = false;
    SaveOptions save;
};

// Answers the questions a window would ask: the replacement of the logged disk by one with
// another number only when the user said so beforehand; switching to Deep Search never.
class CommandLinePrompter final : public engine::Prompter {
public:
    // The choice is fixed before loading, so no question ever waits for input.
    explicit CommandLinePrompter(bool acceptDiskChange) : m_accept(acceptDiskChange) {}
    // Text is written as given through Printable, with no newline added.
    void inform(std::string_view text) override { std::cerr << Printable(text); }
    std::size_t ask(std::string_view text, std::span<const std::string> buttons) override {
        (void)buttons;
        // A question is recognised only by this phrase in its text; the button labels are ignored.
        const bool replacement = text.find("has been replaced with media") != text.npos;
        // Button 0 is returned only for a replacement question when --accept-disk-change was
        // given; every other question gets button 1.
        return replacement && m_accept ? 0 : 1;
    }

private:
    bool m_accept;
};

int RunLog(const LogOptions& options) {
    std::vector<std::byte> bytes;
    std::string why;
    // A file that cannot be read fails before any device is touched.
    if (!engine::platform::ReadWholeFile(options.logPath, bytes, why)) {
        return FailLines(why);
    }
    // Disk numbers as 'basic' gave them: the images alone when images are named, else the
    // machine's own disks.
    engine::disk::DiskSources sources;
    sources.imagePaths = options.images;
    // Naming images leaves out the machine's own disks, matching the numbering used when the log
    // was written.
    sources.imagesOnly = !options.images.empty();
    const auto found = engine::disk::EnumeratePhysicalDisks(sources);
    // Any enumeration error stops the command, reporting the first one.
    if (!found.errors.empty()) {
        return FailLines(found.errors.front());
    }

    // The command line loads logs of both modes: it asks no question about switching windows.
    std::string invalid;
    // The mode comes from the log itself, so logs of either kind load without a mode question.
    const auto mode = engine::session::ReadRecoveryLogMode(bytes, invalid);
    if (!mode) {
        return FailLines(invalid);
    }
    // Logs of logical drives find theirs among the machine's volumes and the image files given.
    std::vector<std::string> volumeErrors;
    // Volume errors are only shown when a logged logical drive turns out to be missing.
    const std::vector<std::string> logicalDrives =
        LogicalDriveDescriptors(options.volumes, volumeErrors);

    CommandLinePrompter prompter(options.acceptDiskChange);
    ProgressPrinter progress(isatty(STDERR_FILENO) == 1);
    engine::session::LogLoadRequest request;
    request.windowMode = *mode;
    request.disks = found.disks;
    request.logicalDrives = logicalDrives;
    request.prompter = &prompter;
    request.observer = &progress;
    request.openDevice = [](const std::string& path, engine::disk::ReadError* error) {
        return std::unique_ptr<engine::disk::SectorReader>(
            engine::disk::DeviceReader::open(path, error));
    };
    engine::results::ResultsTree tree;
    engine::results::FileTable files;
    const auto loaded = engine::session::LoadRecoveryLog(bytes, request, tree, files);

    using engine::session::LogLoadEnd;
    // Loaded continues below; every other end returns with a message.
    switch (loaded.end) {
        case LogLoadEnd::Loaded:
            break;
        case LogLoadEnd::Invalid:
        case LogLoadEnd::WrongMagic:
            return FailLines(loaded.message);
        case LogLoadEnd::MediaMoved: {
            std::string reason = loaded.reason;
            // For a logical drive, the reasons volumes could not be looked at may explain why it
            // was not found.
            if (!loaded.data.binding.physical) {
                for (const std::string& error : volumeErrors) {
                    reason += "; " + error;
                }
            }
            return FailLines(loaded.message + "\n(" + reason + ")");
        }
        case LogLoadEnd::SwitchMode:
        case LogLoadEnd::Declined: {
            const auto& binding = loaded.data.binding;
            // A disk is named by its descriptor, a logical drive by its device path and key number
            // joined by "|".
            const std::string logged = binding.physical
                                           ? "disk \"" + binding.descriptor + "\""
                                           : "drive \"" + binding.devicePath + "|" +
                                                 std::to_string(binding.keyNumber) + "\"";
            return FailLines("the log's " + logged + " is now found as \"" + loaded.offeredDrive +
                             "\"; --accept-disk-change takes it");
        }
    }

    SaveOptions save = options.save;
    if (!save.destination.empty()) {
        // The destination is checked against the device the log was bound to.
        if (const std::string refused = CheckDestination(save, loaded.devicePath);
            !refused.empty()) {
            return FailLines(refused);
        }
    }
    engine::disk::ReadError error;
    auto reader = engine::disk::DeviceReader::open(loaded.devicePath, &error, true);
    if (!reader) {
        return FailLines(error.message);
    }
    std::string problem;
    const auto session =
        engine::session::SessionOfLoadedLog(loaded, *reader, problem, &files, &tree);
    int exitCode = 0;
    // A problem rebuilding the session makes the exit code 1, but the results are still listed.
    if (!problem.empty()) {
        progress.message(problem);
        exitCode = 1;
    }
    progress.message(loaded.message);
    // A notice from loading also makes the exit code 1.
    if (!loaded.notice.empty()) {
        exitCode = 1;
    }
    const int shown =
        SaveOrPrintResults(save, session, loaded.params, *reader, tree, files, progress);
    // A 2 from the listing or saving wins; otherwise the higher of the two codes is returned.
    return shown == 2 ? shown : std::max(exitCode, shown);
}

}  // namespace

void AddLogCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<LogOptions>();
    CLI::App* cmd = app.add_subcommand(
        "log",
        "Load a recovery log (.ZOR) saved by 'basic --write-log' or 'deep --write-log' and "
        "print its results as the search that saved it does, without scanning; the log's disk is "
        "found again among the machine's disks, or among the images given, its volume among "
        "the machine's volumes and the volume images given, and its boot sector must still "
        "match. Exit code 2 "
        "when the log is invalid or its disk is not found");
    // A required positional argument, so the command needs a log path.
    cmd->add_option("log", options->logPath, "The recovery log file")->required();
    cmd->add_option("--image", options->images,
                    "A disk image file; repeat for several, numbered in the order given");
    cmd->add_option("--volume", options->volumes,
                    "An image file of one volume, as 'basic --volume' and 'deep --volume' "
                    "scanned it; repeat for several. The machine's own volumes are always "
                    "looked at");
    cmd->add_flag("--accept-disk-change", options->acceptDiskChange,
                  "Take the logged disk or volume when it now has another disk number or "
                  "device path (a volume of the same size whose boot sector gives the logged "
                  "geometry)");
    AddSaveOptions(*cmd, options->save);
    cmd->callback([options, &exitCode] { exitCode = RunLog(*options); });
}

}  // namespace cli
