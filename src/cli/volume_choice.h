#pragma once

#include <optional>
#include <string>
#include <vector>

#include "disk/physical_disks.h"
#include "drives/logical_drives.h"

namespace cli {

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
