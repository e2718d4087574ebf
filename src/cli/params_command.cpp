#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/partition_choice.h"
#include "cli/terminal_text.h"
#include "partition/drive_selection.h"

namespace cli {
namespace {

using engine::partition::FileSystem;

struct ParamsOptions {
    std::string image;
    std::optional<std::uint32_t> disk;
    std::uint32_t partition = 0;
};

int Fail(const std::string& text) {
    std::cerr << "velantrix: " << Printable(text) << '\n';
    return 2;
}

void PrintParams(const engine::partition::PartitionParams& p) {
    auto row = [](const char* name, auto value) { std::cout << name << '\t' << value << '\n'; };
    row("fileSystem", engine::partition::FileSystemName(p.fileSystem));
    row("startSector", p.startSector);
    row("endSector", p.endSector);
    if (p.fileSystem == FileSystem::Ntfs) {
        const auto& n = p.ntfs;
        row("sectorsPerCluster", n.sectorsPerCluster);
        row("cluster0Sector", n.cluster0Sector);
        row("mftSector", n.mftSector);
        row("mftMirrSector", n.mftMirrSector);
        row("sectorsPerMftRecord", n.sectorsPerMftRecord);
        row("sectorsPerIndexRecord", n.sectorsPerIndexRecord);
        return;
    }
    const auto& f = p.fat;
    row("SPF", f.SPF);
    row("SPC", f.SPC);
    row("RootSec", f.RootSec);
    row("RootStartSec", f.RootStartSec);
    row("ReserveSecStart", f.ReserveSecStart);
    // Signed: on a volume at the very start of a disk cluster 0 lies before sector 0.
    row("Cluster0Start", static_cast<std::int64_t>(f.Cluster0Start));
    row("firstFAT", f.firstFAT);
    row("secondFAT", f.secondFAT);
    row("fatCount", unsigned{f.fatCount});
}

int RunParams(const ParamsOptions& options) {
    std::string why;
    const auto chosen = ChoosePartition(options.image, options.disk, options.partition, why);
    if (!chosen) {
        return Fail(why);
    }
    const auto& params = chosen->params;
    PrintParams(params);
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "velantrix: cannot write the parameters to standard output\n";
        return 1;
    }
    return 0;
}

}  // namespace

void AddParamsCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<ParamsOptions>();
    CLI::App* cmd = app.add_subcommand(
        "params", "Print the geometry of a partition's file system, read from its boot sector");
    // Exactly one source: an image file or a disk of this machine.
    CLI::Option_group* source = cmd->add_option_group("source");
    source->add_option("--image", options->image, "A disk image file");
    source->add_option("--disk", options->disk,
                       "A disk of this machine, numbered as 'disks' lists them");
    source->require_option(1);
    cmd->add_option("--partition", options->partition,
                    "The partition's number, as in its label \"Partition - N ( FS )\"")
        ->required()
        ->check(CLI::PositiveNumber);
    cmd->callback([options, &exitCode] { exitCode = RunParams(*options); });
}

}  // namespace cli
