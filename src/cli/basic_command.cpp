#include <unistd.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/partition_choice.h"
#include "cli/save_results.h"
#include "cli/terminal_text.h"
#include "disk/scan_observer.h"
#include "disk/sector_reader.h"
#include "results/basic_search_session.h"
#include "partition/partition_params.h"

namespace cli {
namespace {

struct BasicOptions {
    std::string image;
    std::optional<std::uint32_t> disk;
    std::uint32_t partition = 0;
    SaveOptions save;
};

int Fail(const std::string& text, int code = 2) {
    std::cerr << "velantrix: " << Printable(text) << '\n';
    return code;
}

// A name as one field of a TAB-separated line: the separators and line breaks are escaped so
// every line stays one record, and other control bytes cannot reach the terminal raw.
std::string Field(std::string_view name) {
    static const char* kHex = "0123456789abcdef";
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                if (b < 0x20 || b == 0x7f) {
                    out += "\\x";
                    out += kHex[b >> 4];
                    out += kHex[b & 15];
                } else {
                    out += c;
                }
        }
    }
    return out;
}

class ProgressPrinter final : public engine::ScanObserver {
public:
    explicit ProgressPrinter(bool terminal) : m_terminal(terminal) {}
    ~ProgressPrinter() override { endLine(); }

    void stage(std::string_view text) override {
        endLine();
        std::cerr << text << '\n';
    }
    void progress(std::uint64_t done, std::uint64_t total) override {
        if (m_terminal && total > 0) {
            std::cerr << '\r' << done << " of " << total << " (" << done * 100 / total << "%)"
                      << std::flush;
            m_open = true;
        }
    }
    void message(std::string_view text) override {
        endLine();
        std::cerr << "velantrix: " << Printable(std::string(text)) << '\n';
    }

private:
    void endLine() {
        if (m_open) {
            std::cerr << '\n';
            m_open = false;
        }
    }
    bool m_terminal;
    bool m_open = false;
};

