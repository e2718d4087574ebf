#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/terminal_text.h"
#include "disk/physical_disks.h"

namespace cli {
namespace {

struct DisksOptions {
    std::vector<std::string> images;
    bool imagesOnly = false;
};

int RunDisks(const DisksOptions& options) {
    engine::disk::DiskSources sources;
    sources.imagePaths = options.images;
    sources.imagesOnly = options.imagesOnly;
    const auto found = engine::disk::EnumeratePhysicalDisks(sources, "Basic Search");
    for (const auto& error : found.errors) {
        std::cerr << "velantrix: " << Printable(error) << '\n';
    }
    for (const auto& disk : found.disks) {
        std::cout << Printable(disk.node.nodeLabel) << '\n';
        for (const auto& [name, value] : engine::disk::ShowDiskProperties(disk.node)) {
            std::cout << name << '\t' << Printable(value) << '\n';
        }
        std::cout << '\n';
    }
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "velantrix: cannot write the disk list to standard output\n";
        return 1;
    }
    return found.errors.empty() ? 0 : 2;
}

}  // namespace

void AddDisksCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<DisksOptions>();
    CLI::App* cmd = app.add_subcommand(
        "disks", "List the disks and disk images with their properties and partitions");
    cmd->add_option("--image", options->images, "Add a disk image file as a disk (repeatable)");
    cmd->add_flag("--images-only", options->imagesOnly,
                  "Leave out the machine's own devices; list only the images given");
    cmd->callback([options, &exitCode] { exitCode = RunDisks(*options); });
}

}  // namespace cli
