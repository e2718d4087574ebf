/*
 * Implements the volumes command: it lists the machine's disks so that each volume can be placed
 * on them, then prints one record per volume on standard output. A record is a label line, then
 * name TAB value lines, closed by a blank line. Values pass through Printable, so a crafted label
 * or path cannot break a record.
 */
#include <iostream>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/terminal_text.h"
#include "cli/volume_choice.h"
#include "disk/physical_disks.h"
#include "drives/logical_drives.h"

namespace cli {
namespace {

int RunVolumes() {
    // Default sources: the machine's own disks and no images.
    const auto found = engine::disk::EnumeratePhysicalDisks(engine::disk::DiskSources{});
    std::string error;
    const auto drives = engine::drives::EnumerateLogicalDrives(
        VolumeSourcesOfThisRun(), "", found.disks, engine::drives::DeviceOpener(), &error);
    if (!error.empty()) {
        std::cerr << "velantrix: " << Printable(error) << '\n';
        // Nothing is printed when the listing fails, so a partial list is never taken for a whole
        // one.
        return 2;
    }
    for (const auto& drive : drives) {
        std::cout << Printable(drive.label) << '\n';
        const auto node = engine::drives::LogicalDriveNode(drive, "Basic Search");
        for (const auto& [name, value] : engine::drives::ShowLogicalProperties(node)) {
            std::cout << name << '\t' << Printable(value) << '\n';
        }
        const auto& mapping = drive.mapping;
        std::cout << "Device\t" << Printable(drive.facts.devicePath) << '\n';
        // With no extent the three extent fields stay empty rather than 0, which is a valid sector
        // number.
        std::cout << "Extent disk\t"
                  << (mapping.hasExtent ? std::to_string(mapping.extentDiskNumber) : "") << '\n';
        std::cout << "Extent start\t"
                  << (mapping.hasExtent ? std::to_string(mapping.extentStartSector) : "") << '\n';
        std::cout << "Extent end\t"
                  << (mapping.hasExtent ? std::to_string(mapping.extentEndSector) : "") << '\n';
        std::cout << "Dynamic\t" << (mapping.onDynamicDisk ? 1 : 0) << '\n';
        std::cout << "Mount point\t" << Printable(drive.facts.mountPoint) << '\n';
        std::cout << '\n';
    }
    std::cout.flush();
    // A failed write shows in the stream state only after the flush; it gives exit 1, apart from
    // the 2 of a listing error.
    if (!std::cout) {
        std::cerr << "velantrix: cannot write the volume list to standard output\n";
        return 1;
    }
    return 0;
}

}  // namespace

void AddVolumesCommand(CLI::App& app, int& exitCode) {
    CLI::App* cmd = app.add_subcommand(
        "volumes", "List the volumes that hold a file system, with where they lie on the disks");
    cmd->callback([&exitCode] { exitCode = RunVolumes(); });
}

}  // namespace cli
