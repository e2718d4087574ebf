/*
 * Implements the 'params' subcommand. It chooses a partition from the source options, with its
 * boot-sector geometry computed by ChoosePartition, and prints that geometry either as
 * name-TAB-value lines or as one JSON object. PrintParamRows fixes the rows and their order once,
 * and PrintParams feeds them to whichever output --json picks. The exit code is 1 in three cases:
 * the choice fails, standard output cannot be written, or a disk search before the choice met
 * unreadable sectors.
 */
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/json_lines.h"
#include "cli/partition_choice.h"
#include "cli/terminal_text.h"
#include "partition/partition_params.h"

namespace cli {
namespace {

using engine::partition::FileSystem;

struct ParamsOptions {
    PartitionSource source;
    bool json = false;
};

// Calls `row` with each name and value of the geometry, in the order they are printed.
template <typename Row>
void PrintParamRows(const engine::partition::PartitionParams& p, Row&& row) {
    row("fileSystem", std::string(engine::partition::FileSystemName(p.fileSystem)));
    row("startSector", p.startSector);
    row("endSector", p.endSector);
    // NTFS rows end here; any other file system is printed with the FAT fields.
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

// As JSON, the rows become the fields of one object, under the same names.
void PrintParams(const engine::partition::PartitionParams& p, bool json) {
    JsonObject object;
    // Generic lambda, so each row's value keeps its own type: the JSON field and the stream both
    // see the number or string as given.
    auto row = [&](const char* name, auto value) {
        if (json) {
            object[name] = value;
        } else {
            std::cout << name << '\t' << value << '\n';
        }
    };
    PrintParamRows(p, row);
    if (json) {
        PrintJsonLine(object);
    }
}

int RunParams(const ParamsOptions& options) {
    std::string why;
    const auto chosen = ChoosePartition(options.source, why);
    if (!chosen) {
        return Fail(why);
    }
    PrintParams(chosen->params, options.json);
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "velantrix: cannot write the parameters to standard output\n";
        return 1;
    }
    // The geometry is still printed first; unreadable sectors from a --search-partitions pass only
    // turn the exit code to 1.
    return chosen->unreadableSectors != 0 ? 1 : 0;
}

}  // namespace

void AddParamsCommand(CLI::App& app, int& exitCode) {
    // Shared, because CLI11 writes the options into it during parsing and the callback reads it
    // after this function has returned.
    auto options = std::make_shared<ParamsOptions>();
    CLI::App* cmd = app.add_subcommand(
        "params", "Print the geometry of a partition's file system, read from its boot sector");
    AddPartitionSourceOptions(*cmd, options->source);
    cmd->add_flag("--json", options->json,
                  "Print the geometry as one JSON object, its fields named as the rows are");
    cmd->callback([options, &exitCode] { exitCode = RunParams(*options); });
}

}  // namespace cli
