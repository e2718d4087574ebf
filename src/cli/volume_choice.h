#pragma once

#include <optional>
#include <string>
#include <vector>

#include "disk/physical_disks.h"
#include "drives/logical_drives.h"
#include "platform/block_devices.h"

namespace CLI {
class App;
}

namespace cli {

// Adds the hidden option --system-root DIR to `app`: the volume list of this run is read from
// DIR/sys/block, DIR/run/udev/data and DIR/proc/self/mountinfo, with the device nodes in
// DIR/dev. For looking at a machine recorded elsewhere, and for tests.
void AddSystemRootOption(CLI::App& app);

// Where this run lists the logical drives from: the running system's, unless --system-root.
engine::platform::VolumeSources VolumeSourcesOfThisRun();

// A logical drive named on the command line, and whether it is an image file.
struct NamedVolume {
    engine::drives::LogicalDrive drive;
    bool imageFile = false;
};

// An image file taken as a logical drive: its absolute path, its size, the file system its boot
// sector names ("Unknown" when it names none of NTFS, FAT16 and FAT32), and no extent on any
// disk. nullopt with `why` when it cannot be opened or holds no whole sector.
std::optional<engine::drives::LogicalDrive> ImageFileVolume(const std::string& path,
                                                            std::string& why);

// The logical drive at `path`: a regular file as ImageFileVolume gives it, else the volume that
// 'velantrix volumes' lists at that device path (symbolic links such as /dev/disk/by-label/X
// followed), mapped onto `disks`. nullopt with `why` when it cannot be opened, or when it is a
// device that holds no file system of the volume list.
std::optional<NamedVolume> FindNamedVolume(const std::string& path,
                                           const std::vector<engine::disk::PhysicalDisk>& disks,
                                           std::string& why);

// "device path|total sectors" of the machine's logical drives, then of the image files
// `images` (which are not mapped onto any disk). `errors` gets what could not be listed.
std::vector<std::string> LogicalDriveDescriptors(const std::vector<std::string>& images,
                                                 std::vector<std::string>& errors);

}  // namespace cli
