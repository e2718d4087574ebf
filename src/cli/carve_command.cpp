/*
 * Implements the 'carve' subcommand, which finds files in raw sectors by their signatures.
 * RunCarve builds a CarveRequest from the options (device, sector range, destination) and picks
 * the file types for the mode. It then runs the job on this thread while a watcher thread turns
 * Ctrl+C or SIGTERM into a stop request. CliObserver prints progress on stderr and one line per
 * finished file on stdout, keeping report rows when a report is asked for. CliPrompter answers
 * device-failure questions without waiting for the user, and ReportOutcome prints per-type counts
 * and maps the result to an exit code.
 */
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "carving/carve_job.h"
#include "cli/commands.h"
#include "cli/destination.h"
#include "cli/json_lines.h"
#include "cli/partition_choice.h"
#include "cli/terminal_text.h"
#include "cli/usage.h"
#include "disk/physical_disks.h"
#include "platform/output_files.h"
#include "session/save_report.h"

namespace cli {
namespace {

namespace carving = engine::carving;

// Filled by CLI11; mode is one of "signature", "video" or "photo", and exactly one of image or
// disk is set once the callback's checks pass.
struct CarveOptions {
    std::string image;
    std::optional<std::uint32_t> disk;
    std::optional<std::uint64_t> start;
    std::optional<std::uint64_t> end;
    std::optional<std::uint32_t> partition;
    std::string mode;
    std::string dest;
    bool listOnly = false;
    std::vector<std::string> types;
    bool noThorough = false;
    bool trim = false;
    bool retry = false;
    bool json = false;
    std::string reportCsv;
    std::string reportDfxml;
};

// Exit codes.
constexpr int kOk = 0;
constexpr int kFailed = 1;         // nothing or not everything could be carved
constexpr int kWithProblems = 2;   // carved, but sectors were unreadable, files or reports not
                                   // saved
constexpr int kCancelled = 3;      // the device failed and the search was given up
constexpr int kInterrupted = 130;  // stopped with Ctrl+C

// The only state the signal handler touches; the watcher thread in RunUntilInterrupted polls it.
volatile std::sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) {
    g_interrupted = 1;
}

// Answers the device-failure question as the options say and shows every message on stderr.
class CliPrompter final : public engine::Prompter {
public:
    explicit CliPrompter(bool retry) : m_retry(retry) {}
    void inform(std::string_view text) override {
        std::cerr << "velantrix: " << Printable(text) << '\n';
    }
    // The button is picked by the numeric value of the chosen answer, clamped to the last button
    // so a shorter button list is never indexed past its end.
    std::size_t ask(std::string_view text, std::span<const std::string> buttons) override {
        const auto answer = m_retry ? carving::MediaRemovedAnswer::RetryAlways
                                    : carving::MediaRemovedAnswer::Cancel;
        const auto index = std::min(static_cast<std::size_t>(answer), buttons.size() - 1);
        std::cerr << "velantrix: " << text << " -> " << buttons[index] << '\n';
        return index;
    }

private:
    bool m_retry;
};

class CliObserver final : public carving::CarveObserver {
public:
    CliObserver(bool listOnly, bool json)
        : m_listOnly(listOnly), m_json(json), m_tty(::isatty(STDERR_FILENO) == 1) {}

