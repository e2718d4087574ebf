/*
 * Implements the 'disks' subcommand. It enumerates the machine's disks and any images given, then
 * builds the drive tree and its partition tables. Each disk is printed with its properties and
 * partitions, as TAB text blocks or as JSON Lines. Partition-table errors go to standard error and
 * do not stop the listing. A partition is printed only when its node's label is found in the
 * disk's table. The exit code is 1 when standard output fails, else 2 when enumeration reported
 * errors, else 0.
 */
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/json_lines.h"
#include "cli/terminal_text.h"
#include "disk/physical_disks.h"
#include "drives/drive_selection.h"

namespace cli {
namespace {

// Filled by CLI11; `images` keeps the order the --image options were given in.
struct DisksOptions {
    std::vector<std::string> images;
    bool imagesOnly = false;
    bool json = false;
};

// One line per disk, its properties by name, then one per partition naming its disk.
void PrintDiskJson(const engine::drives::TreeNode& diskNode,
                   const engine::partition::PartitionTable* table) {
    // An ordered_json object, so properties stay in the order ShowDiskProperties yields them.
    JsonObject properties = JsonObject::object();
    for (const auto& [name, value] : engine::drives::ShowDiskProperties(*diskNode.record)) {
        properties[name] = value;
    }
    PrintJsonLine({{"kind", "disk"}, {"label", diskNode.label}, {"properties", properties}});
    for (const auto& partitionNode : diskNode.children) {
        // Partition nodes with no table entry, or any node of a disk without a table, print
        // nothing.
        const auto* entry = table ? table->findByLabel(partitionNode->label) : nullptr;
        if (entry != nullptr) {
            PrintJsonLine({{"kind", "partition"},
                           {"disk", diskNode.label},
                           {"label", partitionNode->label},
                           {"start_sector", entry->startSector},
                           {"end_sector", entry->endSector}});
        }
    }
}

int RunDisks(const DisksOptions& options) {
    engine::disk::DiskSources sources;
    sources.imagePaths = options.images;
    sources.imagesOnly = options.imagesOnly;
    engine::drives::DriveTree tree;
    engine::drives::DriveState state;
    const auto found = engine::disk::EnumeratePhysicalDisks(sources);
    // Enumeration errors are noted here and only affect the exit code after the disks are listed.
    const bool imageMissing = !found.errors.empty();
    engine::drives::RefreshDriveTree(tree, state, found, engine::drives::DeviceOpener(),
                                     "Basic Search");
    // Unreadable tables (raw devices without rights, most often) are reported, but the disks
    // are listed all the same.
    for (const auto& error : state.errors) {
        std::cerr << "velantrix: " << Printable(error) << '\n';
    }
    for (const auto& diskNode : tree.physicalDrives().children) {
        if (options.json) {
            // A label that yields no disk number gets no table, so only the disk line is printed.
            const auto number = engine::drives::DiskNumberFromLabel(diskNode->label);
            PrintDiskJson(*diskNode, number ? state.partitionTable(*number) : nullptr);
            continue;
        }
        std::cout << Printable(diskNode->label) << '\n';
        for (const auto& [name, value] : engine::drives::ShowDiskProperties(*diskNode->record)) {
            std::cout << name << '\t' << Printable(value) << '\n';
        }
        const auto number = engine::drives::DiskNumberFromLabel(diskNode->label);
        const auto* table = number ? state.partitionTable(*number) : nullptr;
        for (const auto& partitionNode : diskNode->children) {
            const auto* entry = table ? table->findByLabel(partitionNode->label) : nullptr;
            if (entry != nullptr) {
                std::cout << "  " << Printable(partitionNode->label) << '\t' << entry->startSector
                          << '\t' << entry->endSector << '\n';
            }
        }
        // A blank line separates one disk's block from the next.
        std::cout << '\n';
    }
    // Flushing first makes a failed write show in the stream state before the exit code is chosen.
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "velantrix: cannot write the disk list to standard output\n";
        return 1;
    }
    // A failed write has already returned 1, so it takes precedence over the 2 for enumeration
    // errors.
    return imageMissing ? 2 : 0;
}

}  // namespace

// Registers 'disks'; the options live in a shared_ptr captured by the callback.
void AddDisksCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<DisksOptions>();
    CLI::App* cmd = app.add_subcommand(
        "disks", "List the disks and disk images with their properties and partitions");
    cmd->add_option("--image", options->images, "Add a disk image file as a disk (repeatable)");
    cmd->add_flag("--images-only", options->imagesOnly,
                  "Leave out the machine's own devices; list only the images given");
    cmd->add_flag("--json", options->json,
                  "List as JSON Lines: a \"disk\" object with its properties by name, then a "
                  "\"partition\" object for each of its partitions");
    cmd->callback([options, &exitCode] { exitCode = RunDisks(*options); });
}

}  // namespace cli
