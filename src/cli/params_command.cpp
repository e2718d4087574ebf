#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/partition_choice.h"
#include "cli/terminal_text.h"
#include "partition/partition_params.h"

namespace cli {
namespace {

using engine::partition::FileSystem;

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
    row("SPF", f.sectorsPerFat);
    row("SPC", f.sectorsPerCluster);
    row("RootSec", f.rootSectors);
    row("RootStartSec", f.rootStart);
    row("ReserveSecStart", f.reservedSectors);
    // Signed: on a volume at the very start of a disk cluster 0 lies before sector 0.
    row("Cluster0Start", static_cast<std::int64_t>(f.cluster0Sector));
    row("firstFAT", f.firstFatSector);
    row("secondFAT", f.secondFatSector);
    row("fatCount", unsigned{f.fatCount});
}

int RunParams(const PartitionSource& source) {
    std::string why;
    const auto chosen = ChoosePartition(source, why);
    if (!chosen) {
        return Fail(why);
    }
    PrintParams(chosen->params);
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "velantrix: cannot write the parameters to standard output\n";
        return 1;
    }
    return chosen->unreadableSectors != 0 ? 1 : 0;
}

}  // namespace

void AddParamsCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<PartitionSource>();
    CLI::App* cmd = app.add_subcommand(
        "params", "Print the geometry of a partition's file system, read from its boot sector");
    AddPartitionSourceOptions(*cmd, *options);
    cmd->callback([options, &exitCode] { exitCode = RunParams(*options); });
}

}  // namespace cli