int RunBasic(const BasicOptions& options) {
    std::string why;
    const auto chosen =
        ChoosePartition(options.image, options.disk, options.partition, why, true);
    if (!chosen) {
        return Fail(why);
    }
    using engine::partition::FileSystem;
    const FileSystem fs = chosen->params.fileSystem;
    const bool isFat = fs == FileSystem::Fat16 || fs == FileSystem::Fat32;
    if (!isFat && (fs != FileSystem::Ntfs || chosen->params.ntfs.mftSector == 0)) {
        return Fail(chosen->label + " is not an NTFS or FAT partition whose $MFT can be found");
    }
    SaveOptions save = options.save;
    if (!save.destination.empty()) {
        if (const std::string refused = CheckDestination(save, chosen->devicePath);
            !refused.empty()) {
            return Fail(refused);
        }
    }
    engine::disk::ReadError error;
    auto reader = engine::disk::DeviceReader::open(chosen->devicePath, &error, true);
    if (!reader) {
        return Fail(error.message);
    }

    ProgressPrinter progress(isatty(STDERR_FILENO) == 1);
    if (!chosen->paramsComputed) {
        progress.message("the boot sector gives no geometry (" + chosen->paramsError +
                         "); rebuilding it from the folders on the partition");
    }
    engine::results::ResultsTree tree;
    engine::results::FileTable files;
    engine::ntfs::UnnamedFolderCounter unnamed;
    engine::results::BasicSearchSetup setup;
    setup.params = chosen->params;
    setup.paramsComputed = chosen->paramsComputed;
    setup.unnamedFolders = &unnamed;
    setup.readFileDetails = true;  // every folder is listed below
    const auto session =
        engine::results::RunBasicSearch(*reader, setup, tree, files, progress);
    int exitCode = 0;
    for (const auto& problem : session.problems) {
        progress.message(problem);
        exitCode = 1;
    }
    if (!session.searched) {
        return 2;
    }

    if (!save.destination.empty()) {
        const auto locator =
            engine::results::MakeFileLocator(session, chosen->params, *reader, files);
        const engine::results::FolderLister lister = [&](engine::results::TreeItem item) {
            return engine::results::ListFolder(session, *reader, tree, files, item);
        };
        const int saved = SaveResults(save, tree, lister, *locator);
        return saved != 0 ? saved : exitCode;
    }

    // Depth first, without recursion: a damaged disk can nest folders very deep.
    struct Pending {
        engine::results::TreeItem item;
        std::string path;
    };
    std::vector<Pending> stack{{tree.root(), "Root"}};
    std::uint64_t unreadable = 0;
    std::string firstError;
    while (!stack.empty()) {
        Pending at = std::move(stack.back());
        stack.pop_back();
        const auto* folder = tree.folder(at.item);
        const bool deleted =
            folder != nullptr && (folder->flags & engine::results::kFolderDeleted) != 0;
        std::cout << "D\t" << (deleted ? 1 : 0) << "\t0\t"
                  << (folder != nullptr ? folder->key : session.rootKey()) << '\t' << at.path
                  << '\n';
        const auto listing = engine::results::ListFolder(session, *reader, tree, files, at.item);
        if (listing.unreadable > 0 && unreadable == 0) {
            firstError = listing.firstReadError;
        }
        unreadable += listing.unreadable;
        std::vector<Pending> subfolders;
        for (const auto& row : listing.rows) {
            if (row.isFolder) {
                subfolders.push_back({row.treeItem, at.path + "/" + Field(row.name)});
                continue;
            }
            std::cout << "F\t" << (row.deleted ? 1 : 0) << '\t' << row.size << '\t' << row.self
                      << '\t' << at.path << '/' << Field(row.name) << '\n';
        }
        stack.insert(stack.end(), std::make_move_iterator(subfolders.rbegin()),
                     std::make_move_iterator(subfolders.rend()));
    }
    if (unreadable > 0) {
        progress.message(std::to_string(unreadable) + (isFat ? " folder sectors" : " file records") +
                         " could not be read: " + firstError);
        exitCode = 1;
    }
    std::cout.flush();
    if (!std::cout) {
        return Fail("cannot write the results to standard output", 1);
    }
    return exitCode;
}

}  // namespace

void AddBasicCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<BasicOptions>();
    CLI::App* cmd = app.add_subcommand(
        "basic",
        "Basic Search: rebuild a partition's folder tree, live and deleted, from its file "
        "system and print every folder and file, one per line: kind (D or F), deleted (1 or 0), "
        "size, key, path. The key of an NTFS folder is its MFT record number, of an NTFS file "
        "the sector of its record; on FAT16 and FAT32 the key of a folder or file is its first "
        "cluster. Exit code 1 when some records could not be read, 2 when the partition cannot "
        "be searched");
    CLI::Option_group* source = cmd->add_option_group("source");
    source->add_option("--image", options->image, "A disk image file");
    source->add_option("--disk", options->disk,
                       "A disk of this machine, numbered as 'disks' lists them");
    source->require_option(1);
    cmd->add_option("--partition", options->partition,
                    "The partition's number, as in its label \"Partition - N ( FS )\"")
        ->required()
        ->check(CLI::PositiveNumber);
    CLI::Option* save =
        cmd->add_option("--save", options->save.destination,
                        "Save what was found into this folder instead of listing it: everything "
                        "as DEST/Root/..., or the folder --path names as DEST/<its name>/...; "
                        "deleted items included. Prints a summary that names every file not "
                        "written or incomplete; exit code 1 when there are any");
    cmd->add_option("--path", options->save.folder,
                    "With --save: the folder to save, as listed (default Root)")
        ->needs(save);
    cmd->add_option("--on-collision", options->save.onCollision,
                    "With --save: what to do when a file of the same name exists (default: ask "
                    "on a terminal, else rename to name_dd_N.ext; nothing is overwritten unless "
                    "asked)")
        ->check(CLI::IsMember({"ask", "overwrite", "skip", "rename"}))
        ->needs(save);
    cmd->callback([options, &exitCode] { exitCode = RunBasic(*options); });
}

}  // namespace cli