    // A new pass closes any open progress line and restarts the clock for the MB/s figure;
    // clearing m_lastLine lets the pass's first progress line print at once.
    void stage(std::string_view text) override {
        endProgressLine();
        std::cerr << text << '\n';
        m_passStart = std::chrono::steady_clock::now();
        m_lastLine = {};
    }
    void progress(std::uint64_t done, std::uint64_t total) override {
        const auto now = std::chrono::steady_clock::now();
        // Off a terminal, lines are limited to one per 5 seconds except the last (done reaching
        // total); on a terminal every call rewrites the line.
        if (!m_tty && now - m_lastLine < std::chrono::seconds(5) && done < total) {
            return;
        }
        m_lastLine = now;
        const double seconds = std::chrono::duration<double>(now - m_passStart).count();
        // Sectors are counted as 512 bytes: 2,000,000 sectors in 10 s give 1,024,000,000 bytes,
        // 1024 MB, 102.4 MB/s.
        const double mbps = seconds > 0 ? static_cast<double>(done) * 512 / 1e6 / seconds : 0;
        char line[160];
        std::snprintf(line, sizeof line,
                      "%llu of %llu sectors scanned, %.1f MB/s, %llu files found",
                      static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
                      mbps, static_cast<unsigned long long>(m_found));
        // On a terminal "\r" rewrites one line with no newline, so m_progressShown marks it open
        // for endProgressLine to close before other stderr text.
        std::cerr << (m_tty ? "\r" : "") << line << (m_tty ? "" : "\n");
        m_progressShown = m_tty;
    }
    void message(std::string_view text) override {
        endProgressLine();
        std::cerr << "velantrix: " << text << '\n';
    }
    void fileFinished(const carving::CarvedFile& file) override {
        // Every file counts toward the progress line's total, whether or not it was written.
        ++m_found;
        if (m_reporting) {
            m_rows.push_back(engine::session::CarvedReportRow(file));
        }
        if (m_json) {
            // A file counts as saved only when files are being written and its write had no error;
            // otherwise JSON shows null and the text line shows "-".
            const bool saved = !m_listOnly && file.writeError.empty();
            PrintJsonLine({{"pass", carving::PassName(file.pass)},
                           {"name", file.name},
                           {"first_sector", file.firstSector},
                           {"bytes", file.bytes},
                           {"saved", saved ? JsonObject(file.relativePath) : JsonObject(nullptr)}});
            return;
        }
        std::cout << carving::PassName(file.pass) << '\t' << file.name << '\t' << file.firstSector
                  << '\t' << file.bytes << '\t'
                  << (m_listOnly || !file.writeError.empty() ? "-" : file.relativePath) << '\n';
    }
    // Must be called before the job runs, or rows of files finished earlier are never kept.
    void keepReportRows() { m_reporting = true; }
    const std::vector<engine::session::ReportRow>& reportRows() const { return m_rows; }
    void endProgressLine() {
        if (m_progressShown) {
            std::cerr << '\n';
            m_progressShown = false;
        }
    }

private:
    bool m_listOnly;
    bool m_json;
    bool m_tty;
    bool m_progressShown = false;
    bool m_reporting = false;
    std::vector<engine::session::ReportRow> m_rows;
    std::uint64_t m_found = 0;
    std::chrono::steady_clock::time_point m_passStart = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point m_lastLine{};
};

std::string Upper(std::string text) {
    for (char& c : text) {
        // Casting to unsigned char first keeps toupper defined for bytes above 127.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// Shadows cli::Fail so this file's failures always exit with kFailed.
int Fail(const std::string& text) {
    return cli::Fail(text, kFailed);
}

// The device to carve and the sectors of it: the whole device or --start..--end, or the
// partition --partition names. Empty when they will do, else the text to show.
std::string ChooseRange(const CarveOptions& options, carving::CarveRequest& request) {
    std::unique_ptr<engine::disk::DeviceReader> device;
    std::optional<ChosenPartition> partition;
    // With --partition the device and range come from the partition table entry; otherwise from
    // --disk or --image.
    if (options.partition) {
        // A partition is carved by its sectors alone: its boot sector may well be the damage
        // that brought the user here, so its parameters are not asked for.
        std::string why;
        partition = FindPartition(options.image, options.disk, *options.partition, why);
        if (!partition) {
            return why;
        }
        request.devicePath = partition->disk.devicePath;
        device = std::move(partition->reader);
    } else {
        if (options.disk) {
            const auto found = engine::disk::EnumeratePhysicalDisks(engine::disk::DiskSources{});
            // Disks are numbered by their index in the enumerated list, so N must be below its
            // size.
            if (*options.disk >= found.disks.size()) {
                return "there is no disk " + std::to_string(*options.disk) +
                       " (see 'velantrix disks')";
            }
            request.devicePath = found.disks[*options.disk].devicePath;
        } else {
            std::error_code ec;
            request.devicePath = std::filesystem::absolute(options.image, ec).string();
        }
        engine::disk::ReadError openError;
        device = engine::disk::DeviceReader::open(request.devicePath, &openError);
        if (!device) {
            return openError.message;
        }
    }

    const std::uint64_t sectors = device->sectorCount();
    // Also guards the sectors - 1 below from wrapping round on an empty device.
    if (sectors == 0) {
        return request.devicePath + " holds no whole sector";
    }
    request.startSector = options.start.value_or(0);
    // Defaults cover the whole device: 1000 sectors give sectors 0 to 999.
    request.endSector = options.end.value_or(sectors - 1);
    if (partition) {
        request.startSector = partition->params.startSector;
        // The partition's range replaces the defaults; its end is clamped to the device's last
        // sector when the table claims more.
        request.endSector = std::min(partition->params.endSector, sectors - 1);
    }
    if (request.startSector >= sectors) {
        return "the start sector " + std::to_string(request.startSector) +
               " lies past the end of " + request.devicePath + " (" + std::to_string(sectors) +
               " sectors)";
    }
    return {};
}

// The folder --dest names, checked before the search: not on the device searched, and below a
// folder that takes new files. Empty when it will do, else the text to show.
std::string ChooseDestination(const std::string& dest, carving::CarveRequest& request) {
    std::error_code ec;
    request.destination = NormaliseDestination(dest, ec);
    std::string why;
    // True refuses the destination; false may still leave a warning in why, shown below while the
    // command goes on.
    if (engine::platform::DestinationOnSourceDevice(request.destination, request.devicePath, why)) {
        return why;
    }
    if (!why.empty()) {
        std::cerr << "velantrix: " << Printable(why) << '\n';
    }
    // The folders below it are made as files come; the nearest folder that exists must take
    // them, else every file would fail on its own after the search.
    std::filesystem::path existing = request.destination;
    // Walks up to the nearest path that exists, or to the root: for /mnt/out/a/b with only
    // /mnt/out present, /mnt/out is tested. symlink_status makes a dangling link count as
    // existing.
    while (!std::filesystem::exists(std::filesystem::symlink_status(existing, ec)) &&
           existing.has_relative_path()) {
        existing = existing.parent_path();
    }
    int errnum = 0;
    if (!engine::platform::IsFolder(existing)) {
        return existing.string() + " is not a folder: the carved files cannot go below it";
    }
    if (!engine::platform::CanCreateFilesIn(existing, errnum)) {
        return "no file can be created in " + existing.string() + ": " +
               engine::platform::ErrorText(errnum);
    }
    return {};
}

// What to carve and where to put it. Empty when the request will do, else the text to show.
std::string BuildRequest(const CarveOptions& options, carving::CarveRequest& request) {
    // Any mode but "signature" or "video" means Photo; CLI11 only lets these three through.
    request.mode = options.mode == "signature" ? carving::CarveMode::Signature
                   : options.mode == "video"   ? carving::CarveMode::Video
                                               : carving::CarveMode::Photo;
    if (std::string why = ChooseRange(options, request); !why.empty()) {
        return why;
    }
    request.listOnly = options.listOnly;
    request.trim = options.trim;
    // A list-only run writes nothing, so no destination is checked.
    return options.listOnly ? std::string() : ChooseDestination(options.dest, request);
}

// The file types to carve: every type of the mode, or those --types names. Photo Search has
// built-in types; Signature and Video Search read them from their definition files. Empty when
// every type named is known, else the text to show.
std::string ChooseTypes(const CarveOptions& options, carving::CarveJob& job) {
    if (job.request.mode == carving::CarveMode::Photo) {
        // Photo types are checked case-insensitively against both the General and the Thorough
        // built-in sets; a type found in either is accepted.
        job.photoTypes = options.types;
        for (const auto& type : options.types) {
            bool known = false;
            for (const auto& set :
                 {carving::PhotoGeneralDefinitions(), carving::PhotoThoroughDefinitions()}) {
                for (const auto& t : set.types()) {
                    known = known || t.extensionName() == Upper(type);
                }
            }
            if (!known) {
                return "Photo Search knows no type \"" + type + "\"";
            }
        }
        return {};
    }
    const bool video = job.request.mode == carving::CarveMode::Video;
    // Definition files are looked up from the executable's own folder.
    const std::string folder = engine::platform::ExecutableFolder();
    job.generalFile = carving::FindDefinitionFile(
        folder, video ? carving::kVideoGeneralFile : carving::kSignatureGeneralFile);
    job.thoroughFile = carving::FindDefinitionFile(
        folder, video ? carving::kVideoThoroughFile : carving::kSignatureThoroughFile);
    if (auto error = carving::FillTypeSelection(job.selection, job.generalFile, job.thoroughFile);
        !error.empty()) {
        return error;
    }
    if (options.types.empty()) {
        return {};
    }
    // With --types, every row is unchecked and only the named ones are checked again; naming a
    // type twice just checks its row twice.
    job.selection.setAllChecked(false);
    for (const auto& type : options.types) {
        const int row = job.selection.find(type);
        if (row < 0) {
            std::string known;
            // The error lists every extension the definition files know, comma-separated.
            for (const auto& r : job.selection.rows()) {
                known += (known.empty() ? "" : ",") + r.extension;
            }
            return "the definition files know no type \"" + type + "\"; known types: " + known;
        }
        job.selection.setChecked(static_cast<std::size_t>(row), true);
    }
    return {};
}

// Runs `job`, listing each file on stdout as it is finished, until it ends or Ctrl+C stops it.
carving::CarveSummary RunUntilInterrupted(const carving::CarveJob& job, bool retry, bool json,
                                          carving::TypeSummaryModel& summary,
                                          const engine::session::ReportTargets& reports,
                                          std::vector<std::string>& reportProblems) {
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    // A signal handler may only set a flag; this thread turns the flag into a Stop request.
    std::stop_source stop;
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    // Wakes every 50 ms; it ends when done is set, or after turning a raised flag into a stop
    // request.
    std::thread watcher([&] {
        std::unique_lock lock(doneMutex);
        while (!doneChanged.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) {
            if (g_interrupted != 0) {
                stop.request_stop();
                return;
            }
        }
    });

    CliObserver observer(job.request.listOnly, json);
    if (reports.any()) {
        observer.keepReportRows();
    }
    CliPrompter prompter(retry);
    // The job runs on this thread and ends early when the watcher requests a stop.
    auto result = carving::RunCarveJob(job, summary, observer, prompter, stop.get_token());
    {
        // Setting done under the mutex means the watcher cannot miss it between testing the
        // predicate and waiting; it is joined before this function goes on.
        std::lock_guard lock(doneMutex);
        done = true;
    }
    doneChanged.notify_one();
    watcher.join();
    // Closes an open progress line and flushes stdout before the summary and reports, and before
    // ReportOutcome tests std::cout.
    observer.endProgressLine();
    std::cout.flush();
    // Reports are written from the rows kept so far, even after a stop or cancel.
    if (reports.any()) {
        reportProblems =
            engine::session::WriteReports(reports, observer.reportRows(), job.request.devicePath);
    }
    return result;
}

// Prints the files found per type and per pass, and every problem, on stderr. Returns the
// exit code of the run.
int ReportOutcome(const carving::CarveSummary& result, const carving::TypeSummaryModel& summary) {
    // An error with nothing found and no summary rows was already shown by the prompter, so no
    // tables are printed.
    if (!result.error.empty() && result.generalFound + result.thoroughFound == 0 &&
        summary.rows().empty()) {
        return kFailed;  // already said by the prompter
    }
    std::cerr << "File type\tFiles found\n";
    for (const auto& row : summary.rows()) {
        if (row.filesFound > 0) {
            std::cerr << row.extension << '\t' << row.filesFound << '\n';
        }
    }
    // The false-starts table and its header appear only when some type had a false start.
    bool anyFalseStart = false;
    for (const auto& row : summary.rows()) {
        if (row.falseStarts > 0) {
            if (!anyFalseStart) {
                std::cerr << "File type\tFalse starts not written\n";
                anyFalseStart = true;
            }
            std::cerr << row.extension << '\t' << row.falseStarts << '\n';
        }
    }
    std::cerr << "General pass: " << result.generalFound << " files";
    if (result.thoroughRan) {
        std::cerr << "; Thorough pass: " << result.thoroughFound << " files";
    }
    std::cerr << '\n';
    for (const auto& problem : result.problems) {
        std::cerr << "velantrix: " << Printable(problem) << '\n';
    }
    // A failed stdout (a closed pipe, say) means the file list is incomplete, so the run fails
    // whatever else happened.
    if (!std::cout) {
        std::cerr << "velantrix: cannot write the file list to standard output\n";
        return kFailed;
    }
    // Precedence is error, then stop, then cancel, then problems: a stopped run with problems
    // still exits 130.
    if (!result.error.empty()) {
        return kFailed;
    }
    if (result.stopped) {
        std::cerr << "velantrix: stopped; the files begun keep the data scanned before\n";
        return kInterrupted;
    }
    if (result.cancelled) {
        return kCancelled;
    }
    return result.problems.empty() ? kOk : kWithProblems;
}

int RunCarve(const CarveOptions& options) {
    carving::CarveJob job;
    if (const std::string why = BuildRequest(options, job.request); !why.empty()) {
        return Fail(why);
    }
    job.thorough = !options.noThorough;
    if (const std::string why = ChooseTypes(options, job); !why.empty()) {
        return Fail(why);
    }
    carving::TypeSummaryModel summary;
    std::vector<std::string> reportProblems;
    const auto result =
        RunUntilInterrupted(job, options.retry, options.json, summary,
                            {options.reportCsv, options.reportDfxml}, reportProblems);
    const int code = ReportOutcome(result, summary);
    for (const std::string& problem : reportProblems) {
        std::cerr << "velantrix: " << Printable(problem) << '\n';
    }
    // Report problems only turn a clean run into kWithProblems; a worse code is kept as it is.
    return code == kOk && !reportProblems.empty() ? kWithProblems : code;
}

}  // namespace

void AddCarveCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<CarveOptions>();
    CLI::App* cmd = app.add_subcommand(
        "carve",
        "Carve files out of raw sectors by their header signatures, whatever the file system. "
        "Prints one line per file: pass, name, first sector, bytes, path below DEST.");
    auto* image = cmd->add_option("--image", options->image, "Carve a disk image file");
    auto* disk = cmd->add_option("--disk", options->disk,
                                 "Carve disk N (numbers as 'velantrix disks' lists them)")
                     ->check(WholeNumber());
    // CLI11 rejects both options together; the callback also rejects neither.
    image->excludes(disk);
    auto* start = cmd->add_option("--start", options->start, "First sector to search (default 0)")
                      ->check(WholeNumber());
    auto* end =
        cmd->add_option("--end", options->end, "Last sector to search (default: the last one)")
            ->check(WholeNumber());
    // A partition sets its own range, so --start and --end are refused with it.
    cmd->add_option("--partition", options->partition,
                    "Carve the sectors of partition K of the disk or image (as 'velantrix disks' "
                    "numbers them)")
        ->check(PositiveWholeNumber())
        ->excludes(start)
        ->excludes(end);
    cmd->add_option("--mode", options->mode, "What to carve")
        ->required()
        ->check(CLI::IsMember({"signature", "video", "photo"}));
    auto* dest = cmd->add_option("--dest", options->dest,
                                 "Folder below which the carved files are saved (not on the "
                                 "device being searched)");
    auto* listOnly = cmd->add_flag("--list-only", options->listOnly,
                                   "Find and size the files without writing them");
    dest->excludes(listOnly);
    cmd->add_option("--report", options->reportCsv,
                    "With --dest: write a CSV report with one row per file carved (where it went, "
                    "its first sector, SHA-256, status and structure check); exit code 2 when "
                    "it cannot be written")
        ->needs(dest);
    cmd->add_option("--dfxml", options->reportDfxml,
                    "With --dest: write the same report as DFXML; exit code 2 when it cannot be "
                    "written")
        ->needs(dest);
    cmd->add_option("--types", options->types,
                    "Carve only these extensions, comma-separated, without dots (JPG,PNG)")
        ->delimiter(',');
    cmd->add_flag("--no-thorough", options->noThorough, "Run the General pass only");
    cmd->add_flag("--trim", options->trim,
                  "End JPEG, PNG, GIF, BMP, WAV, AVI, PDF and ZIP files where their format ends");
    cmd->add_flag("--retry", options->retry,
                  "When the device fails, retry and go on instead of cancelling the search");
    cmd->add_flag("--json", options->json,
                  "List each file as a JSON object on a line of its own: pass, name, "
                  "first_sector, bytes, saved (its path below DEST, or null)");
    // The excludes rules stop two of a pair; these count checks also reject none, so exactly one
    // of each pair is given.
    cmd->callback([options, image, disk, dest, listOnly, &exitCode] {
        if (image->count() + disk->count() != 1) {
            throw CLI::ValidationError("carve", "give one of --image FILE or --disk N");
        }
        if (dest->count() + listOnly->count() != 1) {
            throw CLI::ValidationError("carve", "give one of --dest DIR or --list-only");
        }
        exitCode = RunCarve(*options);
    });
}

}  // namespace cli
