#include <unistd.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/partition_choice.h"
#include "cli/terminal_text.h"
#include "disk/scan_observer.h"
#include "disk/sector_reader.h"
#include "ntfs/basic_search.h"
#include "partition/partition_params.h"
#include "results/folder_list.h"

namespace cli {
namespace {

struct BasicOptions {
    std::string image;
    std::optional<std::uint32_t> disk;
    std::uint32_t partition = 0;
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

// The NTFS geometry the engine scans with, from the partition's computed parameters.
engine::ntfs::NtfsGeometry GeometryOf(const engine::partition::PartitionParams& params) {
    engine::ntfs::NtfsGeometry geometry;
    geometry.partitionStart = params.ntfs.cluster0Sector;
    geometry.sectorsPerCluster = params.ntfs.sectorsPerCluster;
    geometry.mftStartSector = params.ntfs.mftSector;
    geometry.sectorsPerMftRecord = params.ntfs.sectorsPerMftRecord;
    return geometry;
}

int RunBasic(const BasicOptions& options) {
    std::string why;
    const auto chosen = ChoosePartition(options.image, options.disk, options.partition, why);
    if (!chosen) {
        return Fail(why);
    }
    using engine::partition::FileSystem;
    if (chosen->params.fileSystem == FileSystem::Fat16 ||
        chosen->params.fileSystem == FileSystem::Fat32) {
        return Fail(chosen->label + ": Basic Search on FAT16 and FAT32 is not available yet");
    }
    if (chosen->params.fileSystem != FileSystem::Ntfs || chosen->params.ntfs.mftSector == 0) {
        return Fail(chosen->label + " is not an NTFS or FAT partition whose $MFT can be found");
    }
    engine::disk::ReadError error;
    auto reader = engine::disk::DeviceReader::open(chosen->devicePath, &error, true);
    if (!reader) {
        return Fail(error.message);
    }

    ProgressPrinter progress(isatty(STDERR_FILENO) == 1);
    engine::results::ResultsTree tree;
    engine::results::FileTable files;
    engine::ntfs::UnnamedFolderCounter unnamed;
    engine::ntfs::BasicSearchRequest request;
    request.geometry = GeometryOf(chosen->params);
    request.unnamedFolders = &unnamed;
    request.readFileDetails = true;  // every folder is listed below
    const auto outcome = engine::ntfs::RunBasicSearch(*reader, request, tree, files, progress);
    int exitCode = 0;
    if (!outcome.runListError.empty()) {
        progress.message(outcome.runListError);
        exitCode = 1;
    }
    if (outcome.unreadableRecords > 0) {
        progress.message(std::to_string(outcome.unreadableRecords) +
                         " MFT records could not be read, the first at sector " +
                         std::to_string(outcome.firstUnreadableSector) + ": " +
                         outcome.firstReadError);
        exitCode = 1;
    }

    // Depth first, without recursion: a damaged disk can nest folders very deep.
    const engine::results::NtfsListingSource source{reader.get(), outcome.runs};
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
                  << (folder != nullptr ? folder->key : engine::results::kNtfsRootKey) << '\t'
                  << at.path << '\n';
        const auto listing = engine::results::FillFolderList(tree, files, at.item, source);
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
        progress.message(std::to_string(unreadable) + " file records could not be read: " +
                         firstError);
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
        "size, key, path. Exit code 1 when some records could not be read, 2 when the "
        "partition cannot be searched");
    CLI::Option_group* source = cmd->add_option_group("source");
    source->add_option("--image", options->image, "A disk image file");
    source->add_option("--disk", options->disk,
                       "A disk of this machine, numbered as 'disks' lists them");
    source->require_option(1);
    cmd->add_option("--partition", options->partition,
                    "The partition's number, as in its label \"Partition - N ( FS )\"")
        ->required()
        ->check(CLI::PositiveNumber);
    cmd->callback([options, &exitCode] { exitCode = RunBasic(*options); });
}

}  // namespace cli
